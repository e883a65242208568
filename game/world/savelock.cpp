#include "game/world/savelock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <vector>

#include "game/world/world_files.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/localtime.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace qorvale {
namespace {

constexpr const char* LOCK_NAME = "LOCK.json";

std::int64_t own_pid() {
#ifdef _WIN32
  return static_cast<std::int64_t>(GetCurrentProcessId());
#else
  return static_cast<std::int64_t>(::getpid());
#endif
}

std::optional<std::int64_t> integer_text(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A pid "reads as an integer" when it is a whole JSON number or decimal text; anything
// else (true, null, 3.5, "abc") names no holder.
std::optional<std::int64_t> pid_of(const ordered_json& lock) {
  const auto it = lock.find("pid");
  if (it == lock.end()) return std::nullopt;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return it->get<std::int64_t>();
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (!std::isfinite(v) || v != std::trunc(v) || std::fabs(v) > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_string()) return integer_text(it->get_ref<const std::string&>());
  return std::nullopt;
}

bool inherited(std::int64_t pid) {
  const char* env = std::getenv("QORVALE_LOCK_INHERIT");
  if (env == nullptr) return false;
  const auto parent = integer_text(env);
  return parent && *parent == pid;
}

// A lock's `started` text as seconds since the epoch, or absent when it is not the form the
// lock writes. Of the two readings an hour that repeats at the end of summer time allows, the
// later one, so a holder is never judged younger than its lock for that reason.
std::optional<double> started_epoch(const ordered_json& lock) {
  const auto it = lock.find("started");
  if (it == lock.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  std::tm tm{};
  char end = 0;
  if (text.size() != 19 || std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon,
                                       &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &end) != 6)
    return std::nullopt;
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60 || tm.tm_year < 1970)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::optional<double> latest;
  for (const int dst : {0, 1}) {
    std::tm probe = tm;
    probe.tm_isdst = dst;
    const std::time_t t = std::mktime(&probe);
    if (t != std::time_t(-1)) latest = std::max(latest.value_or(double(t)), double(t));
  }
  return latest;
}

// A process that started this long after a lock was taken cannot be the one that took it:
// the system gave its id to another process since. The margin covers the clocks' roundings
// and a small correction of the wall clock between the two readings.
constexpr double REUSE_MARGIN_S = 60.0;

bool started_after_lock(std::int64_t pid, const ordered_json& lock) {
  const auto taken = started_epoch(lock);
  if (!taken) return false;
  const auto started = process_start_time(pid);
  return started && *started > *taken + REUSE_MARGIN_S;
}

// The lock file's bytes; empty when it is missing, unreadable or not a regular file (a FIFO
// put in its place would block a reader forever).
std::string read_raw(const fs::path& path) {
  try {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return {};
    return util::read_text(path);
  } catch (const std::exception&) {
    return {};
  }
}

// The lock object in the bytes, or absent when they are not JSON or not an object.
std::optional<ordered_json> parse_lock(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    ordered_json value = util::loads(text);
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ordered_json> read_lock(const fs::path& path) { return parse_lock(read_raw(path)); }

#ifndef _WIN32
// The fields of /proc/<pid>/stat from the third (the state) on; the name before them is in
// parentheses and may hold anything, blanks and parentheses included. Empty where the system
// has no such file.
std::vector<std::string> stat_fields(std::int64_t pid) {
  const std::string stat = read_raw(fs::path("/proc") / std::to_string(pid) / "stat");
  const std::size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 1));
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}
#endif

// One taker of a save folder at a time: an advisory lock on the folder itself, which the
// system drops when its holder exits, however it exits. Where the file system offers none,
// the exclusive placing below still keeps a live holder's file in place.
class TakerTurn {
 public:
  explicit TakerTurn(const fs::path& dir) {
#ifndef _WIN32
    _fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (_fd >= 0) {
      while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
#else
    (void)dir;
#endif
  }
  ~TakerTurn() {
#ifndef _WIN32
    if (_fd >= 0) ::close(_fd);  // closing drops the advisory lock
#endif
  }
  TakerTurn(const TakerTurn&) = delete;
  TakerTurn& operator=(const TakerTurn&) = delete;

 private:
  int _fd = -1;
};

// Writes the lock to a temporary file of this process and links it in as LOCK.json, which
// fails when a lock file exists: true when ours is now in place. The temporary always goes.
bool place_exclusively(const fs::path& dir, const fs::path& path, const std::string& text) {
  static std::atomic<unsigned> counter{0};
  const fs::path tmp = dir / ("." + std::string(LOCK_NAME) + ".tmp" + std::to_string(own_pid()) + "_" +
                              std::to_string(counter.fetch_add(1)));
  struct Remover {
    const fs::path& p;
    ~Remover() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } remover{tmp};
  {
    errno = 0;
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      throw std::system_error(errno ? errno : EIO, std::generic_category(),
                              "cannot write " + util::path_text(tmp));
    }
    out << text;
    out.close();
    if (!out) {
      throw std::system_error(errno ? errno : EIO, std::generic_category(),
                              "cannot write " + util::path_text(tmp));
    }
  }
  std::error_code ec;
  fs::create_hard_link(tmp, path, ec);
  if (!ec) return true;
  if (ec == std::errc::file_exists) return false;
#ifndef _WIN32
  // A file system without hard links: created exclusively in place instead. A reader may then
  // meet a half-written file, which it takes for a damaged one; takers queue and never do.
  if (ec == std::errc::operation_not_permitted || ec == std::errc::operation_not_supported ||
      ec == std::errc::function_not_supported) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) return false;
      throw std::system_error(errno, std::generic_category(),
                              "cannot place the lock " + util::path_text(path));
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int err = errno;
    ::close(fd);
    if (written) return true;
    ::unlink(path.c_str());
    throw std::system_error(err ? err : EIO, std::generic_category(),
                            "cannot write " + util::path_text(path));
  }
#endif
  throw std::system_error(ec, "cannot place the lock " + util::path_text(path));
}

// Removes a stale or damaged lock file, but only while it still holds the bytes judged.
void remove_if_unchanged(const fs::path& path, const std::string& judged) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return;
  if (fs::is_directory(st)) return;  // never ours to delete; placing keeps failing and says so
  if (fs::is_regular_file(st) && read_raw(path) != judged) return;
  fs::remove(path, ec);
}

std::string member_text(const ordered_json& lock, const char* key) {
  const auto it = lock.find(key);
  if (it == lock.end() || it->is_null()) return "?";
  if (it->is_string()) return it->get<std::string>();
  return util::dumps(*it);
}

std::string folder_name(const fs::path& world_dir) {
  fs::path p = world_dir.lexically_normal();
  if (p.filename().empty()) p = p.parent_path();
  return p.filename().string();
}

void remove_if_ours(const fs::path& path) {
  try {
    const auto holder = read_lock(path);
    if (holder && pid_of(*holder) == own_pid()) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } catch (...) {
    // Release never fails its caller; a file we cannot inspect is left alone.
  }
}

// Owned locks still held when the process exits normally are released then.
struct OwnedLocks {
  std::mutex mutex;
  std::vector<fs::path> paths;
};

OwnedLocks& owned_locks() {
  static OwnedLocks locks;
  return locks;
}

void release_owned_at_exit() {
  std::vector<fs::path> paths;
  {
    std::lock_guard guard(owned_locks().mutex);
    paths.swap(owned_locks().paths);
  }
  for (const auto& p : paths) remove_if_ours(p);
}

void remember_owned(const fs::path& path) {
  // The registry is built before the hook is registered, so it outlives the hook.
  OwnedLocks& locks = owned_locks();
  static const bool registered = (std::atexit(release_owned_at_exit), true);
  (void)registered;
  std::lock_guard guard(locks.mutex);
  locks.paths.push_back(path);
}

void forget_owned(const fs::path& path) {
  std::lock_guard guard(owned_locks().mutex);
  auto& paths = owned_locks().paths;
  const auto it = std::find(paths.begin(), paths.end(), path);
  if (it != paths.end()) paths.erase(it);
}

#ifdef _WIN32
WindowsProcessCalls system_process_calls() {
  WindowsProcessCalls calls;
  calls.open_process = [](std::uint32_t access, std::uint32_t pid) {
    WindowsProcessCalls::Opened opened;
    HANDLE h = OpenProcess(access, FALSE, pid);
    if (h == nullptr) {
      opened.error = GetLastError();
    } else {
      opened.handle = reinterpret_cast<std::uintptr_t>(h);
    }
    return opened;
  };
  calls.exit_code = [](std::uintptr_t h) -> std::optional<std::uint32_t> {
    DWORD code = 0;
    if (!GetExitCodeProcess(reinterpret_cast<HANDLE>(h), &code)) return std::nullopt;
    return static_cast<std::uint32_t>(code);
  };
  calls.close_handle = [](std::uintptr_t h) { CloseHandle(reinterpret_cast<HANDLE>(h)); };
  return calls;
}
#endif

}  // namespace

std::string lock_time_text(const std::tm& local) {
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

bool windows_pid_alive(std::uint32_t pid, const WindowsProcessCalls& calls) {
  constexpr std::uint32_t QUERY_LIMITED_INFORMATION = 4096;
  constexpr std::uint32_t ACCESS_DENIED = 5;
  constexpr std::uint32_t STILL_ACTIVE = 259;
  const auto opened = calls.open_process(QUERY_LIMITED_INFORMATION, pid);
  // Access denied means the process exists but belongs to another user.
  if (!opened.handle) return opened.error == ACCESS_DENIED;
  const auto code = calls.exit_code(*opened.handle);
  calls.close_handle(*opened.handle);
  return code && *code == STILL_ACTIVE;
}

bool pid_alive(std::int64_t pid) {
  if (pid == own_pid()) return true;
  // kill(0, 0) and kill(-1, 0) would "succeed" by addressing process groups.
  if (pid <= 0) return false;
#ifdef _WIN32
  if (pid > std::int64_t(std::numeric_limits<std::uint32_t>::max())) return false;
  static const WindowsProcessCalls calls = system_process_calls();
  return windows_pid_alive(static_cast<std::uint32_t>(pid), calls);
#else
  if (pid > std::int64_t(std::numeric_limits<pid_t>::max())) return false;
  // EPERM: it exists but is not ours to signal.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // A process that has ended but that its parent has not reaped yet (a zombie) still answers
  // the probe; it holds nothing any more.
  const std::vector<std::string> fields = stat_fields(pid);
  return fields.empty() || (fields[0] != "Z" && fields[0] != "X");
#endif
}

std::optional<double> process_start_time(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
#ifdef _WIN32
  if (pid > std::int64_t(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const BOOL ok = GetProcessTimes(h, &created, &exited, &kernel, &user);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  const std::uint64_t ticks = (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  // 100 ns ticks since 1601-01-01.
  return double(ticks) / 1e7 - 11644473600.0;
#else
  // Field 22 of /proc/<pid>/stat: clock ticks from boot to the start; the boot's own time is
  // the "btime" line of /proc/stat.
  const std::vector<std::string> fields = stat_fields(pid);
  if (fields.size() < 20) return std::nullopt;
  const auto ticks = integer_text(fields[19]);
  const std::string boot = read_raw("/proc/stat");
  const std::size_t at = boot.find("\nbtime ");
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (!ticks || *ticks < 0 || at == std::string::npos || per_second <= 0) return std::nullopt;
  const auto btime = integer_text(boot.substr(at + 7, boot.find('\n', at + 7) - (at + 7)));
  if (!btime) return std::nullopt;
  return double(*btime) + double(*ticks) / double(per_second);
#endif
}

Lock::Lock(fs::path path, bool owned) : _path(std::move(path)), _owned(owned) {}

Lock::Lock(Lock&& other) noexcept : _path(std::move(other._path)), _owned(other._owned) {
  other._owned = false;
}

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    release();
    _path = std::move(other._path);
    _owned = other._owned;
    other._owned = false;
  }
  return *this;
}

Lock::~Lock() { release(); }

void Lock::release() {
  if (!_owned) return;
  _owned = false;
  forget_owned(_path);
  remove_if_ours(_path);
}

Lock acquire(const fs::path& world_dir, std::string_view source) {
  fs::create_directories(world_dir);
  const fs::path path = world_dir / LOCK_NAME;
  // Takers of one save folder queue here, so reading the holder, judging it and taking its
  // place is one step for them; a killed taker's turn ends with it.
  const TakerTurn turn(world_dir);

  ordered_json lock = ordered_json::object();
  lock["pid"] = own_pid();
  lock["source"] = std::string(source);
  lock["started"] = lock_time_text(util::local_now());
  lock["world"] = folder_name(world_dir);
  const std::string text = util::dumps(lock, 1);

  // Putting the lock in place fails while any lock file exists, so even a taker that does
  // not queue can never replace a live holder's file. A few rounds cover a holder that
  // releases (or a stale file that another taker removes) between the attempt and the read.
  for (int round = 0; round < 8; ++round) {
    if (place_exclusively(world_dir, path, text)) {
      remember_owned(path);
      // No live process held the save, so a photo tour that parked the player is dead.
      restore_tour_meta(world_dir);
      return Lock(path, true);
    }
    const std::string before = read_raw(path);
    if (const auto holder = parse_lock(before)) {
      if (const auto pid = pid_of(*holder); pid && !started_after_lock(*pid, *holder)) {
        if (*pid == own_pid() || inherited(*pid)) return Lock(path, false);
        if (pid_alive(*pid)) {
          throw SaveLocked("world '" + folder_name(world_dir) + "' is locked by " +
                               member_text(*holder, "source") + " pid " + std::to_string(*pid) + " (since " +
                               member_text(*holder, "started") + ") — close it first, or delete " +
                               fs::absolute(path).string() + " if that process is truly gone",
                           member_text(*holder, "source"));
        }
      }
    }
    // A stale or damaged file: removed only while it is still the one judged, so a fresh
    // lock that replaced it meanwhile is never taken away.
    remove_if_unchanged(path, before);
  }
  throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy),
                          "cannot take the lock " + util::path_text(path) + ": it keeps changing");
}

std::optional<ordered_json> peek(const fs::path& world_dir) {
  auto holder = read_lock(world_dir / LOCK_NAME);
  if (!holder) return std::nullopt;
  const auto pid = pid_of(*holder);
  if (!pid || *pid == own_pid() || !pid_alive(*pid) || inherited(*pid) || started_after_lock(*pid, *holder))
    return std::nullopt;
  return holder;
}

}  // namespace qorvale
