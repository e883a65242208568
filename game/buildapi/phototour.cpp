/*
 * Photographs an existing world by running the game as a child process and asking for pictures
 * over its local HTTP API. run() checks its input, groups the vantages by hour and nearness, and
 * for each group parks the player in meta.json, boots the game, waits for its chunks to settle,
 * takes the pictures and kills it. The bytes meta.json held at the start have three ways back: the
 * write at the end of run(), the stop-signal handler working from g_guard, and a copy in the save
 * folder for a later tour. So the copy must exist before the first parking, and the child should
 * be dead before the bytes go back.
 */
#include "game/buildapi/phototour.h"

#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "game/world/config.h"
#include "game/world/world_files.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/process.h"
#include "util/pymath.h"
#include "util/utf8.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#else
#include <process.h>
#endif

namespace qorvale::phototour {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Seconds. state() applies it to connecting, reading and writing; screenshot() only to connecting,
// since its reads and writes get SHOT_TIMEOUT.
constexpr double STATE_TIMEOUT = 3.0;
constexpr double POLL_PAUSE = 0.5;
constexpr double NO_CHUNKS_WAIT = 12.0;
constexpr double KILL_WAIT = 15.0;
constexpr double PARK_HEADING = 135.0;
constexpr double PARK_PITCH = -8.0;
// The lowest height the parked player gets: a mean z of -5 becomes 2.
constexpr double PARK_FLOOR = 2.0;

// Seconds on the steady clock, so setting the system's time neither shortens nor stretches a wait.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
void pause_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

long long own_pid() {
#ifdef _WIN32
  return _getpid();
#else
  return ::getpid();
#endif
}

double finite_number(const PlanJson& v, const std::string& what) {
  if (!v.is_number()) throw std::invalid_argument(what + " must be a number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw std::invalid_argument(what + " must be finite");
  return d;
}

std::array<double, 3> triple(const PlanJson& v, const std::string& what) {
  if (!v.is_array() || v.size() != 3) throw std::invalid_argument(what + " must be [x, y, z]");
  return {finite_number(v[0], what), finite_number(v[1], what), finite_number(v[2], what)};
}

// Takes a JSON integer, or a float without a fraction: 1280.0 gives 1280, while 1280.5 throws. The
// bound of 1e15 keeps the cast well inside long long and within the range where a double holds
// every whole number exactly.
long long whole(const PlanJson& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return static_cast<long long>(d);
  }
  throw std::invalid_argument("not an integer");
}

// An explicit null counts as absent, so "hour": null falls back to the default. Testing contains()
// first matters, because operator[] on a const object needs the key to exist.
bool given(const PlanJson& o, const char* key) { return o.contains(key) && !o[key].is_null(); }

std::string path_text(const fs::path& p) { return util::path_text(p); }

// --- the stop signals: the child dies and meta.json is back before we go ---

#ifndef _WIN32
struct Guard {
  // The process to kill, or 0 for none. Atomic because the handler can interrupt the tour at any
  // point.
  std::atomic<int> child{0};
  // Tells the handler that the strings below are complete; it reads them only when this is set.
  std::atomic<bool> armed{false};
  // Built ahead of time because a signal handler must not allocate memory.
  std::string meta, tmp, copy, bytes;
  struct sigaction old_int {
  }, old_term{};
};
// Global because a signal handler is passed no context of its own, which also means one StopGuard
// at a time.
Guard g_guard;

// Kills the child first, then puts meta.json back, then raises the signal again under its default
// action, so that whoever started us sees a process ended by that signal. The signal is blocked
// while its handler runs, so the raised one takes effect on return.
extern "C" void on_stop_signal(int sig) {
  const int pid = g_guard.child.load();
  // The test for a positive pid is needed: kill() with 0 would signal our whole process group.
  if (pid > 0) ::kill(pid, SIGKILL);
  if (g_guard.armed.load()) {
    // open, write and rename are safe here; the bytes were laid out before the signal came.
    const int fd = ::open(g_guard.tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      const char* p = g_guard.bytes.data();
      std::size_t left = g_guard.bytes.size();
      // write() may take fewer bytes than it was offered, so the loop goes on from where it
      // stopped. An error leaves `left` above zero, and then neither the rename nor the unlink
      // below happens.
      while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= std::size_t(n);
      }
      ::close(fd);
      // Only a fully written file replaces meta.json, and the copy goes only once that rename has
      // succeeded. If either step fails, the copy stays for the next tour to restore from.
      if (left == 0 && ::rename(g_guard.tmp.c_str(), g_guard.meta.c_str()) == 0)
        ::unlink(g_guard.copy.c_str());
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}
#endif

// Holds the handlers while a tour runs and puts the previous ones back at the end.
class StopGuard {
 public:
  // The order counts: the strings are filled, then `armed` is set, and the handlers go in last, so
  // a signal never finds them half built.
  StopGuard(const fs::path& meta, const std::string& bytes) {
#ifndef _WIN32
    g_guard.meta = meta.string();
    // Beside meta.json, so that the rename stays within one file system and replaces the file in
    // one step.
    g_guard.tmp = meta.string() + ".tour.tmp";
    g_guard.copy = (meta.parent_path() / TOUR_META_COPY).string();
    g_guard.bytes = bytes;
    g_guard.armed = true;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &g_guard.old_int);
    ::sigaction(SIGTERM, &sa, &g_guard.old_term);
#else
    (void)meta;
    (void)bytes;
#endif
  }
  // The previous handlers return before the guard is disarmed. run() has put meta.json back by
  // then, because it does so while the guard is still in scope.
  ~StopGuard() {
#ifndef _WIN32
    ::sigaction(SIGINT, &g_guard.old_int, nullptr);
    ::sigaction(SIGTERM, &g_guard.old_term, nullptr);
    g_guard.armed = false;
    g_guard.child = 0;
#endif
  }
  // A copy's destructor would put the old handlers back and disarm the guard in the middle of a
  // tour.
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
  // Set right after the spawn and back to 0 once the child is dead, so that a later signal cannot
  // hit a process that has been given the same pid.
  void child(long pid) {
#ifndef _WIN32
    g_guard.child = int(pid);
#else
    (void)pid;
#endif
  }
};

// --- the child ---

fs::path game_program(const TourSetup& setup) {
  // A program named in the setup wins. Otherwise the game is looked for beside the running
  // executable, or in ROOT when /proc/self/exe cannot be read.
  if (!setup.program.empty()) return setup.program;
  std::error_code ec;
#ifdef _WIN32
  const char* name = "qorvale.exe";
#else
  const char* name = "qorvale";
#endif
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? ROOT : self.parent_path()) / name;
}

// A port the system hands out for 127.0.0.1, released again for the child to bind.
int free_port() {
  const auto sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock == INVALID_SOCKET) throw std::runtime_error("could not open a socket to find a free port");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  const bool ok = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  // Closed before `ok` is looked at, so the socket is released on the failing path too.
  httplib::detail::close_socket(sock);
  if (!ok) throw std::runtime_error("could not find a free local port");
  return ntohs(addr.sin_port);
}

// A failure of the tour once its input has been accepted. run() turns it into an "error" answer,
// whereas the std::invalid_argument of the earlier checks leaves run() as an exception.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One running game and the port it was told to serve on. run() makes one per cluster and calls
// settle(), then screenshot() for each vantage, then kill().
class Boot {
 public:
  Boot(util::Child child, int port, std::string world, fs::path log)
      : _child(std::move(child)), _port(port), _world(std::move(world)), _log(std::move(log)) {}

  // The child's answer to /state when it is our world's, else none.
  std::optional<PlanJson> state() {
    httplib::Client client("127.0.0.1", _port);
    client.set_connection_timeout(std::chrono::duration<double>(STATE_TIMEOUT));
    client.set_read_timeout(std::chrono::duration<double>(STATE_TIMEOUT));
    client.set_write_timeout(std::chrono::duration<double>(STATE_TIMEOUT));
    auto res = client.Get("/state");
    // No connection is the normal case while the game is still starting, so it is no error here;
    // settle() simply asks again.
    if (!res || res->status != 200) return std::nullopt;
    try {
      PlanJson s = util::loads(res->body);
      // Another program may have taken the port between our probe and the child's bind.
      if (!s.is_object() || !s.contains("world") || s["world"] != _world) return std::nullopt;
      return s;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // Ends the wait at once when the child is gone.
  void check_alive(const std::string& what) {
    if (const auto code = _child.wait(0.0))
      throw Failure(
          fmt::format("{} — the game exited with status {} (child log: {})", what, *code, path_text(_log)));
  }

  // Waits in two stages: up to `boot_timeout` for the first /state of our world, then up to
  // SETTLE_TIMEOUT for its chunks. Only the first stage fails on running out of time; after the
  // second the pictures are taken anyway. With settle_s at 5, a built count that last changed at
  // second 20 ends the wait at the first poll from second 25 on that shows nothing in flight.
  void settle(double settle_s, double boot_timeout) {
    const auto start = Clock::now();
    const std::string never =
        fmt::format("API never came up on port {} (child log: {})", _port, path_text(_log));
    std::optional<PlanJson> first;
    while (true) {
      // Asked before each try, so that a crash is reported with its exit status instead of as a
      // timeout much later.
      check_alive(fmt::format("API never came up on port {}", _port));
      first = state();
      if (first) break;
      // Checked after the try, so even a timeout of zero asks once.
      if (since(start) >= boot_timeout) throw Failure(never);
      pause_s(POLL_PAUSE);
    }
    // Without chunk counts there is nothing to watch, so a fixed wait stands in for them.
    if (!first->contains("chunks") || (*first)["chunks"].is_null()) {
      pause_s(NO_CHUNKS_WAIT);
      return;
    }
    const auto clock = Clock::now();
    // No real count equals -1, so the first count that arrives starts the quiet period afresh. A
    // missing "built" also reads as -1 and can never pass for settled.
    long long last_built = -1;
    auto last_change = Clock::now();
    while (since(clock) < SETTLE_TIMEOUT) {
      check_alive("the game ended while its chunks streamed");
      if (const auto s = state()) {
        const PlanJson& chunks = (*s)["chunks"];
        const auto number = [&](const char* key, long long missing) {
          return chunks.is_object() && chunks.contains(key) && chunks[key].is_number()
                     ? chunks[key].get<long long>()
                     : missing;
        };
        const long long built = number("built", -1), inflight = number("inflight", 0);
        // A change of the count restarts the quiet period; chunks in flight do not, they only hold
        // back the return until they are done.
        if (built != last_built) {
          last_built = built;
          last_change = Clock::now();
        } else if (inflight == 0 && built > 0 && since(last_change) >= settle_s) {
          // Nothing built yet is a game that has not begun streaming, not one that settled.
          return;
        }
      }
      pause_s(POLL_PAUSE);
    }
  }

  // The answer's JSON body whatever its code; throws when there is none.
  PlanJson screenshot(const PlanJson& body, const std::string& name) {
    // The HTTP code is not judged here: a refusal's JSON is returned like any other, so that run()
    // can quote it in its failure.
    httplib::Client client("127.0.0.1", _port);
    client.set_connection_timeout(std::chrono::duration<double>(STATE_TIMEOUT));
    client.set_read_timeout(std::chrono::duration<double>(SHOT_TIMEOUT));
    client.set_write_timeout(std::chrono::duration<double>(SHOT_TIMEOUT));
    auto res = client.Post("/screenshot", util::dumps(body), "application/json");
    if (!res) {
      // A dead child is the better explanation for a lost connection, so this throws first with
      // the exit status if the game is gone.
      check_alive(fmt::format("screenshot '{}' failed", name));
      throw Failure(fmt::format("screenshot '{}' failed: {}", name, httplib::to_string(res.error())));
    }
    try {
      return util::loads(res->body);
    } catch (const std::exception& e) {
      throw Failure(fmt::format("screenshot '{}' failed: {} (HTTP {})", name, e.what(), res->status));
    }
  }

  // Hard kill, so the game's exit save never runs.
  void kill() {
    // A game that outlives its kill must end the tour, or the next cluster would boot a second
    // game on the same save.
    if (!_child.kill(KILL_WAIT))
      throw Failure(
          fmt::format("the game (pid {}) did not end within {:g} s of its kill", _child.pid(), KILL_WAIT));
  }

  long pid() const { return _child.pid(); }

 private:
  util::Child _child;
  int _port;
  std::string _world;
  fs::path _log;
};

// Only a picture the game made in its own screencaps folder may be moved.
fs::path picture_source(const PlanJson& answer, const std::string& name) {
  // A missing or non-text path becomes empty and is refused below with the rest.
  const std::string text =
      answer.contains("path") && answer["path"].is_string() ? answer["path"].get<std::string>() : "";
  const fs::path p = fs::path(text);
  const std::string file = p.filename().string();
  std::error_code ec;
  // "api_" and ".png" take 8 characters, so the length test asks for at least one between them:
  // "api_1.png" passes and "api_.png" does not.
  const bool named_right = file.size() > 8 && file.starts_with("api_") && file.ends_with(".png") &&
                           util::is_plain_stem(file.substr(0, file.size() - 4));
  // Both folders are resolved before they are compared, so links and ".." are judged by where they
  // really lead. The picture must lie directly in the folder, not in one below it.
  const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
  std::error_code ec2;
  const fs::path caps = fs::weakly_canonical(SCREENCAPS, ec2);
  if (text.empty() || !named_right || ec || ec2 || folder != caps || !fs::is_regular_file(p, ec))
    throw Failure(
        fmt::format("screenshot '{}' failed: the game named no picture of its screencaps folder: {}", name,
                    util::dumps(answer.contains("path") ? answer["path"] : PlanJson())));
  return p;
}

void move_picture(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Replaces a picture of the same name, as the copy below does too, so repeating a tour refreshes
  // its pictures.
  fs::rename(from, to, ec);
  if (!ec) return;
  // Another file system: copy, then drop the original.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::remove(from, ec);
}

// Takes the world's own meta.json and replaces only its "player", flying at the middle of the
// cluster. Two vantages that look at (0, 0, 4) and (10, 20, 8) park it at (5, 10, 6). `cluster`
// must not be empty, since its size is the divisor.
PlanJson parked_meta(const std::string& kept, const std::vector<Vantage>& vantages,
                     const std::vector<std::size_t>& cluster) {
  PlanJson meta = util::loads(kept);
  if (!meta.is_object()) throw Failure("meta.json holds no object");
  double x = 0, y = 0, z = 0;
  for (std::size_t i : cluster) {
    const Vantage& v = vantages[i];
    const auto a = v.anchor();
    x += a[0];
    y += a[1];
    z += v.look_at ? (*v.look_at)[2] : v.pos[2];
  }
  const double n = double(cluster.size());
  meta["player"] = PlanJson{{"pos", {x / n, y / n, std::max(PARK_FLOOR, z / n)}},
                            {"heading", PARK_HEADING},
                            {"pitch", PARK_PITCH},
                            {"mode", "fly"}};
  return meta;
}

}  // namespace

// Where the picture looks, or where the camera stands when only a heading is given. Both
// clustering and parking go by this point, so cameras far apart that look at one spot share a
// boot.
std::array<double, 2> Vantage::anchor() const {
  if (look_at) return {(*look_at)[0], (*look_at)[1]};
  return {pos[0], pos[1]};
}

// The text becomes part of a file name, so nothing that could lead out of the picture folder is
// allowed. An empty text passes.
bool picture_stem_ok(const std::string& text) {
  if (text == "." || text == "..") return false;
  for (std::size_t i = 0; i < text.size();) {
    // Checked by code point, not by byte: the UTF-8 form of an ordinary letter can contain bytes
    // from 0x80 to 0x9f, which as characters would be controls. Text that does not decode is
    // refused.
    const auto c = util::utf8_next(text, i);
    // C0, DEL and C1 controls; ':' names a drive or a file's stream on Windows.
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f) || *c == '/' || *c == '\\' || *c == ':') return false;
  }
  return true;
}

std::array<long long, 2> parse_size(const PlanJson& size) {
  const std::string bad =
      "size must be two integers (\"1280x720\", \"1280,720\" or [w, h]), got " + util::dumps(size);
  // Whatever goes wrong inside, such as a fraction, a stray letter or a number too large for
  // stoll, comes out as the one message that shows the accepted forms.
  try {
    if (size.is_array()) {
      if (size.size() != 2) throw std::invalid_argument(bad);
      return {whole(size[0]), whole(size[1])};
    }
    if (size.is_string()) {
      std::string t = size.get<std::string>();
      for (char& c : t)
        if (c == 'X') c = 'x';
      std::size_t cut = t.find('x');
      if (cut == std::string::npos) cut = t.find(',');
      if (cut == std::string::npos) throw std::invalid_argument(bad);
      auto number = [&](const std::string& part) {
        std::size_t used = 0;
        const long long v = std::stoll(part, &used);
        // stoll skips leading blanks and stops quietly at the first character that is no digit.
        // These tests refuse both, so "1280,720" is read but "1280, 720" and "1280x720p" are not.
        if (used != part.size() || part.empty() || std::isspace(static_cast<unsigned char>(part[0])))
          throw std::invalid_argument(bad);
        return v;
      };
      return {number(t.substr(0, cut)), number(t.substr(cut + 1))};
    }
  } catch (const std::exception&) {
    throw std::invalid_argument(bad);
  }
  throw std::invalid_argument(bad);
}

// Reads a bare list, or an object with "vantages" and an optional "hour" for entries without their
// own. One bad entry throws for the whole file, so a tour never starts on part of it.
std::vector<Vantage> load_vantages(const fs::path& path) {
  const PlanJson doc = util::loads(util::read_text(path));
  const PlanJson* list = &doc;
  double default_hour = 10.5;
  if (doc.is_object()) {
    if (!doc.contains("vantages"))
      list = nullptr;
    else
      list = &doc["vantages"];
    if (given(doc, "hour")) default_hour = finite_number(doc["hour"], "the file's hour");
  }
  if (!list || !list->is_array() || list->empty())
    throw std::invalid_argument(R"(vantage file needs a non-empty list (or {"vantages": [...]}))");
  std::vector<Vantage> out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const PlanJson& o = (*list)[i];
    // A camera needs a direction, but may give both: look_at and hpr are then both kept and both
    // sent to the game.
    if (!o.is_object() || !given(o, "pos") || (!given(o, "look_at") && !given(o, "hpr")))
      throw std::invalid_argument(fmt::format("vantage {} needs pos and look_at (or hpr)", i));
    const std::string at = fmt::format("vantage {}", i);
    Vantage v;
    v.pos = triple(o["pos"], at + " pos");
    if (given(o, "look_at")) v.look_at = triple(o["look_at"], at + " look_at");
    if (given(o, "hpr")) v.hpr = triple(o["hpr"], at + " hpr");
    v.hour = given(o, "hour") ? finite_number(o["hour"], at + " hour") : default_hour;
    // The index serves as the name when none is given: "00", "01" and so on, counted from 0 like
    // the error messages.
    v.name = fmt::format("{:02d}", i);
    if (given(o, "name")) {
      if (!o["name"].is_string() || !picture_stem_ok(o["name"].get<std::string>()))
        throw std::invalid_argument(at + ": " + std::string(PICTURE_NAME_RULE));
      v.name = o["name"].get<std::string>();
    }
    if (given(o, "size")) v.size = parse_size(o["size"]);
    out.push_back(std::move(v));
  }
  return out;
}

// Returns groups of indices into `vantages`, one game boot each, with the hours ascending. Hours
// are rounded first, so 10.501 and 10.5 share a boot.
std::vector<std::vector<std::size_t>> _clusters(const std::vector<Vantage>& vantages) {
  std::map<double, std::vector<std::size_t>> by_hour;
  for (std::size_t i = 0; i < vantages.size(); ++i) by_hour[util::round_to(vantages[i].hour, 2)].push_back(i);
  std::vector<std::vector<std::size_t>> out;
  for (auto& [hour, left] : by_hour) {
    // The first vantage left is the centre, and those within CLUSTER_RADIUS of it join. With
    // anchors on a line at 0, 0.8 and 1.6 radii, the first two form a group and the third its own,
    // though it is near the second. The centre always joins itself, so `left` shrinks each round
    // and the loop ends.
    while (!left.empty()) {
      const auto first = vantages[left.front()].anchor();
      std::vector<std::size_t> cluster, rest;
      for (std::size_t i : left) {
        const auto a = vantages[i].anchor();
        (std::hypot(a[0] - first[0], a[1] - first[1]) <= CLUSTER_RADIUS || cluster.empty() ? cluster : rest)
            .push_back(i);
      }
      out.push_back(std::move(cluster));
      left = std::move(rest);
    }
  }
  return out;
}

std::string picture_name(const std::string& tag, const std::string& name, double hour) {
  char text[64];
  // Four characters wide with the point, zero-filled: hour 7 gives "07.0" and 10.5 gives "10.5",
  // so names that differ only in the hour sort by time of day.
  std::snprintf(text, sizeof text, "%04.1f", util::round_to(hour, 1));
  return fmt::format("{}_{}_h{}.png", tag, name, text);
}

std::string hour_arg(double hour) { return util::float_repr(hour); }

// An empty result means the tour may go on; otherwise it is the finished answer to hand back. A
// meta.json that cannot be examined counts as missing.
std::optional<PlanJson> refuse_unsaved(const std::string& world) {
  std::error_code ec;
  if (fs::is_regular_file(save_dir(world) / "meta.json", ec)) return std::nullopt;
  return PlanJson{{"status", "rejected"},
                  {"violations",
                   {fmt::format("world '{}' has no meta.json — shoot photographs an EXISTING world "
                                "(prepare/apply something first, with --seed)",
                                world)}}};
}

// The caller must hold the world's lock. Bad input throws before the save's meta.json is parked; a
// failure during the tour is returned as an "error" answer with the pictures made so far.
PlanJson run(const std::string& world, const fs::path& vantages_path, const std::string& size,
             const fs::path& out_dir, const std::string& tag, double settle, const TourSetup& setup) {
  const fs::path dir = save_dir(world);
  const fs::path meta_path = dir / "meta.json";
  const fs::path log = dir / "shoot_child.log";
  if (auto refused = refuse_unsaved(world)) return *refused;
  std::error_code ec;

  const std::vector<Vantage> vantages = load_vantages(vantages_path);
  const auto run_size = parse_size(size);
  const std::string prefix = tag.empty() ? world : tag;
  if (!picture_stem_ok(prefix)) throw std::invalid_argument("tag: " + std::string(PICTURE_NAME_RULE));
  if (!std::isfinite(settle)) throw std::invalid_argument("settle must be a finite number of seconds");
  // A relative folder is taken from USER_DIR or ROOT, not from the directory the command was
  // started in.
  const fs::path pictures = out_dir.is_absolute() ? out_dir : (FROZEN ? USER_DIR : ROOT) / out_dir;
  fs::create_directories(pictures);
  const fs::path program = game_program(setup);

  // A tour killed before it could put meta.json back left its copy: the lock is ours, so that
  // tour is gone, and its bytes are the world's.
  restore_tour_meta(dir);
  // Read only after the restore above, or the parked player of a tour that was killed would be
  // kept as the world's own.
  const std::string kept = util::read_text(meta_path);
  // Kept in the save folder, flushed, before the player is parked: a tour killed with SIGKILL
  // cannot put meta.json back itself, and whoever takes the lock next does it from this copy.
  util::atomic_write(dir / TOUR_META_COPY, kept);
  PlanJson shots = PlanJson::array();
  int boots = 0;
  std::optional<std::string> failure;
  {
    // Lives until meta.json is back, so a stop signal at any moment of the tour still finds the
    // handlers in place.
    StopGuard guard(meta_path, kept);
    try {
      for (const auto& cluster : _clusters(vantages)) {
        // The hour the cluster was grouped by, rounded the same way; each picture's name still
        // uses its own vantage's hour.
        const double hour = util::round_to(vantages[cluster.front()].hour, 2);
        // Built from `kept` each time, so nothing from the previous cluster's boot carries over.
        util::atomic_write(meta_path, util::dumps(parked_meta(kept, vantages, cluster), 1), false);
        const int port = free_port();
        ++boots;
        util::cap_file(log, CHILD_LOG_MAX_BYTES);
        {
          // Written and closed before the spawn, so the heading stands above this child's output
          // in the log.
          std::ofstream(log, std::ios::app | std::ios::binary)
              << fmt::format("\n--- boot {}: hour {}, {} vantage(s), port {} ---\n", boots, hour_arg(hour),
                             cluster.size(), port);
        }
        util::SpawnOptions options;
        options.out = util::ChildStream::append_to(log);
        options.err = util::ChildStream::append_to(log);
        options.cwd = ROOT;
        options.no_window = true;
        options.die_with_parent = true;
        // Out of the terminal's reach: a Ctrl+C meant for the tour would make the game save.
        options.own_group = true;
        options.env = {{"QORVALE_LOCK_INHERIT", std::to_string(own_pid())}, {"QORVALE_CHILD_CONSOLE", "1"}};
        std::string why;
        auto child = util::Child::spawn({program.string(), "--world", world, "--api-port",
                                         std::to_string(port), "--hour", hour_arg(hour), "--offscreen"},
                                        options, &why);
        if (!child) throw Failure(fmt::format("could not start the game: {}", why));
        // Told before the long waits begin, so a stop signal during them ends the game as well.
        guard.child(child->pid());
        Boot boot(std::move(*child), port, world, log);
        try {
          boot.settle(settle, setup.boot_timeout);
          for (std::size_t i : cluster) {
            const Vantage& v = vantages[i];
            PlanJson body{{"pos", v.pos}};
            if (v.look_at) body["look_at"] = *v.look_at;
            if (v.hpr) body["hpr"] = *v.hpr;
            const auto wh = v.size ? *v.size : run_size;
            body["size"] = {wh[0], wh[1]};
            const PlanJson answer = boot.screenshot(body, v.name);
            // The answer's own "status" decides, not the HTTP code.
            if (!answer.is_object() || !answer.contains("status") || answer["status"] != "ok")
              throw Failure(fmt::format("screenshot '{}' failed: {}", v.name, util::dumps(answer)));
            const fs::path target = pictures / picture_name(prefix, v.name, v.hour);
            // Moved as soon as it is taken, and listed only after the move, so `shots` names only
            // pictures that reached their folder even if a later one fails.
            move_picture(picture_source(answer, v.name), target);
            shots.push_back(path_text(target));
          }
        } catch (...) {
          // The child is killed before the exception goes on, because the handler outside leads
          // straight to putting meta.json back, and a live game could write over it.
          try {
            boot.kill();
          } catch (const std::exception&) {
            // The first failure is the one reported.
          }
          guard.child(0);
          throw;
        }
        boot.kill();
        guard.child(0);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Runs after success and failure alike, and writes the exact bytes read at the start, not JSON
    // that was parsed and printed again. The copy is removed only afterwards, so if this write
    // throws, the copy is still there for the next tour.
    util::atomic_write(meta_path, kept);
    fs::remove(dir / TOUR_META_COPY, ec);
    util::flush_folder(dir);
  }
  if (failure)
    return PlanJson{
        {"status", "error"}, {"violations", {*failure}}, {"shots", shots}, {"child_log", path_text(log)}};
  return PlanJson{{"status", "ok"},
                  {"shots", shots},
                  {"boots", boots},
                  {"note", "save untouched: hard-kill exit (no exit-save) + meta.json byte-restored"},
                  {"child_log", path_text(log)}};
}

}  // namespace qorvale::phototour
