#include "game/buildapi/apiserver.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "game/buildapi/buildapi.h"
#include "game/buildapi/verbs.h"
#include "game/world/bounds.h"
#include "game/world/config.h"
#include "game/world/config_api.h"
#include "game/world/world.h"
#include "util/base64.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/localtime.h"
#include "util/throw_trace.h"
#include "util/utf8.h"

namespace qorvale {

namespace {

using Query = std::map<std::string, std::string>;

const std::vector<std::string>& route_names() {
  static const std::vector<std::string> names{"/build",  "/datasheet", "/find-site",  "/jobs",
                                              "/plan",   "/prepare",   "/screenshot", "/state",
                                              "/survey", "/undo",      "/vantages"};
  return names;
}

// Routes that change the world or the screencaps folder: a web page must not be able to send
// them, and no page can send a JSON POST cross-site without a preflight nobody answers.
bool needs_json_post(std::string_view path) {
  return path == "/build" || path == "/prepare" || path == "/undo" || path == "/screenshot";
}

PlanJson error_result(std::string_view message) {
  return PlanJson{{"status", "error"}, {"violations", PlanJson::array({std::string(message)})}};
}

PlanJson stopping_result() { return error_result("server stopping"); }

// The snapshot queue is full: answered 503 rather than queued behind the others.
struct ServerBusy {};

// A failure's text in a 500 answer and its log line, and the frames of its trace.
constexpr std::size_t FAILURE_CHARS = 1000;
constexpr std::size_t TRACE_FRAMES = 16;
// The largest body a route answered on the serving thread may bring: reading it costs that
// thread next to nothing.
constexpr std::size_t QUICK_BODY_BYTES = 4096;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(std::string_view s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(" \t") - a + 1));
}

// application/json, bare or with "charset=utf-8", given once.
bool is_json_type(const http::Request& req) {
  const auto given = req.header_values("Content-Type");
  if (given.size() != 1) return false;
  const std::string header(given[0]);
  const auto semi = header.find(';');
  if (lower(trim(header.substr(0, semi))) != "application/json") return false;
  if (semi == std::string::npos) return true;
  std::string params = lower(trim(header.substr(semi + 1)));
  params.erase(std::remove(params.begin(), params.end(), ' '), params.end());
  return params.empty() || params == "charset=utf-8" || params == "charset=\"utf-8\"";
}

// Request text in a log line stays on its line: a control character is written as an escape.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      out += fmt::format("\\x{:02x}", u);
    else
      out += c;
  }
  return out;
}

std::string type_name(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  return out;
}

double finite_number(const PlanJson& v, const char* what) {
  if (!v.is_number()) throw std::invalid_argument(fmt::format("{} must hold numbers", what));
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw std::invalid_argument(fmt::format("{} must hold finite numbers", what));
  return d;
}

std::array<double, 3> triple(const PlanJson& v, const char* what) {
  if (!v.is_array() || v.size() != 3) throw std::invalid_argument(fmt::format("{} must be [x, y, z]", what));
  return {finite_number(v[0], what), finite_number(v[1], what), finite_number(v[2], what)};
}

// "HHMMSS" of the local time of day.
std::string time_of_day() { return util::local_time_text("%H%M%S"); }

// Makes a result fit to be answered: request text is echoed in messages and reports and need
// not be UTF-8 (its bad bytes read U+FFFD), and a number that is not finite has no JSON form.
void make_answerable(PlanJson& v) {
  if (v.is_string()) {
    auto& text = v.get_ref<std::string&>();
    text = util::utf8_lossy(text);
  } else if (v.is_number_float()) {
    if (!std::isfinite(v.get<double>())) v = nullptr;
  } else if (v.is_array()) {
    for (auto& item : v) make_answerable(item);
  } else if (v.is_object()) {
    bool keys_fit = true;
    for (auto it = v.begin(); it != v.end(); ++it)
      keys_fit = keys_fit && util::utf8_lossy(it.key()) == it.key();
    if (keys_fit) {
      for (auto it = v.begin(); it != v.end(); ++it) make_answerable(it.value());
      return;
    }
    PlanJson fitted = PlanJson::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      PlanJson item = std::move(it.value());
      make_answerable(item);
      fitted[util::utf8_lossy(it.key())] = std::move(item);
    }
    v = std::move(fitted);
  }
}

http::Answer answer(int code, PlanJson result) {
  try {
    make_answerable(result);
    return {code, util::dumps(result, 1)};
  } catch (...) {
    return {500, util::dumps(
                     PlanJson{{"status", "error"}, {"violations", {"the answer could not be written"}}}, 1)};
  }
}

// One guard header's value, lower-cased: absent, or foreign when it is given more than once,
// empty or with a control character in it, since no browser sends it so and a check of one
// copy could pass what another copy says.
enum class Guard { absent, given, foreign };
Guard guard_header(const http::Request& req, std::string_view name, std::string& value) {
  const auto values = req.header_values(name);
  if (values.empty()) return Guard::absent;
  if (values.size() > 1 || values[0].empty()) return Guard::foreign;
  for (const char c : values[0])
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Guard::foreign;
  value = lower(std::string(values[0]));
  return Guard::given;
}

}  // namespace

// The screenshot queue's types: ApiServer::Impl, which the header declares, holds them, so
// they cannot live in the anonymous namespace.
namespace apiserver_detail {

// A one-shot hand-off between one request thread and the pump.
struct Box {
  std::mutex m;
  std::condition_variable cv;
  std::optional<PlanJson> result;

  void set(PlanJson r) {
    {
      std::lock_guard lock(m);
      if (result) return;
      result = std::move(r);
    }
    cv.notify_all();
  }
};

// A screenshot request as the request thread checked it.
struct ShotRequest {
  SnapshotShot shot;  // `file` is chosen by the pump
  bool return_png = false;
};

}  // namespace apiserver_detail

PlanJson vantages_for(const std::array<double, 3>& m, const std::array<double, 3>& s) {
  const double cx = m[0] + s[0] / 2.0, cy = m[1] + s[1] / 2.0, cz = m[2] + s[2] / 2.0;
  const double diag = std::max(6.0, std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]));
  const double d = 1.5 * diag * 0.7071;
  const double top = m[2] + s[2];
  const double ceiling = WORLD_H - 2.0;
  PlanJson out = PlanJson::array();
  const PlanJson look = PlanJson::array({cx, cy, cz});
  for (const auto& [ex, ey] : {std::pair{1, 1}, std::pair{-1, 1}, std::pair{-1, -1}, std::pair{1, -1}})
    out.push_back(
        {{"pos", {cx + ex * d, cy + ey * d, std::min(ceiling, top + 0.35 * diag)}}, {"look_at", look}});
  out.push_back({{"pos", {cx, cy - 0.5 * diag, std::min(ceiling, top + 1.2 * diag)}}, {"look_at", look}});
  return out;
}

std::array<double, 3> look_hpr(const std::array<double, 3>& pos, const std::array<double, 3>& target) {
  const double dx = target[0] - pos[0], dy = target[1] - pos[1], dz = target[2] - pos[2];
  const double deg = 180.0 / M_PI;
  // A point straight below or above has no horizontal direction: heading 0 then.
  const double heading = dx == 0.0 && dy == 0.0 ? 0.0 : std::atan2(-dx, dy) * deg;
  return {heading, std::atan2(dz, std::hypot(dx, dy)) * deg, 0.0};
}

struct ApiServer::Impl {
  using Box = apiserver_detail::Box;
  using ShotRequest = apiserver_detail::ShotRequest;

  explicit Impl(ApiPeers p) : peers(std::move(p)), api(*peers.world) {}

  ApiPeers peers;
  BuildAPI api;

  // The busy lock: plan, build, prepare and undo run one at a time. A waiter gives up when the
  // server stops, so `stop` never waits behind a queue of builds.
  std::mutex _busy;
  std::condition_variable _busy_cv;
  bool _busy_held = false;
  std::atomic<int> _busy_waiting{0};
  std::function<void(std::string_view)> _busy_hook;

  std::mutex _q_lock;
  std::set<ChunkKey> _remesh, _relight;
  std::vector<BannerOp> _banners;

  mutable std::mutex _shot_lock;
  std::deque<std::pair<ShotRequest, std::shared_ptr<Box>>> _shots;
  int _shot_i = 0;
  std::chrono::milliseconds _shot_timeout = SNAPSHOT_TIMEOUT;

  // What `/state` reads from the main thread, posted by the constructor and each pump, and
  // the answer made of it, made again only after a pump has posted something new.
  mutable std::mutex _state_lock;
  PlanJson _live = PlanJson::object();
  PlanJson _stats = PlanJson::object();
  std::uint64_t _state_version = 1, _answered_version = 0;
  http::Answer _state_answer;

  std::atomic<bool> _stopping{false};
  std::mutex _stop_lock;
  bool _stopped = false;

  // The port and the two names a local caller addresses it by, set before any request is read.
  int port = 0;
  std::string _here, _local;
  std::array<std::string, 2> _origins;
  // Last, so that it goes first: its threads call into everything above.
  std::unique_ptr<http::Server> httpd;

  // --- busy lock ---
  static_assert(1 + API_MAX_BUSY_WAITERS + MAX_QUEUED_SHOTS < API_WORKERS,
                "a request thread must be left for the routes that never wait");
  class Busy {
   public:
    explicit Busy(Impl& s, std::string_view route) : _s(s) {
      std::unique_lock lock(s._busy);
      if (s._busy_held && s._busy_waiting.load() >= API_MAX_BUSY_WAITERS) throw ServerBusy{};
      ++s._busy_waiting;
      s._busy_cv.wait(lock, [&] { return !s._busy_held || s._stopping.load(); });
      --s._busy_waiting;
      if (s._stopping.load()) return;
      s._busy_held = true;
      _held = true;
      lock.unlock();
      if (s._busy_hook) s._busy_hook(route);
    }
    ~Busy() {
      if (!_held) return;
      {
        std::lock_guard lock(_s._busy);
        _s._busy_held = false;
      }
      _s._busy_cv.notify_all();
    }
    explicit operator bool() const { return _held; }

   private:
    Impl& _s;
    bool _held = false;
  };

  // --- arguments ---
  static std::optional<std::string> query_value(const Query& q, const std::string& key) {
    const auto it = q.find(key);
    if (it == q.end()) return std::nullopt;
    return it->second;
  }
  static const PlanJson* body_value(const PlanJson* body, const char* key) {
    if (!body) return nullptr;
    if (!body->is_object()) throw std::invalid_argument("the request body must be a JSON object");
    const auto it = body->find(key);
    return it == body->end() ? nullptr : &*it;
  }
  // Body first, then the query, then the default; always an integer.
  static std::optional<std::int64_t> arg_int(const Query& q, const PlanJson* body, const char* key,
                                             std::optional<std::int64_t> fallback) {
    if (const PlanJson* v = body_value(body, key)) return plan_int(*v, key);
    if (const auto text = query_value(q, key)) return plan_int(PlanJson(*text), key);
    return fallback;
  }
  static std::int64_t need_int(const Query& q, const PlanJson* body, const char* key, std::int64_t fallback) {
    return *arg_int(q, body, key, fallback);
  }
  static const PlanJson& need_body(const PlanJson* body) {
    if (!body) throw std::invalid_argument("this route needs a JSON body");
    if (!body->is_object()) throw std::invalid_argument("the request body must be a JSON object");
    return *body;
  }

  // --- follow-ups, queued after the busy lock is released ---
  static std::set<ChunkKey> keys_of(const PlanJson& report, const char* key) {
    std::set<ChunkKey> out;
    const auto it = report.find(key);
    if (it == report.end() || !it->is_array()) return out;
    for (const auto& k : *it)
      if (k.is_array() && k.size() == 2)
        out.insert({static_cast<int>(k[0].get<std::int64_t>()), static_cast<int>(k[1].get<std::int64_t>())});
    return out;
  }
  static std::vector<std::array<int, 3>> cells_of(const PlanJson& report, const char* key) {
    std::vector<std::array<int, 3>> out;
    const auto it = report.find(key);
    if (it == report.end() || !it->is_array()) return out;
    for (const auto& c : *it)
      if (c.is_array() && c.size() == 3)
        out.push_back({static_cast<int>(c[0].get<std::int64_t>()), static_cast<int>(c[1].get<std::int64_t>()),
                       static_cast<int>(c[2].get<std::int64_t>())});
    return out;
  }
  void queue_follow_ups(const PlanJson& report) {
    std::lock_guard lock(_q_lock);
    const auto remesh = keys_of(report, "remesh");
    _remesh.insert(remesh.begin(), remesh.end());
    auto relight = keys_of(report, "chunks_modified");
    if (relight.empty()) relight = keys_of(report, "chunks_restored");
    _relight.insert(relight.begin(), relight.end());
    for (const auto& cell : cells_of(report, "banners_removed")) _banners.push_back({false, cell});
    for (const auto& cell : cells_of(report, "banners_added")) _banners.push_back({true, cell});
  }
  static bool is_ok(const PlanJson& report) {
    const auto it = report.find("status");
    return it != report.end() && *it == "ok";
  }

  // --- routes ---
  PlanJson ep_state(const Query&, const PlanJson*) {
    PlanJson live, stats;
    {
      std::lock_guard lock(_state_lock);
      live = _live;
      stats = _stats;
    }
    auto field = [&](const char* key) { return live.contains(key) ? live[key] : PlanJson(); };
    return PlanJson{
        {"status", "ok"},
        {"game", "Brindlefray"},
        {"world", api.world.name},
        {"seed", api.world.seed()},
        {"player", field("player")},
        {"spawn", field("spawn")},
        {"home", field("home")},
        {"hour", field("hour")},
        {"day", field("day")},
        {"envelope",
         {{"world_height", WORLD_H}, {"sea_level", SEA_LEVEL}, {"buildable_z", {1, WORLD_H - 1}}}},
        {"chunks", stats},
        {"guide", API_GUIDE}};
  }

  // The answer to `/state`, the same for every request between two pumps that post a change.
  http::Answer state_answer() {
    std::uint64_t version;
    {
      std::lock_guard lock(_state_lock);
      if (_answered_version == _state_version) return _state_answer;
      version = _state_version;
    }
    http::Answer made = answer(200, ep_state({}, nullptr));
    std::lock_guard lock(_state_lock);
    // A pump that posted meanwhile made this one stale already: it is answered, not kept.
    if (version == _state_version) {
      _state_answer = made;
      _answered_version = version;
    }
    return made;
  }

  PlanJson ep_datasheet(const Query&, const PlanJson*) {
    return verbs::datasheet(peers.tiles ? peers.tiles : atlas_tile_source());
  }

  PlanJson ep_survey(const Query& q, const PlanJson* body) {
    std::optional<std::int64_t> datum = arg_int(q, body, "datum", std::nullopt);
    if (const PlanJson* d = body_value(body, "datum"); d && d->is_null()) datum.reset();
    PlanJson r = verbs::survey(api.world, need_int(q, body, "x", 0), need_int(q, body, "y", 0),
                               need_int(q, body, "w", 32), need_int(q, body, "h", 32), datum);
    if (!r.contains("status")) r["status"] = "ok";
    return r;
  }

  PlanJson ep_find_site(const Query& q, const PlanJson* body) {
    std::int64_t nx = 0, ny = 0;
    const PlanJson* near = body_value(body, "near");
    if (near && !(near->is_null() || (near->is_array() && near->empty()))) {
      if (!near->is_array() || near->size() != 2) throw std::invalid_argument("near must be [x, y]");
      nx = plan_int((*near)[0], "near");
      ny = plan_int((*near)[1], "near");
    } else {
      if (const auto v = query_value(q, "nx")) nx = plan_int(PlanJson(*v), "nx");
      if (const auto v = query_value(q, "ny")) ny = plan_int(PlanJson(*v), "ny");
    }
    PlanJson r = verbs::find_site(api.world, need_int(q, body, "w", 16), need_int(q, body, "h", 16), nx, ny,
                                  need_int(q, body, "radius", 192));
    if (!r.contains("status")) r["status"] = "ok";
    return r;
  }

  PlanJson ep_plan(const Query&, const PlanJson* body) {
    const PlanJson& plan = need_body(body);
    Busy busy(*this, "/plan");
    if (!busy) return stopping_result();
    return verbs::dry_run(api, plan);
  }

  PlanJson ep_build(const Query&, const PlanJson* body) {
    const PlanJson& plan = need_body(body);
    PlanJson report;
    {
      Busy busy(*this, "/build");
      if (!busy) return stopping_result();
      report = verbs::apply(api, plan);
    }
    if (report.value("applied", false) == true) queue_follow_ups(report);
    return report;
  }

  PlanJson ep_prepare(const Query&, const PlanJson* body) {
    const PlanJson& b = need_body(body);
    auto required = [&](const char* key) {
      const auto it = b.find(key);
      if (it == b.end()) throw std::invalid_argument(fmt::format("prepare needs '{}'", key));
      return plan_int(*it, key);
    };
    const std::int64_t x = required("x"), y = required("y"), w = required("w"), h = required("h");
    std::optional<std::int64_t> z;
    if (const auto it = b.find("z"); it != b.end() && !it->is_null()) z = plan_int(*it, "z");
    auto text = [&](const char* key, const char* fallback) {
      const auto it = b.find(key);
      if (it == b.end()) return std::string(fallback);
      if (!it->is_string()) throw std::invalid_argument(fmt::format("'{}' must be text", key));
      return it->get<std::string>();
    };
    const std::string edge = text("edge", "skirt"), water = text("water", "refuse");
    PlanJson report;
    {
      Busy busy(*this, "/prepare");
      if (!busy) return stopping_result();
      report = verbs::prepare(api, x, y, w, h, z, edge, water);
    }
    if (is_ok(report)) queue_follow_ups(report);
    return report;
  }

  PlanJson ep_undo(const Query& q, const PlanJson* body) {
    std::string job;
    if (const PlanJson* v = body_value(body, "job"); v && !v->is_null()) {
      if (!v->is_string()) throw std::invalid_argument("'job' must be text");
      job = v->get<std::string>();
    }
    if (job.empty()) job = query_value(q, "job").value_or("");
    if (job.empty()) return verbs::rejected("need job id");
    PlanJson report;
    {
      Busy busy(*this, "/undo");
      if (!busy) return stopping_result();
      report = verbs::undo(api, job);
    }
    if (is_ok(report)) queue_follow_ups(report);
    return report;
  }

  PlanJson ep_jobs(const Query&, const PlanJson*) {
    PlanJson listed = verbs::jobs(api);
    if (listed.contains("status")) return listed;
    return PlanJson{{"status", "ok"}, {"jobs", listed["jobs"]}};
  }

  PlanJson ep_vantages(const Query&, const PlanJson* body) {
    const PlanJson* min = body_value(body, "min");
    const PlanJson* size = body_value(body, "size");
    if (!min || !size) return verbs::rejected("need min=[x,y,z], size=[sx,sy,sz] (the dry-run world_bbox)");
    std::array<double, 3> m{}, s{};
    try {
      m = triple(*min, "min");
      s = triple(*size, "size");
    } catch (const std::invalid_argument& e) {
      return verbs::rejected(e.what());
    }
    if (s[0] < 0.0 || s[1] < 0.0 || s[2] < 0.0) return verbs::rejected("size must hold sizes of 0 or more");
    // A box inside the world has finite poses.
    if (const auto fault = position_fault("min", m[0], m[1], m[2])) return verbs::rejected(*fault);
    if (const auto fault = position_fault("min + size", m[0] + s[0], m[1] + s[1], m[2] + s[2]))
      return verbs::rejected(*fault);
    return PlanJson{{"status", "ok"}, {"vantages", vantages_for(m, s)}};
  }

  // Checked here so that a bad request is refused at once instead of after a frame.
  static ShotRequest shot_request(const PlanJson& b) {
    ShotRequest r;
    r.shot.pos = triple(b["pos"], "pos");
    if (b.contains("hpr") && !b["hpr"].is_null())
      r.shot.hpr = triple(b["hpr"], "hpr");
    else
      r.shot.hpr = look_hpr(r.shot.pos, triple(b["look_at"], "look_at"));
    if (const auto it = b.find("size"); it != b.end() && !it->is_null()) {
      if (!it->is_array() || it->size() != 2) throw std::invalid_argument("size must be [w, h]");
      for (int i = 0; i < 2; ++i) {
        const std::int64_t side = plan_int((*it)[i], "size");
        if (side > MAX_SHOT_SIDE)
          throw std::invalid_argument(fmt::format("size must be at most {} pixels a side", MAX_SHOT_SIDE));
        if (side < 1) throw std::invalid_argument("size must be at least 1 pixel a side");
        // The renderer draws no smaller side; the answer says what was drawn.
        r.shot.size[i] = static_cast<int>(std::max(side, MIN_SHOT_SIDE));
      }
    }
    if (const auto it = b.find("return_png"); it != b.end()) {
      const PlanJson& v = *it;
      r.return_png = v.is_boolean()      ? v.get<bool>()
                     : v.is_number()     ? v.get<double>() != 0.0
                     : v.is_string()     ? !v.get_ref<const std::string&>().empty()
                     : v.is_structured() ? !v.empty()
                                         : false;
    }
    return r;
  }

  PlanJson ep_screenshot(const Query&, const PlanJson* body) {
    const PlanJson& b = need_body(body);
    auto given = [&](const char* key) { return b.contains(key) && !b[key].is_null(); };
    if (!given("pos") || (!given("look_at") && !given("hpr")))
      return verbs::rejected("need pos=[x,y,z] and look_at=[x,y,z] (or hpr)");
    ShotRequest request;
    try {
      request = shot_request(b);
    } catch (const std::invalid_argument& e) {
      // The answer a rendering that fails on them gets, without a frame's wait for it.
      return error_result(e.what());
    }
    auto box = std::make_shared<Box>();
    std::chrono::milliseconds timeout;
    {
      std::lock_guard lock(_shot_lock);
      if (_stopping.load()) return stopping_result();
      if (_shots.size() >= MAX_QUEUED_SHOTS) throw ServerBusy{};
      _shots.emplace_back(std::move(request), box);
      timeout = _shot_timeout;
    }
    std::unique_lock lock(box->m);
    if (!box->cv.wait_for(lock, timeout, [&] { return box->result.has_value(); }))
      return error_result("snapshot timed out — is the game rendering?");
    return *box->result;
  }

  using Handler = PlanJson (Impl::*)(const Query&, const PlanJson*);
  static const std::map<std::string, Handler>& routes() {
    static const std::map<std::string, Handler> table{{"/state", &Impl::ep_state},
                                                      {"/datasheet", &Impl::ep_datasheet},
                                                      {"/survey", &Impl::ep_survey},
                                                      {"/find-site", &Impl::ep_find_site},
                                                      {"/plan", &Impl::ep_plan},
                                                      {"/build", &Impl::ep_build},
                                                      {"/prepare", &Impl::ep_prepare},
                                                      {"/undo", &Impl::ep_undo},
                                                      {"/jobs", &Impl::ep_jobs},
                                                      {"/vantages", &Impl::ep_vantages},
                                                      {"/screenshot", &Impl::ep_screenshot}};
    return table;
  }

  // --- the wire ---
  // Refuses what a web page in the player's browser could send: a foreign Host (DNS
  // rebinding), a foreign Origin, or a cross-site fetch.
  // An absolute-form target names its server as Host does, and both are held to it.
  std::optional<std::string> foreign_request(const http::Request& req) const {
    const std::string& here = _here;
    const std::string& local = _local;
    std::string value;
    if (const Guard g = guard_header(req, "Host", value);
        g == Guard::foreign || (g == Guard::given && value != here && value != local) ||
        (!req.authority.empty() && req.authority != here && req.authority != local))
      return "requests must be addressed to " + here;
    if (const Guard g = guard_header(req, "Origin", value);
        g == Guard::foreign || (g == Guard::given && value != _origins[0] && value != _origins[1]))
      return "cross-origin requests are refused";
    if (const Guard g = guard_header(req, "Sec-Fetch-Site", value);
        g == Guard::foreign || (g == Guard::given && value != "same-origin" && value != "none"))
      return "cross-site requests are refused";
    return std::nullopt;
  }

  // On the serving thread, before the body is read.
  std::optional<http::Answer> screen(const http::Request& req) const {
    if (const auto why = foreign_request(req)) return answer(403, verbs::rejected(*why));
    if (_stopping.load()) return answer(503, stopping_result());
    if (needs_json_post(req.path)) {
      const std::string path = util::utf8_lossy(req.path);
      if (req.method != "POST") return answer(405, verbs::rejected(path + " needs POST with a JSON body"));
      if (!is_json_type(req))
        return answer(415, verbs::rejected(path + " needs Content-Type: application/json"));
    }
    return std::nullopt;
  }

  static http::Answer refuse(const http::Refusal& r) {
    return answer(r.code, r.bad_body ? verbs::rejected(r.message) : error_result(r.message));
  }

  static Query query_of(const http::Request& req) {
    Query q;
    // Equal names come in arrival order: the first non-empty value counts.
    for (const auto& [name, value] : req.query)
      if (!value.empty()) q.emplace(name, value);
    return q;
  }

  http::Answer route(const http::Request& req) {
    std::optional<PlanJson> body;
    if (req.method == "POST") {
      if (req.body.empty()) {
        body = PlanJson::object();
      } else {
        try {
          body = util::loads(req.body);
        } catch (const std::exception& e) {
          return answer(400, verbs::rejected(std::string("bad body: ") + e.what()));
        }
        if (!body->is_object())
          return answer(400, verbs::rejected("bad body: the request body must be a JSON object"));
      }
    }
    const auto found = routes().find(req.path);
    if (found == routes().end()) {
      std::string list;
      for (const auto& name : route_names()) list += (list.empty() ? "'" : ", '") + name + "'";
      return answer(404,
                    verbs::rejected(fmt::format("no route {}; routes: [{}]", util::echo(req.path), list)));
    }
    if (req.path == "/state") return state_answer();
    try {
      PlanJson result = (this->*found->second)(query_of(req), body ? &*body : nullptr);
      const auto status = result.find("status");
      const int code = status == result.end() || *status == "ok" ? 200 : 400;
      return answer(code, std::move(result));
    } catch (const ServerBusy&) {
      return answer(503, error_result("server busy"));
    } catch (const PlanError& e) {
      return answer(400, verbs::rejected(e.what()));
    }
  }

  // On a request thread: every failure is an answer, none ends the game. A failure that no
  // route foresaw is logged with the trace of where it was thrown; what it quotes is bounded.
  http::Answer serve(const http::Request& req) {
    const util::ThrowSites sites;
    try {
      return route(req);
    } catch (const std::exception& e) {
      const std::string failure = util::echo(fmt::format("{}: {}", type_name(e), e.what()), FAILURE_CHARS);
      std::string log =
          one_line(fmt::format("[apiserver] {} {} failed: {}", req.method, util::echo(req.path), failure));
      for (const std::string& frame : util::ThrowSites::trace_of(e, TRACE_FRAMES))
        log += "\n[apiserver]   " + one_line(frame);
      util::say(log);
      return answer(500, error_result(failure));
    } catch (...) {
      return answer(500, error_result("the request failed"));
    }
  }

  // The routes answered on the serving thread itself: they read only what the pump posted or
  // what the request holds, so a hand-off to a worker and back would cost more than they do.
  std::optional<http::Answer> quick(const http::Request& req) {
    if (req.body.size() > QUICK_BODY_BYTES) return std::nullopt;
    if (req.path == "/state" || req.path == "/vantages" || !routes().contains(req.path)) return serve(req);
    return std::nullopt;
  }

  http::Hooks hooks() {
    http::Hooks h;
    h.bind_thread = [this](const std::string& name) {
      if (peers.bind_thread) peers.bind_thread(name);
    };
    h.loop_name = "qorvale_api";
    h.worker_name = "api_request";
    h.bound = [this](int bound_port) {
      port = bound_port;
      _here = fmt::format("127.0.0.1:{}", port);
      _local = fmt::format("localhost:{}", port);
      _origins = {"http://" + _here, "http://" + _local};
    };
    h.screen = [this](const http::Request& req) { return screen(req); };
    h.quick = [this](const http::Request& req) { return quick(req); };
    h.handle = [this](const http::Request& req) { return serve(req); };
    h.refuse = &Impl::refuse;
    if (DEBUG)
      h.answered = [](const std::string& line, int code) {
        util::say(fmt::format("[apiserver] \"{}\" {} -", line, code));
      };
    return h;
  }

  // --- main thread ---
  std::string next_shot_name() {
    ++_shot_i;
    return fmt::format("api_{}_{:03d}.png", time_of_day(), _shot_i);
  }

  PlanJson _snapshot(ShotRequest request) {
    if (!peers.render_snapshot) throw std::runtime_error("this game renders no snapshots");
    std::filesystem::create_directories(peers.screencaps);
    request.shot.file = peers.screencaps / next_shot_name();
    peers.render_snapshot(request.shot);
    PlanJson result{{"status", "ok"},
                    {"path", util::path_text(request.shot.file)},
                    {"size", {request.shot.size[0], request.shot.size[1]}},
                    {"hpr", {request.shot.hpr[0], request.shot.hpr[1], request.shot.hpr[2]}}};
    if (request.return_png) result["png_base64"] = util::base64_encode(util::read_file(request.shot.file));
    return result;
  }

  // Posts what `/state` reads of the game: the live state, and with the pump the chunk
  // statistics too. Only a change makes the next `/state` answer anew.
  void post_state(std::optional<PlanJson> stats = std::nullopt) {
    PlanJson live = peers.live_state ? peers.live_state() : PlanJson::object();
    std::lock_guard lock(_state_lock);
    if (live != _live) {
      _live = std::move(live);
      ++_state_version;
    }
    if (stats && *stats != _stats) {
      _stats = std::move(*stats);
      ++_state_version;
    }
  }

  void pump() {
    post_state(peers.chunk_stats ? peers.chunk_stats() : PlanJson::object());
    std::set<ChunkKey> remesh, relight;
    std::vector<BannerOp> banners;
    {
      std::lock_guard lock(_q_lock);
      remesh.swap(_remesh);
      relight.swap(_relight);
      banners.swap(_banners);
    }
    if (!remesh.empty() && peers.remesh) peers.remesh(remesh);
    if (!banners.empty() && peers.replay_banner && peers.banner_meta) {
      for (const BannerOp& op : banners) peers.replay_banner(op);
      const PlanJson listed = peers.banner_meta();
      api.world.update_meta([&](auto& meta) { meta["banners"] = listed; });
    }
    if (!relight.empty() && peers.light_chunk_keys) {
      const std::set<ChunkKey> registered = peers.light_chunk_keys();
      for (const ChunkKey& key : relight) {
        if (!registered.contains(key)) continue;
        if (peers.unregister_lights) peers.unregister_lights(key);
        if (peers.register_lights) peers.register_lights(key);
      }
    }
    std::optional<std::pair<ShotRequest, std::shared_ptr<Box>>> next;
    {
      std::lock_guard lock(_shot_lock);
      if (!_shots.empty()) {
        next = std::move(_shots.front());
        _shots.pop_front();
      }
    }
    if (!next) return;
    PlanJson result;
    try {
      result = _snapshot(std::move(next->first));
    } catch (const std::exception& e) {
      result = error_result(e.what());
    }
    // A request that timed out has gone; its picture is written and the result dropped.
    next->second->set(std::move(result));
  }

  void stop() {
    std::lock_guard stop_lock(_stop_lock);
    if (_stopped) return;
    _stopped = true;
    try {
      _stopping.store(true);
      { std::lock_guard lock(_busy); }
      _busy_cv.notify_all();
      std::deque<std::pair<ShotRequest, std::shared_ptr<Box>>> waiting;
      {
        std::lock_guard lock(_shot_lock);
        waiting.swap(_shots);
      }
      for (auto& [request, box] : waiting) box->set(stopping_result());
      if (httpd) httpd->stop();
    } catch (...) {
      // Stopping is the last thing the game does with the server; nothing here may end it.
    }
  }
};

ApiServer::ApiServer(ApiPeers peers, int port, const http::Limits& limits) {
  if (!peers.world) throw std::invalid_argument("the live Build API needs an open world");
  // A client that hangs up mid-answer must cost that answer only, not the game.
  std::signal(SIGPIPE, SIG_IGN);
  _impl = std::make_unique<Impl>(std::move(peers));
  Impl& s = *_impl;
  s.post_state();
  try {
    s.httpd = std::make_unique<http::Server>(port, limits, s.hooks());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(fmt::format("[apiserver] cannot bind 127.0.0.1:{}: {}", port, e.what()));
  }
  util::announce(fmt::format("[apiserver] Build API on http://127.0.0.1:{} (localhost only)", s.port));
}

ApiServer::~ApiServer() {
  if (_impl) _impl->stop();
}

void ApiServer::pump() { _impl->pump(); }
void ApiServer::stop() { _impl->stop(); }
int ApiServer::port() const { return _impl->port; }

void ApiServer::set_snapshot_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(_impl->_shot_lock);
  _impl->_shot_timeout = timeout;
}

void ApiServer::set_busy_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(_impl->_busy);
  _impl->_busy_hook = std::move(hook);
}

int ApiServer::busy_waiters() const { return _impl->_busy_waiting.load(); }

std::size_t ApiServer::queued_snapshots() const {
  std::lock_guard lock(_impl->_shot_lock);
  return _impl->_shots.size();
}

}  // namespace qorvale
