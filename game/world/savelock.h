#pragma once

// The save lock: whoever opens a save folder for writing puts LOCK.json into it, and every
// other process refuses to write while that holder lives. A dead holder's file is stale and
// is replaced by the next taker.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorvale {

// Raised by `acquire` while another live process holds the save; the message names it, and
// `source` is the holder's source name as its lock file gives it ("?" when it gives none).
class SaveLocked : public std::runtime_error {
 public:
  SaveLocked(const std::string& message, std::string source)
      : std::runtime_error(message), _source(std::move(source)) {}
  const std::string& source() const { return _source; }

 private:
  std::string _source;
};

// The handle `acquire` returns. An owned lock removes its file on `release`, when the handle
// is destroyed, or at normal process exit, whichever comes first.
class Lock {
 public:
  Lock() = default;
  Lock(std::filesystem::path path, bool owned);
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

  const std::filesystem::path& path() const { return _path; }
  bool owned() const { return _owned; }
  // Gives the lock up; a second call, or a call on an unowned lock, does nothing.
  void release();

 private:
  std::filesystem::path _path;
  bool _owned = false;
};

// `source` is "game", "buildapi" or "factory-reset". Taking the lock over also puts back the
// meta.json that a killed photo tour left parked.
Lock acquire(const std::filesystem::path& world_dir, std::string_view source);
// The lock file's object when another live process holds the save, else absent.
std::optional<nlohmann::ordered_json> peek(const std::filesystem::path& world_dir);

// Whether a process id names a running process (ours included).
bool pid_alive(std::int64_t pid);
// When the process of that id started, in seconds since the epoch, where the system tells it.
// A holder whose process started well after its lock's `started` time is not the one that
// took it: its id was given to another process since, and the lock is stale.
std::optional<double> process_start_time(std::int64_t pid);

// The Windows liveness rules over injected system calls, so they are testable anywhere.
struct WindowsProcessCalls {
  struct Opened {
    std::optional<std::uintptr_t> handle;  // absent when opening failed
    std::uint32_t error = 0;               // the system error of a failed open
  };
  std::function<Opened(std::uint32_t access, std::uint32_t pid)> open_process;
  std::function<std::optional<std::uint32_t>(std::uintptr_t handle)> exit_code;
  std::function<void(std::uintptr_t handle)> close_handle;
};
bool windows_pid_alive(std::uint32_t pid, const WindowsProcessCalls& calls);

// The `started` text of a lock taken at that local time: YYYY-MM-DD HH:MM:SS.
std::string lock_time_text(const std::tm& local);

}  // namespace qorvale
