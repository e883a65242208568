/*
 * Reads files whole, replaces them through a temporary and a rename, and cuts growing logs down to
 * their newest part. A StagedFile owns its temporary from creation until commit or drop, and a
 * non-empty _temp is the sign that there is still something to remove. atomic_write stages and
 * commits in one go, and cap_file builds on it, while cap_open_file rewrites the same file through
 * its descriptor. The write hook is shared by all threads and kept under its own mutex.
 */
#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace util {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(int err, const std::string& what, const fs::path& path) {
  throw std::system_error(err, std::generic_category(), what + " '" + path.string() + "'");
}

// Stays in the target's folder, because a rename cannot cross file systems. The first call in
// process 42 for "a/world.json" gives "a/.world.json.tmp42_0".
fs::path temp_name(const fs::path& target) {
  // Unique per process and call, so concurrent writers of one folder never share a name.
  static std::atomic<unsigned> counter{0};
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + string.
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp";
  name += std::to_string(::getpid());
  name += '_';
  name += std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
WriteHook& write_hook() {
  static WriteHook hook;
  return hook;
}

// The hook is copied under the lock and called after its release, so it may itself write files or
// replace the hook without a deadlock. Zero means the write goes ahead.
int hooked_failure(const fs::path& target, std::size_t bytes) {
  WriteHook hook;
  {
    std::lock_guard lock(hook_mutex());
    if (!write_hook()) return 0;
    hook = write_hook();
  }
  return hook(target, bytes);
}

void flush_parent(const fs::path& path) {
  // A bare file name has an empty parent path, which open would refuse; "." names the current
  // folder instead.
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

void set_write_hook(WriteHook hook) {
  std::lock_guard lock(hook_mutex());
  write_hook() = std::move(hook);
}

StagedFile::StagedFile(const fs::path& path, std::span<const std::uint8_t> data, bool durable)
    : _target(path), _temp(temp_name(path)) {
  // O_EXCL makes the open fail if the name already exists, rather than write into a file that
  // belongs to something else. The process's umask narrows the 0666.
  const int fd = ::open(_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved at once, since later calls may overwrite errno before the exception is built.
    const int err = errno;
    _temp.clear();  // nothing was created
    throw_errno(err, "cannot create temporary file for", path);
  }
  // Closes the descriptor when anything below throws; -1 marks it as already dealt with.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  try {
    if (const int err = hooked_failure(path, data.size())) throw_errno(err, "cannot write", path);
    std::size_t done = 0;
    while (done < data.size()) {
      // A write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
      // from what was really written.
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno(errno, "cannot write", path);
      }
      done += static_cast<std::size_t>(n);
    }
    if (durable && ::fsync(fd) != 0) throw_errno(errno, "cannot flush", path);
    // Disarmed before the close, so a failing close is not followed by a second one on a number
    // that another thread may have been given meanwhile. The result is checked because some file
    // systems report a lost write only here.
    closer.fd = -1;
    if (::close(fd) != 0) throw_errno(errno, "cannot close", path);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the temporary has to
    // be removed by hand.
    drop();
    throw;
  }
}

StagedFile::StagedFile(const fs::path& path, std::string_view text, bool durable)
    : StagedFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), durable) {}

// The exchange leaves the other's _temp empty for certain; a path merely moved from has no
// promised value, and its destructor might unlink the file now owned here.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : _target(std::move(other._target)), _temp(std::exchange(other._temp, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // The temporary held so far was never committed and would be left on disk once its name is
    // overwritten.
    drop();
    _target = std::move(other._target);
    _temp = std::exchange(other._temp, {});
  }
  return *this;
}

StagedFile::~StagedFile() { drop(); }

void StagedFile::drop() noexcept {
  if (!_temp.empty()) ::unlink(_temp.c_str());
  _temp.clear();
}

void StagedFile::commit() {
  if (_temp.empty()) throw std::logic_error("a staged file is committed once");
  if (::rename(_temp.c_str(), _target.c_str()) != 0) {
    // Taken before drop, whose unlink may change errno.
    const int err = errno;
    drop();
    throw_errno(err, "cannot replace", _target);
  }
  // The temporary's name no longer exists; clearing it keeps the destructor from unlinking and
  // makes a second commit throw.
  _temp.clear();
}

void atomic_write(const fs::path& path, std::span<const std::uint8_t> data, bool durable, bool sync_folder) {
  StagedFile(path, data, durable).commit();
  // Makes the rename itself durable; a failure here leaves the new file in place, so it is
  // not reported.
  if (durable && sync_folder) flush_parent(path);
}

void atomic_write(const fs::path& path, std::string_view text, bool durable, bool sync_folder) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  atomic_write(path, std::span<const std::uint8_t>(p, text.size()), durable, sync_folder);
}

namespace {

// Where the kept part of a capped text begins: at most half of `max_bytes` from its end, at the
// first `boundary` there (past its leading line feed).
std::size_t cap_from(std::string_view text, std::uintmax_t max_bytes, std::string_view boundary) {
  // With 1000 bytes and a maximum of 600 the search starts at 700; a line feed found at 720 makes
  // the kept part begin at 721. With no boundary in that range nothing is kept, rather than a torn
  // line.
  std::size_t from =
      text.size() - std::min<std::size_t>(text.size(), static_cast<std::size_t>(max_bytes / 2));
  if (!boundary.empty()) {
    const std::size_t at = text.find(boundary, from);
    from = at == std::string::npos ? text.size() : at + (boundary.front() == '\n' ? 1 : 0);
  }
  return from;
}

}  // namespace

bool cap_file(const fs::path& path, std::uintmax_t max_bytes, std::string_view boundary) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size <= max_bytes) return false;
  try {
    const std::string text = read_text(path);
    atomic_write(path, std::string_view(text).substr(cap_from(text, max_bytes, boundary)), false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool cap_open_file(int fd, std::uintmax_t max_bytes, std::string_view boundary) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) <= max_bytes)
    return false;
  // The tail, read from a little before the half kept so that the boundary can be found, and
  // read again up to the end for as long as the file keeps growing under the reading.
  const auto start = static_cast<off_t>(st.st_size - std::min<std::uintmax_t>(st.st_size, max_bytes / 2 + 1));
  std::string tail;
  off_t end = start;
  // The number of looks is limited so that a writer faster than this reading cannot hold the loop
  // forever.
  for (int look = 0; look < 8; ++look) {
    if (::fstat(fd, &st) != 0) return false;
    if (st.st_size <= end) break;
    const std::size_t had = tail.size();
    tail.resize(had + static_cast<std::size_t>(st.st_size - end));
    std::size_t got = 0;
    while (had + got < tail.size()) {
      const ssize_t n =
          ::pread(fd, tail.data() + had + got, tail.size() - had - got, end + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Trimmed to what was really read, so a short read leaves no zero bytes in the tail and the
    // next look resumes at the right offset.
    tail.resize(had + got);
    end += static_cast<off_t>(got);
  }
  const std::string_view kept = std::string_view(tail).substr(cap_from(tail, max_bytes, boundary));
  std::size_t put = 0;
  while (put < kept.size()) {
    // The tail is already in memory, so overwriting the file's start cannot harm it. On Linux a
    // descriptor with O_APPEND would ignore the offset and append instead.
    const ssize_t n = ::pwrite(fd, kept.data() + put, kept.size() - put, static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  // Cuts off the old content behind the kept part; descriptors opened with O_APPEND then write at
  // the new end.
  return ::ftruncate(fd, static_cast<off_t>(kept.size())) == 0;
}

bool flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

namespace {

template <class Out>
Out read_all(const fs::path& path) {
  // Opened without blocking so that a FIFO in a file's place is seen and refused instead of
  // waiting forever for a writer; devices and folders are refused the same way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw_errno(errno, "cannot open", path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the one read even if the name
  // is replaced in between.
  if (::fstat(fd, &st) != 0) throw_errno(errno, "cannot read", path);
  if (!S_ISREG(st.st_mode)) throw_errno(EINVAL, "not a regular file:", path);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  Out out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "cannot read", path);
    }
    // The end is found by reading, not from the size above, so a file that grows meanwhile is read
    // up to its current end.
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> read_file(const fs::path& path) {
  return read_all<std::vector<std::uint8_t>>(path);
}
std::string read_text(const fs::path& path) { return read_all<std::string>(path); }

std::string path_text(const fs::path& path) {
  // In C++20 this is a std::u8string, which does not convert to std::string, so its bytes are
  // copied across unchanged.
  const auto s = path.generic_u8string();
  return std::string(s.begin(), s.end());
}

bool is_plain_stem(std::string_view name) {
  if (name.empty()) return false;
  // Taken as unsigned because std::isalnum is undefined for negative values; the limit of 128
  // shuts out letters that a locale may add.
  for (const unsigned char c : name)
    if (!(std::isalnum(c) && c < 128) && c != '_' && c != '-') return false;
  return true;
}

}  // namespace util
