// The Windows side of util/process.h: CreateProcessW with an explicit list of the handles the
// child inherits, so it gets its three standard streams and nothing else of ours.
#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <string>
#include <thread>
#include <utility>

#include "util/process.h"
#include "util/utf8.h"

namespace util {

namespace {

std::wstring wide(const std::string& text) {
  std::u32string points;
  try {
    points = utf8_decode(text);
  } catch (const std::exception&) {
    points.assign(text.begin(), text.end());
  }
  const std::u16string u16 = utf16_encode(points);
  // wchar_t has 16 bits on Windows, so each UTF-16 unit is copied as it stands, surrogate pairs
  // included.
  return std::wstring(u16.begin(), u16.end());
}

// One argument quoted the way the C runtime splits a command line back into argv.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument has to be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Backslashes are literal except in front of a quote, so each run is counted first and written
  // only when it is known what follows.
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // The run is doubled and one more backslash escapes the quote, so a\"b, with its single
      // backslash, becomes "a\\\"b".
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

std::string last_error_text() { return "error " + std::to_string(GetLastError()); }

// Our environment block with the given variables set on top (names compared without case).
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::wstring block;
  wchar_t* ours = GetEnvironmentStringsW();
  // The block is a row of zero-ended strings closed by an empty one, so each step is the length
  // plus one. The same layout is built below.
  for (const wchar_t* e = ours; e && *e; e += wcslen(e) + 1) {
    const std::wstring entry = e;
    // The search starts at 1 because Windows keeps entries such as =C:=C:\dir, whose name itself
    // begins with an equals sign.
    const std::wstring name = entry.substr(0, entry.find(L'=', 1));
    bool replaced = false;
    for (const auto& kv : extra) replaced = replaced || _wcsicmp(wide(kv.first).c_str(), name.c_str()) == 0;
    if (!replaced) block += entry + L'\0';
  }
  if (ours) FreeEnvironmentStringsW(ours);
  for (const auto& [name, value] : extra) block += wide(name) + L'=' + wide(value) + L'\0';
  block += L'\0';
  return block;
}

// One job object for the whole process, closed only by its death, which kills its members.
HANDLE parent_death_job() {
  // A static local is set up once, even when several threads arrive together. A failed creation is
  // remembered as null, and `start` then refuses the child.
  static HANDLE job = [] {
    // Without security attributes the handle is not inheritable. A copy held by a child would keep
    // the job open after our death.
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (!j) return j;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof info);
    return j;
  }();
  return job;
}

HANDLE open_null(bool write) {
  // TRUE makes the handle inheritable, which the handle list in `start` requires of its entries.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     OPEN_EXISTING, 0, nullptr);
}

// The handles `start` passes to its caller, who must close them. A pipe end stays null when its
// stream is not a pipe.
struct Started {
  HANDLE process = nullptr;
  HANDLE in_write = nullptr;
  HANDLE out_read = nullptr;
  DWORD pid = 0;
};

// Does the work for both Child::spawn and spawn_detached, which differ in `flags`. On false,
// `started` is untouched and the handles opened here have been closed.
bool start(const std::vector<std::string>& argv, const SpawnOptions& options, DWORD flags, Started& started,
           std::string* error) {
  if (argv.empty()) {
    if (error) *error = "no program given";
    return false;
  }
  const auto path = find_program(argv[0]);
  if (!path) {
    if (error) *error = "program not found: " + argv[0];
    return false;
  }
  // CreateProcessW takes one command line instead of an argument vector, so the resolved path and
  // the arguments are joined with quoting.
  std::wstring line;
  append_quoted(line, path->wstring());
  for (size_t i = 1; i < argv.size(); ++i) {
    line += L' ';
    append_quoted(line, wide(argv[i]));
  }

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE std_handles[3] = {nullptr, nullptr, nullptr};
  HANDLE in_write = nullptr, out_read = nullptr;
  auto stream = [&](int which, const ChildStream& s) -> bool {
    switch (s.kind) {
      case ChildStream::Kind::inherit:
        std_handles[which] = GetStdHandle(which == 0   ? STD_INPUT_HANDLE
                                          : which == 1 ? STD_OUTPUT_HANDLE
                                                       : STD_ERROR_HANDLE);
        return true;
      case ChildStream::Kind::null:
        std_handles[which] = open_null(which != 0);
        return std_handles[which] != INVALID_HANDLE_VALUE;
      case ChildStream::Kind::file:
        // FILE_APPEND_DATA without general write access makes each write land at the file's end.
        // Only an appended file is shared for writing, which lets a second stream open it as well.
        std_handles[which] =
            CreateFileW(s.file.wstring().c_str(), s.append ? FILE_APPEND_DATA : GENERIC_WRITE,
                        FILE_SHARE_READ | (s.append ? FILE_SHARE_WRITE : 0), &sa,
                        s.append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return std_handles[which] != INVALID_HANDLE_VALUE;
      case ChildStream::Kind::pipe: {
        // out_read is set by now only if standard output has a pipe, and the error stream then
        // shares its write end. Otherwise a new pipe is made below, still read through out_read.
        if (which == 2 && out_read) {
          std_handles[2] = std_handles[1];
          return true;
        }
        HANDLE r = nullptr, w = nullptr;
        if (!CreatePipe(&r, &w, &sa, 0)) return false;
        if (which == 0) {
          // CreatePipe made both ends inheritable. Ours is taken back, since a child holding a
          // write end of its own input would not see end of file.
          SetHandleInformation(w, HANDLE_FLAG_INHERIT, 0);
          std_handles[0] = r;
          in_write = w;
        } else {
          SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
          std_handles[which] = w;
          out_read = r;
        }
        return true;
      }
    }
    return false;
  };
  // Output must come before error, which looks at out_read. The chain stops at the first failure
  // and leaves the later handles null.
  const bool streams_ok = stream(0, options.in) && stream(1, options.out) && stream(2, options.err);

  SIZE_T size = 0;
  // This first call is expected to fail: it only reports how many bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attr_buf(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  HANDLE inherit[3];
  DWORD n_inherit = 0;
  for (HANDLE h : std_handles) {
    bool seen = false;
    // Output and error may be the same handle, which must be listed once: with one pipe shared by
    // both, three streams give two entries.
    for (DWORD i = 0; i < n_inherit; ++i) seen = seen || inherit[i] == h;
    if (h && h != INVALID_HANDLE_VALUE && !seen) inherit[n_inherit++] = h;
  }
  const bool attrs_ready = streams_ok && InitializeProcThreadAttributeList(attrs, 1, 0, &size);
  // The attribute list keeps a pointer to `inherit` instead of a copy, so the array has to live
  // until the list is deleted.
  bool ok = attrs_ready && UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                                     n_inherit * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si{};
  // The size is that of the extended structure; together with EXTENDED_STARTUPINFO_PRESENT it
  // makes CreateProcessW read lpAttributeList.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = std_handles[0];
  si.StartupInfo.hStdOutput = std_handles[1];
  si.StartupInfo.hStdError = std_handles[2];
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  const std::wstring cwd = options.cwd.wstring();
  std::wstring env_block;
  if (!options.env.empty()) env_block = environment_block(options.env);
  if (ok) {
    // A child that must die with us is held suspended until it is in the job.
    const DWORD suspended = options.die_with_parent ? CREATE_SUSPENDED : 0;
    // Inheritance has to be on for the handle list to count, and the list then narrows it to the
    // streams. `line` is passed as a writable buffer because CreateProcessW may modify it.
    ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                        flags | EXTENDED_STARTUPINFO_PRESENT | suspended |
                            (options.no_window ? CREATE_NO_WINDOW : 0) |
                            (options.own_group ? CREATE_NEW_PROCESS_GROUP : 0) |
                            (env_block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                        env_block.empty() ? nullptr : env_block.data(), cwd.empty() ? nullptr : cwd.c_str(),
                        &si.StartupInfo, &pi);
    if (!ok && error) *error = "cannot start " + path->string() + ": " + last_error_text();
    if (ok && options.die_with_parent) {
      const HANDLE job = parent_death_job();
      // A child that cannot join the job is still suspended and has run none of its code, so it is
      // ended here instead of being left unbound.
      if (!job || !AssignProcessToJobObject(job, pi.hProcess)) {
        if (error) *error = "cannot bind " + path->string() + " to our life: " + last_error_text();
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        ok = false;
      } else {
        ResumeThread(pi.hThread);
      }
    }
  } else if (error) {
    *error = "cannot set up " + path->string() + ": " + last_error_text();
  }
  if (attrs_ready) DeleteProcThreadAttributeList(attrs);
  // The child holds its own copies now; ours of its ends go.
  for (int i = 0; i < 3; ++i) {
    const ChildStream::Kind kind = i == 0 ? options.in.kind : i == 1 ? options.out.kind : options.err.kind;
    // A write end shared by output and error is closed once, through index 1. Inherited handles
    // are still in use by this process and stay open. Keeping our copy of a write end would stop
    // read_output from seeing the pipe break.
    const bool shared = i == 2 && std_handles[2] == std_handles[1];
    if (kind != ChildStream::Kind::inherit && !shared && std_handles[i] &&
        std_handles[i] != INVALID_HANDLE_VALUE)
      CloseHandle(std_handles[i]);
  }
  if (!ok) {
    if (in_write) CloseHandle(in_write);
    if (out_read) CloseHandle(out_read);
    return false;
  }
  // Closing the thread handle does not affect the running thread.
  CloseHandle(pi.hThread);
  started = {pi.hProcess, in_write, out_read, pi.dwProcessId};
  return true;
}

}  // namespace

std::optional<Child> Child::spawn(const std::vector<std::string>& argv, const SpawnOptions& options,
                                  std::string* error) {
  Started s;
  if (!start(argv, options, 0, s, error)) return std::nullopt;
  Child child;
  // The id is only for show: the methods below work through the process handle, which also keeps
  // the id from being reused while it is open.
  child._pid = long(s.pid);
  child._process = s.process;
  child._in_handle = s.in_write;
  child._out_handle = s.out_read;
  return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    _release();
    _pid = std::exchange(other._pid, -1);
    _exit = std::exchange(other._exit, std::nullopt);
    _process = std::exchange(other._process, nullptr);
    _in_handle = std::exchange(other._in_handle, nullptr);
    _out_handle = std::exchange(other._out_handle, nullptr);
  }
  return *this;
}

Child::~Child() { _release(); }

void Child::_release() {
  close_stdin();
  if (_out_handle) CloseHandle(std::exchange(_out_handle, nullptr));
  // kill waits on the process handle, so it has to run before that handle is closed.
  if (_process && !_exit) kill();
  if (_process) CloseHandle(std::exchange(_process, nullptr));
  _pid = -1;
}

long Child::write_some(const void* data, std::size_t size) {
  if (!_in_handle) return -1;
  DWORD written = 0;
  // WriteFile counts in a DWORD and the result must fit a 32-bit long, so one call writes at most
  // 1 GiB; write_all sends the rest in further rounds.
  const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
  if (!WriteFile(_in_handle, data, chunk, &written, nullptr)) return -1;
  return long(written);
}

bool Child::write_all(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const long n = write_some(p, size);
    // A count of 0 also ends the loop, which could otherwise repeat without progress.
    if (n <= 0) return false;
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

void Child::close_stdin() {
  if (_in_handle) CloseHandle(std::exchange(_in_handle, nullptr));
}

bool Child::read_output(std::string& out, double timeout_s) {
  if (!_out_handle) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    DWORD avail = 0;
    // Peeking does not block, whereas a read on an empty pipe would wait past the deadline. A
    // failed peek, as when the write ends are closed and nothing is left, counts as the end.
    if (!PeekNamedPipe(_out_handle, nullptr, 0, nullptr, &avail, nullptr)) {
      CloseHandle(std::exchange(_out_handle, nullptr));
      return true;
    }
    if (avail == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    DWORD n = 0;
    // Some bytes are known to be waiting, so this read returns without blocking. With 100000
    // available, the first round takes 65536 and later ones the rest.
    if (!ReadFile(_out_handle, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) {
      CloseHandle(std::exchange(_out_handle, nullptr));
      return true;
    }
    out.append(buf, n);
  }
  return false;
}

bool Child::running() { return _process && !wait(0.0); }

std::optional<int> Child::wait(double timeout_s) {
  if (_exit || !_process) return _exit;
  // A limit of 0.25 s becomes 250 ms, and 0 only tests whether the process has ended.
  const DWORD ms = timeout_s < 0 ? INFINITE : DWORD(timeout_s * 1000.0);
  if (WaitForSingleObject(_process, ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(_process, &code);
  return _exit = int(code);
}

bool Child::kill(double timeout_s) {
  if (!_process || _exit) return true;
  // TerminateProcess returns before the process is gone, hence the wait. A child ended this way
  // reports exit code 1.
  TerminateProcess(_process, 1);
  return wait(timeout_s).has_value();
}

bool spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                    std::string* error) {
  SpawnOptions options;
  options.cwd = cwd;
  Started s;
  // The default options make no pipes, so the process handle is the only one left to close. The
  // child gets neither our console nor our process group.
  if (!start(argv, options, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, s, error)) return false;
  // Windows keeps no zombie: closing our handle is all the release it needs.
  CloseHandle(s.process);
  return true;
}

}  // namespace util

#endif  // _WIN32
