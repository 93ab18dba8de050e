/*
 * Saves a main index to one file and reads it back: a header of header_bytes holding the magic,
 * layout and normaliser versions, change-log position, bank identity, the place of each section
 * and two xxHash checksums, then the index's arrays as sections aligned to section_alignment.
 * save_index_file streams the sections through hashed_writer into the space after the header,
 * writes the header last, flushes, renames the temporary file over the target and flushes the
 * folder. load_index_file checks the header, asks the caller's identity_check, copies the whole
 * file into private memory while hashing it, then builds spans over that copy for ngram_index,
 * look_alike_stems and sorted_ids, all kept alive by one shared mapping.
 * remove_abandoned_index_files deletes temporary files whose writing process is gone.
 */
#include "search/index_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "question/normalize.h"

namespace chati::service {
namespace {

namespace fs = std::filesystem;

// The layout below, and what it is made of; a file of another layout is read whole again.
constexpr std::uint32_t layout_version =
    3 + 100 * sizeof(ngram_index::entry) + 10000 * sizeof(gram_table::slot);
// The first eight bytes of every index file; anything else is refused before its layout is read.
constexpr char magic[8] = {'c', 'h', 'a', 't', 'i', 'i', 'd', 'x'};
// The header is padded to this many bytes, so the body starts at this offset; the static_assert
// below checks that file_header fits.
constexpr std::size_t header_bytes = 4096;
// Sections start at multiples of this offset from the file's start; since header_bytes is a
// multiple too and the copy made on load is page-aligned, every array used in place is aligned for
// its type.
constexpr std::size_t section_alignment = 64;
// The longest bank identity a header holds: save refuses longer ones and load rejects a header
// claiming more.
constexpr std::size_t most_identity_bytes = 1024;
// The size of the writer's buffer and the most one pread asks for on load.
constexpr std::size_t io_chunk = std::size_t{4} << 20;

// Each names a slot of file_header::sections; save writes the sections in this same order.
enum section : std::size_t {
  entries,
  blocks,
  texts,
  norms,
  weights,
  first_of_length,
  bigram_slots,
  bigram_ids,
  unigram_slots,
  unigram_ids,
  pair_slots,
  pair_ids,
  alike_questions,
  alike_options,
  ids,
  section_count
};

// offset counts from the file's start, not the body's; bytes is the section's content, without the
// padding before it.
struct section_place {
  std::uint64_t offset;
  std::uint64_t bytes;
};

// Where a block's texts and normalised forms are in the texts and norms sections.
struct block_place {
  // Offsets into all blocks' texts (and norms) laid end to end in block order: blocks of 100 and
  // 50 text bytes get text_at 0 and 100.
  std::uint64_t text_at, text_bytes;  // bytes
  std::uint64_t norm_at, norm_units;  // UTF-16 units
};

// Written with memcpy and read with pread as raw bytes, so this struct's in-memory layout is the
// file's header format.
struct file_header {
  char magic[8];
  std::uint32_t layout;
  std::uint32_t normalizer;
  std::uint64_t file_bytes;
  std::int64_t position;
  std::uint64_t body_hash;  // of every byte after the header
  float unseen_weight;
  std::uint32_t identity_bytes;
  char identity[most_identity_bytes];
  std::array<section_place, section_count> sections;
  std::uint64_t header_hash;  // of the bytes above
};
static_assert(sizeof(file_header) <= header_bytes);

// Covers every byte of the header before header_hash, body_hash and the section table included.
std::uint64_t header_hash_of(const file_header& h) {
  return XXH3_64bits(&h, offsetof(file_header, header_hash));
}

// Must be called before anything else can change errno, which is why each message builds it right
// after the failing call.
std::string errno_text() { return std::strerror(errno); }

// Owns one descriptor and closes it on destruction unless close() already did; a negative
// descriptor from a failed open is never closed.
class file_descriptor {
 public:
  explicit file_descriptor(int fd) : fd_(fd) {}
  ~file_descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  int get() const { return fd_; }
  // Closes it, saying whether that went well (a close can report a failed write).
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// Writes a file front to back through a buffer, hashing what it writes after the header.
class hashed_writer {
 public:
  // Counts its bytes from the end of the header area: the body goes after header_bytes and the
  // header is filled in afterwards with write_whole.
  hashed_writer(int fd, const fs::path& shown)
      : fd_(fd), shown_(shown), state_(XXH3_createState()) {
    XXH3_64bits_reset(state_);
    buffer_.reserve(io_chunk);
  }
  ~hashed_writer() { XXH3_freeState(state_); }
  hashed_writer(const hashed_writer&) = delete;
  hashed_writer& operator=(const hashed_writer&) = delete;

  // Hashes and counts the bytes as they are passed in, padding included, although they reach the
  // file only when the buffer fills: 5 MiB into an empty buffer flushes 4 MiB and leaves 1 MiB
  // buffered.
  void write(const void* data, std::size_t bytes) {
    const char* at = static_cast<const char*>(data);
    XXH3_64bits_update(state_, at, bytes);
    written_ += bytes;
    while (bytes > 0) {
      const std::size_t n = std::min(bytes, io_chunk - buffer_.size());
      buffer_.insert(buffer_.end(), at, at + n);
      at += n;
      bytes -= n;
      if (buffer_.size() == io_chunk) flush();
    }
  }
  template <typename T>
  section_place write_section(std::span<const T> items) {
    static constexpr char zeros[section_alignment] = {};
    // Pads to the next multiple of the alignment: with 70 bytes written it adds 58 zeros to reach
    // 128; with 128 written it adds none.
    write(zeros, (section_alignment - written_ % section_alignment) % section_alignment);
    // The section's offset from the file's start, as load_index_file expects it.
    const section_place place{header_bytes + written_, items.size_bytes()};
    write(items.data(), items.size_bytes());
    return place;
  }
  // Writes at header_bytes plus what was already flushed, so the body never overlaps the header
  // area; retries after EINTR, continues short writes, and treats a zero-byte write as failure.
  void flush() {
    const char* at = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
      const ssize_t n = ::pwrite(fd_, at, left, static_cast<off_t>(header_bytes + flushed_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("cannot write " + shown_.string() + ": " + errno_text());
      at += n;
      left -= static_cast<std::size_t>(n);
      flushed_ += static_cast<std::uint64_t>(n);
    }
    buffer_.clear();
  }
  std::uint64_t hash() const { return XXH3_64bits_digest(state_); }
  std::uint64_t file_bytes() const { return header_bytes + written_; }

 private:
  int fd_;
  fs::path shown_;
  XXH3_state_t* state_;
  std::vector<char> buffer_;
  std::uint64_t written_ = 0, flushed_ = 0;
};

// The same retrying loop for one region at a given offset; it writes the header at offset 0.
void write_whole(int fd, const void* data, std::size_t bytes, off_t at, const fs::path& shown) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd, p, bytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write " + shown.string() + ": " + errno_text());
    p += n;
    bytes -= static_cast<std::size_t>(n);
    at += n;
  }
}

void sync_or_throw(int fd, const fs::path& shown) {
  if (::fsync(fd) != 0)
    throw std::runtime_error("cannot write " + shown.string() + ": " + errno_text());
}

// Names the temporary file "FILE.partial.PID"; remove_abandoned_index_files reads the pid back
// from this suffix.
fs::path partial_file_of(const fs::path& file, pid_t pid) {
  fs::path partial = file;
  partial += ".partial." + std::to_string(pid);
  return partial;
}

// An anonymous mapping; MAP_FAILED means there is none. A shared_ptr to it is the owner of every
// span made from a loaded file.
struct mapping {
  void* base = MAP_FAILED;
  std::size_t bytes = 0;
  ~mapping() {
    if (base != MAP_FAILED) ::munmap(base, bytes);
  }
};

// The checked place of a section of `T` in a file of `file_bytes`.
template <typename T>
std::span<const T> section_of(const file_header& h, const mapping& m, section s) {
  // Rejects a section that starts inside the header, is misaligned, runs past the file or is not a
  // whole number of T; comparing bytes with file_bytes minus offset, after checking offset is
  // within the file, keeps the sum from wrapping.
  const section_place& p = h.sections[s];
  if (p.offset < header_bytes || p.offset % section_alignment != 0 || p.offset > h.file_bytes ||
      p.bytes > h.file_bytes - p.offset || p.bytes % sizeof(T) != 0) {
    throw index_file_unfit("its table of contents is damaged");
  }
  return {reinterpret_cast<const T*>(static_cast<const char*>(m.base) + p.offset),
          p.bytes / sizeof(T)};
}

// gram_table finds slots by masking a hash with size minus one, so a slot table must have a
// power-of-two size; zero is refused too.
bool power_of_two(std::size_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

index_file_parts save_index_file(const fs::path& file, const saved_index& saved) {
  if (saved.bank_identity.size() > most_identity_bytes) {
    throw std::runtime_error("cannot write " + file.string() + ": the bank's identity is too long");
  }
  std::error_code ignored;
  // Errors are ignored here: when the folder is still missing, the open below reports it.
  fs::create_directories(file.parent_path(), ignored);
  const fs::path partial = partial_file_of(file, ::getpid());
  // O_TRUNC overwrites a leftover temporary file of a process that had the same pid.
  file_descriptor fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0)
    throw std::runtime_error("cannot write " + partial.string() + ": " + errno_text());
  index_file_parts parts;
  try {
    const ngram_index::parts index = saved.index.contents();
    file_header h{};
    std::memcpy(h.magic, magic, sizeof magic);
    h.layout = layout_version;
    h.normalizer = normalizer_version;
    h.position = saved.position;
    // Only the weights array is written as a section; the weight of unseen characters travels in
    // the header.
    h.unseen_weight = index.weights->unseen;
    h.identity_bytes = static_cast<std::uint32_t>(saved.bank_identity.size());
    std::memcpy(h.identity, saved.bank_identity.data(), saved.bank_identity.size());

    hashed_writer out(fd.get(), partial);
    h.sections[entries] = out.write_section(index.entries);
    std::vector<block_place> places;
    std::uint64_t text_at = 0, norm_at = 0;
    for (const ngram_index::block_ref& b : index.blocks) {
      places.push_back({text_at, b.text_bytes, norm_at, b.norm_units});
      text_at += b.text_bytes;
      norm_at += b.norm_units;
    }
    h.sections[blocks] = out.write_section(std::span<const block_place>(places));
    // The texts section takes its aligned place from an empty span; the blocks' texts then follow
    // back to back, and its size is set to their total afterwards.
    h.sections[texts] = out.write_section(std::span<const char>());
    for (const ngram_index::block_ref& b : index.blocks) out.write(b.texts, b.text_bytes);
    h.sections[texts].bytes = text_at;
    // Likewise for the normalised forms, whose size is recorded in bytes, twice their UTF-16
    // units.
    h.sections[norms] = out.write_section(std::span<const char16_t>());
    for (const ngram_index::block_ref& b : index.blocks)
      out.write(b.norms, b.norm_units * sizeof(char16_t));
    h.sections[norms].bytes = norm_at * sizeof(char16_t);
    h.sections[weights] = out.write_section(index.weights->by_char);
    h.sections[first_of_length] = out.write_section(index.first_of_length);
    h.sections[bigram_slots] = out.write_section(index.bigrams.slots());
    h.sections[bigram_ids] = out.write_section(index.bigrams.ids());
    h.sections[unigram_slots] = out.write_section(index.unigrams.slots());
    h.sections[unigram_ids] = out.write_section(index.unigrams.ids());
    h.sections[pair_slots] = out.write_section(index.pairs.slots());
    h.sections[pair_ids] = out.write_section(index.pairs.ids());
    // saved.alikes and saved.ids are dereferenced, so both must be set.
    h.sections[alike_questions] = out.write_section(saved.alikes->contents().questions);
    h.sections[alike_options] = out.write_section(saved.alikes->contents().by_option);
    h.sections[ids] = out.write_section(saved.ids->ids);
    // The last buffered bytes must reach the file before the header is written and the file
    // flushed to disk.
    out.flush();
    h.file_bytes = out.file_bytes();
    const auto bytes = [&h](section s) { return h.sections[s].bytes; };
    // Groups the sections' sizes into what a caller reports; the padding between sections is
    // counted only in the total.
    parts = {bytes(texts),
             bytes(norms),
             bytes(entries) + bytes(blocks) + bytes(first_of_length),
             bytes(bigram_slots) + bytes(unigram_slots) + bytes(pair_slots),
             bytes(bigram_ids) + bytes(unigram_ids) + bytes(pair_ids),
             bytes(weights),
             bytes(alike_questions) + bytes(alike_options),
             bytes(ids),
             h.file_bytes};
    h.body_hash = out.hash();
    // Computed last, once body_hash and file_bytes are set, since it covers them.
    h.header_hash = header_hash_of(h);
    // Zero-filled to header_bytes, so the header area is written whole even where the struct is
    // smaller.
    std::vector<char> header(header_bytes, 0);
    std::memcpy(header.data(), &h, sizeof h);
    // The header goes in last: until then the temporary file has no valid magic or checksums.
    write_whole(fd.get(), header.data(), header.size(), 0, partial);
    // Flushed to disk before the rename, so the name never points at a file whose data is not yet
    // written.
    sync_or_throw(fd.get(), partial);
    if (!fd.close())
      throw std::runtime_error("cannot write " + partial.string() + ": " + errno_text());
    // On one file system the rename replaces the old file in a single step: readers see the old
    // file or the new one.
    if (::rename(partial.c_str(), file.c_str()) != 0) {
      throw std::runtime_error("cannot rename " + partial.string() + " to " + file.string() + ": " +
                               errno_text());
    }
  } catch (...) {
    ::unlink(partial.c_str());
    throw;
  }
  // The rename itself is on disk once the folder is.
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  file_descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0)
    throw std::runtime_error("cannot open " + folder.string() + ": " + errno_text());
  sync_or_throw(dir.get(), folder);
  return parts;
}

saved_index load_index_file(const fs::path& file, const identity_check& fits) {
  // Without O_NONBLOCK, opening a FIFO put in its place would wait for a writer for ever.
  file_descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file gets its own message, as the expected case before any file was written.
    if (errno == ENOENT) throw index_file_unfit("there is none");
    throw index_file_unfit("cannot open it: " + errno_text());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw index_file_unfit("cannot read it: " + errno_text());
  if (!S_ISREG(st.st_mode)) throw index_file_unfit("it is not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  file_header h{};
  // Reads only sizeof(file_header), the part of the header area that holds fields; a file shorter
  // than header_bytes is cut short anyway.
  if (size < header_bytes || ::pread(fd.get(), &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
    throw index_file_unfit("it is cut short");
  }
  if (std::memcmp(h.magic, magic, sizeof magic) != 0)
    throw index_file_unfit("it is not an index file");
  // The layout first: the rest of the header, and what its checksum covers, is of that layout.
  if (h.layout != layout_version) throw index_file_unfit("it was written by another version");
  if (h.header_hash != header_hash_of(h)) throw index_file_unfit("its header is damaged");
  if (h.normalizer != normalizer_version)
    throw index_file_unfit("it was written with another normalisation");
  // Checked against fstat's size, before copying, so a file of another length is refused without
  // reading it.
  if (h.file_bytes != size) {
    throw index_file_unfit(size < h.file_bytes ? "it is cut short"
                                               : "it is longer than it was written");
  }
  if (h.identity_bytes > most_identity_bytes) throw index_file_unfit("its header is damaged");
  const std::string identity(h.identity, h.identity_bytes);
  // Asked before the whole file is read: a file of another bank or position is refused cheaply.
  if (const std::string why = fits(identity, h.position); !why.empty()) throw index_file_unfit(why);

  // A private copy, read while its checksum is computed, rather than a mapping of the file: a
  // mapped file that shrinks (truncated, or written over by cp) kills the process with SIGBUS at
  // the next lookup touching a page that is gone. The checksum pass reads every byte anyway.
  auto mapped = std::make_shared<mapping>();
  mapped->bytes = size;
  // Writable only while the file is read into it; made read-only once the checksum matches.
  mapped->base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped->base == MAP_FAILED) throw index_file_unfit("cannot hold it: " + errno_text());
  {
    char* const copy = static_cast<char*>(mapped->base);
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    for (std::uint64_t at = 0; at < size;) {
      const ssize_t n = ::pread(fd.get(), copy + at, std::min<std::uint64_t>(io_chunk, size - at),
                                static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        XXH3_freeState(state);
        throw index_file_unfit("cannot read it: " +
                               (n < 0 ? errno_text() : std::string("cut short")));
      }
      const std::uint64_t end = at + static_cast<std::uint64_t>(n);
      // Hashes only bytes past the header: a first chunk of 4 MiB is hashed from byte 4096 on, a
      // chunk wholly inside the header not at all.
      if (end > header_bytes) {
        const std::uint64_t from = std::max<std::uint64_t>(at, header_bytes);
        XXH3_64bits_update(state, copy + from, static_cast<std::size_t>(end - from));
      }
      at = end;
    }
    const std::uint64_t body = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    // The header read first must be the copy's: the file may have been replaced in between.
    if (body != h.body_hash || std::memcmp(copy, &h, sizeof h) != 0)
      throw index_file_unfit("its checksum does not match");
  }
  if (::mprotect(mapped->base, size, PROT_READ) != 0)
    throw index_file_unfit("cannot hold it: " + errno_text());
  const mapping& m = *mapped;

  ngram_index::parts p;
  p.entries = section_of<ngram_index::entry>(h, m, entries);
  const auto text_bytes = section_of<char>(h, m, texts);
  const auto norm_units = section_of<char16_t>(h, m, norms);
  // Each block's place is checked against the texts and norms sections before pointers into them
  // are made.
  for (const block_place& b : section_of<block_place>(h, m, blocks)) {
    if (b.text_at > text_bytes.size() || b.text_bytes > text_bytes.size() - b.text_at ||
        b.norm_at > norm_units.size() || b.norm_units > norm_units.size() - b.norm_at) {
      throw index_file_unfit("its table of blocks is damaged");
    }
    p.blocks.push_back({text_bytes.data() + b.text_at, b.text_bytes, norm_units.data() + b.norm_at,
                        b.norm_units, mapped});
  }
  auto weights = std::make_shared<ngram_index::char_weights>();
  weights->by_char = section_of<float>(h, m, section::weights);
  weights->unseen = h.unseen_weight;
  p.weights = std::move(weights);
  p.first_of_length = section_of<std::uint32_t>(h, m, first_of_length);
  const auto bigram_table = section_of<gram_table::slot>(h, m, bigram_slots);
  const auto unigram_table = section_of<gram_table::slot>(h, m, unigram_slots);
  const auto pair_table = section_of<gram_table::slot>(h, m, pair_slots);
  // A first_of_length table with fewer than two entries is rejected along with tables of wrong
  // size.
  if (!power_of_two(bigram_table.size()) || !power_of_two(unigram_table.size()) ||
      !power_of_two(pair_table.size()) || p.first_of_length.size() < 2) {
    throw index_file_unfit("its tables are damaged");
  }
  p.bigrams = gram_table(bigram_table, section_of<std::uint32_t>(h, m, bigram_ids), mapped);
  p.unigrams = gram_table(unigram_table, section_of<std::uint32_t>(h, m, unigram_ids), mapped);
  p.pairs = gram_table(pair_table, section_of<std::uint32_t>(h, m, pair_ids), mapped);
  p.owner = mapped;

  saved_index out;
  out.index = ngram_index(std::move(p));
  // The table gets its own copy of the index handle, which shares the index's arrays.
  out.alikes = std::make_shared<const look_alike_stems>(
      out.index, look_alike_stems::parts{
                     section_of<std::uint32_t>(h, m, alike_questions),
                     section_of<look_alike_stems::option_key>(h, m, alike_options), mapped});
  out.ids =
      std::make_shared<const sorted_ids>(sorted_ids{section_of<std::int64_t>(h, m, ids), mapped});
  // One sorted id for each question of the index, or the file is refused.
  if (out.ids->ids.size() != out.index.size()) throw index_file_unfit("its tables are damaged");
  out.position = h.position;
  out.bank_identity = identity;
  return out;
}

void remove_abandoned_index_files(const fs::path& file) {
  // Collects errors so that neither listing the folder nor removing a file throws; both are left
  // unreported.
  std::error_code error;
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string prefix = file.filename().string() + ".partial.";
  for (const fs::directory_entry& e : fs::directory_iterator(folder, error)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // Only an all-digit suffix is a pid: "FILE.partial.123" is considered, "FILE.partial.12a" or
    // "FILE.partial." is skipped.
    const std::string pid_text = name.substr(prefix.size());
    if (pid_text.empty() || !std::all_of(pid_text.begin(), pid_text.end(),
                                         [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const long pid = std::strtol(pid_text.c_str(), nullptr, 10);
    // A writer that still runs (another server of the same bank) keeps its file.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      fs::remove(e.path(), error);
  }
}

}  // namespace chati::service
