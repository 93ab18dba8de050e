/*
 * Builds the lookup query when the button is clicked. The question read from the edit box is
 * appended to the constant URL prefix, and the result is written as the browser box's address.
 * Both runtime-allocated texts are released once they have been used.
 */
#include "ui/query_button.h"

#include "runtime/kinds/edit_box.h"
#include "runtime/kinds/html_browser_box.h"
#include "runtime/memory.h"
#include "runtime/properties.h"
#include "ui/start_window.h"
#include "ui/text_join.h"

namespace ui {

namespace {

// The host is a build setting (CHATI_LOOKUP_HOST); the program reads no configuration.
constexpr char the_constant_block[] = "http://" CHATI_LOOKUP_HOST "/tmbx/qutimu.php?w=";

}  // namespace

std::span<const char> constant_block() { return the_constant_block; }

const char* query_url_prefix() { return the_constant_block; }

void query_button_click_handler() {
  using runtime::edit_box::content;
  using runtime::html_browser_box::address;
  // A null text means the box is empty, and text_join then produces just the prefix.
  char* question = runtime::read_property(start_window, 编辑框1, content, -1).text;
  char* query_url = text_join({query_url_prefix(), question});
  // This is safe to release once the join is done, because text_join copies the question into its
  // own block.
  if (question) runtime::release(question);
  runtime::write_property(start_window, 超文本浏览框1, address, -1,
                          runtime::property_value::of_text(query_url));
  // The URL is freed right after the write, so write_property must not keep the pointer.
  if (query_url) runtime::release(query_url);
}

}  // namespace ui
