/*
 * Replaces the runtime's memory and property calls with recording versions that share one
 * recorded_runtime instance. allocate and release use malloc and free, and keep a size table so
 * that each call adds a line such as "allocate 4" or "release 4" to calls. read_property returns a
 * newly allocated copy of edit_box_content, and write_property keeps each text written. reset
 * clears the content, the calls and the written texts, but leaves live_blocks and the size table
 * unchanged.
 */
#include "recorded_runtime.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "runtime/memory.h"
#include "runtime/properties.h"
#include "ui/query_button.h"

namespace {
std::map<void*, std::size_t> blocks;
}

recorded_runtime& recorded_runtime::instance() {
  static recorded_runtime r;
  return r;
}

void recorded_runtime::reset() {
  edit_box_content.reset();
  calls.clear();
  addresses_written.clear();
}

namespace runtime {

void* allocate(std::size_t bytes) {
  void* block = std::malloc(bytes);
  // Each block's size is recorded so that release can report it. A pointer missing from this table
  // makes blocks.at throw in release.
  blocks[block] = bytes;
  ++recorded_runtime::instance().live_blocks;
  recorded_runtime::instance().calls.push_back("allocate " + std::to_string(bytes));
  return block;
}

void release(void* block) {
  auto& r = recorded_runtime::instance();
  if (!block) {
    r.calls.push_back("release null");
    return;
  }
  const auto constants = ui::constant_block();
  // Pointers into the constant block are ignored: nothing is recorded and nothing is freed.
  if (block >= constants.data() && block < constants.data() + constants.size()) return;
  r.calls.push_back("release " + std::to_string(blocks.at(block)));
  blocks.erase(block);
  --r.live_blocks;
  std::free(block);
}

property_value read_property(window_number, control_number control, property_index index, int) {
  auto& r = recorded_runtime::instance();
  r.calls.push_back("read " + std::to_string(control) + " " + std::to_string(index));
  // An empty box gives a null text and makes no allocation, so only the "read" line is recorded.
  if (!r.edit_box_content) return property_value::of_text(nullptr);
  const std::string& s = *r.edit_box_content;
  // Content "abc" records "allocate 4", so the caller's later release can be matched against this
  // allocation.
  char* text = static_cast<char*>(allocate(s.size() + 1));
  std::memcpy(text, s.c_str(), s.size() + 1);
  return property_value::of_text(text);
}

void write_property(window_number, control_number control, property_index index, int,
                    const property_value& value) {
  auto& r = recorded_runtime::instance();
  r.calls.push_back("write " + std::to_string(control) + " " + std::to_string(index));
  // A null text is stored as an empty string.
  r.addresses_written.push_back(value.text ? value.text : "");
}

}  // namespace runtime
