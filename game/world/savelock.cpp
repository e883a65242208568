#include "game/world/savelock.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "util/fs.h"
#include "util/json.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace qorvale {
namespace {

constexpr const char* LOCK_NAME = "LOCK.json";
constexpr const char* LOCK_TMP_NAME = "LOCK.tmp";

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

// The lock file's object, or absent when it is missing, unreadable, not JSON or not an object.
std::optional<ordered_json> read_lock(const fs::path& path) {
  try {
    if (!fs::exists(path)) return std::nullopt;
    ordered_json value = util::loads(util::read_text(path));
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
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

std::string now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return lock_time_text(local);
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
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;  // EPERM: it exists but is not ours to signal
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
  if (const auto holder = read_lock(path)) {
    if (const auto pid = pid_of(*holder)) {
      if (*pid == own_pid() || inherited(*pid)) return Lock(path, false);
      if (pid_alive(*pid)) {
        throw SaveLocked("world '" + folder_name(world_dir) + "' is locked by " +
                         member_text(*holder, "source") + " pid " + std::to_string(*pid) + " (since " +
                         member_text(*holder, "started") + ") — close it first, or delete " +
                         fs::absolute(path).string() + " if that process is truly gone");
      }
    }
  }
  ordered_json lock = ordered_json::object();
  lock["pid"] = own_pid();
  lock["source"] = std::string(source);
  lock["started"] = now_text();
  lock["world"] = folder_name(world_dir);
  const fs::path tmp = world_dir / LOCK_TMP_NAME;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << util::dumps(lock, 1);
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      throw std::system_error(std::make_error_code(std::errc::io_error), "cannot write " + tmp.string());
    }
  }
  fs::rename(tmp, path);
  remember_owned(path);
  return Lock(path, true);
}

std::optional<ordered_json> peek(const fs::path& world_dir) {
  auto holder = read_lock(world_dir / LOCK_NAME);
  if (!holder) return std::nullopt;
  const auto pid = pid_of(*holder);
  if (!pid || *pid == own_pid() || !pid_alive(*pid) || inherited(*pid)) return std::nullopt;
  return holder;
}

}  // namespace qorvale
