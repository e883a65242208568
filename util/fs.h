#pragma once
// File helpers. Errors are thrown as std::system_error whose what() names the path.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// Replaces `path` with `data` so that a crash leaves either the old file or the new one,
// never a torn mix: the bytes go to a temporary file in the same folder, are flushed to
// disk, and the temporary is renamed over the target. The folder must exist. On failure
// the temporary is removed and the target is untouched.
// `durable` also flushes the file and its folder to disk, so the new bytes survive a power
// loss; without it they survive a killed process. A failed flush of the file throws.
// `sync_folder` false leaves the folder's flush to the caller (`flush_folder`), so a batch of
// files in one folder pays for it once and can tell when it failed.
void atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> data, bool durable = true,
                  bool sync_folder = true);
void atomic_write(const std::filesystem::path& path, std::string_view text, bool durable = true,
                  bool sync_folder = true);
// A file written whole beside its target (and flushed when `durable`) but not yet in its
// place: `commit` renames it over the target. Dropped uncommitted, the temporary goes. A
// batch of them puts several files in place only once every one of them was written, so a
// full disk part-way through the batch leaves every target as it was.
class StagedFile {
 public:
  // Throws std::system_error naming `path`; nothing is left behind then.
  StagedFile(const std::filesystem::path& path, std::span<const std::uint8_t> data, bool durable = true);
  StagedFile(const std::filesystem::path& path, std::string_view text, bool durable = true);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  const std::filesystem::path& target() const { return _target; }
  // Renames the temporary over the target; throws on failure, and the temporary goes.
  void commit();

 private:
  void drop() noexcept;
  std::filesystem::path _target, _temp;
};

// Test seam: called before the bytes of every file these helpers write, with the target and
// the byte count. A non-zero errno value it returns fails that write as the system would
// (ENOSPC: a full disk). An empty hook removes it.
using WriteHook = std::function<int(const std::filesystem::path& target, std::size_t bytes)>;
void set_write_hook(WriteHook hook);

// Keeps a file that is only ever appended to from growing without end: once it is larger
// than `max_bytes`, it is replaced by its newest part, at most half of that, beginning at the
// first `boundary` found in that part (after its leading line feed; a line feed alone by
// default), so that it starts with a whole line or section. True when it was cut. A missing file, or one that
// cannot be rewritten, is left as it is.
bool cap_file(const std::filesystem::path& path, std::uintmax_t max_bytes, std::string_view boundary = "\n");

// The same for a file this process holds open for appending (a console sent to a file), cut in
// place so that the appending descriptors keep writing at its new end: `fd` is a further
// descriptor of it, opened for reading and writing without O_APPEND. Bytes another thread
// appends in the instant between the cut's last look at the size and the cut itself are lost.
bool cap_open_file(int fd, std::uintmax_t max_bytes, std::string_view boundary = "\n");

// Flushes a folder's entries (names created, replaced or removed in it) to disk; false on
// failure.
bool flush_folder(const std::filesystem::path& folder);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);

// The path as UTF-8 text with forward slashes, the form written into logs and JSON.
std::string path_text(const std::filesystem::path& path);

// True for a non-empty name of ASCII letters, digits, '_' and '-': safe to join onto a folder
// as a file stem, since it can name nothing outside it.
bool is_plain_stem(std::string_view name);

}  // namespace util
