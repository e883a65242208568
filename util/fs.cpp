#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace util {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(int err, const std::string& what, const fs::path& path) {
  throw std::system_error(err, std::generic_category(), what + " '" + path.string() + "'");
}

// Closes the descriptor and removes the temporary unless released after the rename.
struct TempFile {
  fs::path path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep) ::unlink(path.c_str());
  }
};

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

}  // namespace

void atomic_write(const fs::path& path, std::span<const std::uint8_t> data, bool durable, bool sync_folder) {
  TempFile tmp;
  tmp.path = temp_name(path);
  tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (tmp.fd < 0) {
    tmp.keep = true;  // nothing was created
    throw_errno(errno, "cannot create temporary file for", path);
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(tmp.fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "cannot write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (durable && ::fsync(tmp.fd) != 0) throw_errno(errno, "cannot flush", path);
  const int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) throw_errno(errno, "cannot close", path);
  if (::rename(tmp.path.c_str(), path.c_str()) != 0) throw_errno(errno, "cannot replace", path);
  tmp.keep = true;
  if (!durable || !sync_folder) return;
  // Make the rename itself durable; a failure here leaves the new file in place, so it is
  // not reported.
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void atomic_write(const fs::path& path, std::string_view text, bool durable, bool sync_folder) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  atomic_write(path, std::span<const std::uint8_t>(p, text.size()), durable, sync_folder);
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
  const auto s = path.generic_u8string();
  return std::string(s.begin(), s.end());
}

bool is_plain_stem(std::string_view name) {
  if (name.empty()) return false;
  for (const unsigned char c : name)
    if (!(std::isalnum(c) && c < 128) && c != '_' && c != '-') return false;
  return true;
}

}  // namespace util
