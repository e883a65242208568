/*
 * Runs the build server on a loopback port and checks the answers its clients get, from plain
 * routes to malformed, slow, oversized and competing requests. A fake game supplies the hooks: a
 * request queues its follow-up work, and the test thread plays the game loop by calling pump(),
 * which hands that work to the hooks for recording. Requests that wait for a pump or for the busy
 * lock therefore run on threads of their own, and the tests poll the server's counters to fix the
 * order of events. The hooks point into the fake game, so it has to outlive the server. The last
 * test sends the same verbs through the command line and the server and compares the results.
 */
#include "game/buildapi/apiserver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "game/buildapi/buildapi_test_fixture.h"
#include "game/buildapi/cli.h"
#include "game/buildapi/verbs.h"
#include "game/world/config_api.h"
#include "tests/support/console_capture.h"
#include "tests/support/loopback_http.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/throw_trace.h"
#include "util/utf8.h"

namespace qorvale::testing {
namespace {

// The game as the server sees it: hooks that record what the pump asked for.
struct FakeGame {
  // Guards thread_names, which the server's own threads append to. The other records are written
  // without it, so the tests depend on those hooks running inside pump() on the test thread.
  std::mutex m;
  std::vector<std::set<ChunkKey>> remeshed;
  std::set<ChunkKey> registered;
  std::vector<std::pair<std::string, ChunkKey>> light_calls;
  std::vector<SnapshotShot> shots;
  std::vector<std::string> thread_names;
  bool fail_render = false;
  std::size_t picture_bytes = 0;  // else a short text stands for the picture
  // Goes up by one before each pump of the fixture and is reported as both "day" and "built", so
  // an answer shows which pump its data came from.
  long long frames = 0;

  // The hooks capture `this` and the world is passed by address: neither this object nor the world
  // may move or go away while a server built from these peers exists.
  ApiPeers peers(World& world, const std::filesystem::path& caps) {
    ApiPeers p;
    p.world = &world;
    p.bind_thread = [this](const std::string& name) {
      std::lock_guard lock(m);
      thread_names.push_back(name);
    };
    p.live_state = [this] {
      return PlanJson{{"player", {{"pos", {1.5, 2.5, 11.0}}, {"heading", 90.0}, {"mode", "walk"}}},
                      {"spawn", {0.5, 0.5, 11.02}},
                      {"home", nullptr},
                      {"hour", 8.0},
                      {"day", frames}};
    };
    p.chunk_stats = [this] {
      return PlanJson{{"built", frames}, {"meshed_ms", 1.5}, {"resident", 9}, {"inflight", 0}};
    };
    // Stores the set of each call as one entry, so remeshed.size() counts calls and not chunks.
    p.remesh = [this](const std::set<ChunkKey>& keys) { remeshed.push_back(keys); };
    p.light_chunk_keys = [this] { return registered; };
    p.unregister_lights = [this](const ChunkKey& k) { light_calls.emplace_back("unregister", k); };
    p.register_lights = [this](const ChunkKey& k) { light_calls.emplace_back("register", k); };
    p.render_snapshot = [this](const SnapshotShot& shot) {
      // Throws before the shot is recorded, so a failed rendering leaves `shots` as it was.
      if (fail_render) throw std::runtime_error("render failed");
      shots.push_back(shot);
      // A real file has to appear at shot.file, because an answer with the picture inline is
      // compared with what is on disk. The short text ends with the file name, so two shots have
      // different contents.
      util::atomic_write(shot.file, picture_bytes
                                        ? std::string(picture_bytes, 'p')
                                        : std::string("\x89PNG picture ") + shot.file.filename().string());
    };
    p.tiles = [](const std::string&) { return TileSample{}; };
    p.screencaps = caps;
    return p;
  }
};

// Holds whoever takes the busy lock inside it until opened.
class BusyGate {
 public:
  // The hook runs in the thread that takes the busy lock. It reports its arrival, then sleeps
  // until open(). As _open stays true afterwards, later takers of the lock pass straight through.
  explicit BusyGate(ApiServer& server) : _server(server) {
    server.set_busy_hook([this](std::string_view) {
      std::unique_lock lock(_m);
      _inside = true;
      _cv.notify_all();
      _cv.wait(lock, [&] { return _open; });
    });
  }
  // Opening comes first, so that a thread asleep in the hook can leave it; then the hook is
  // removed, because it refers to this object. A future from std::async declared after the gate is
  // destroyed before it and waits for its request, so a test must call open() itself before such
  // futures go out of scope.
  ~BusyGate() {
    open();
    _server.set_busy_hook({});
  }
  // Returns once some request really holds the busy lock. Tests call it before sending the next
  // request, which makes the order certain without a sleep. It also returns at once if the hook
  // was entered earlier.
  void wait_inside() {
    std::unique_lock lock(_m);
    _cv.wait(lock, [&] { return _inside; });
  }
  void open() {
    {
      // The flag is set under the mutex so that a waiter cannot test it, find it false and miss
      // the notification before it falls asleep.
      std::lock_guard lock(_m);
      _open = true;
    }
    _cv.notify_all();
  }

 private:
  ApiServer& _server;
  std::mutex _m;
  std::condition_variable _cv;
  bool _inside = false, _open = false;
};

class ApiServerTest : public BuildTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because root and world are used right below it.
    BuildTest::SetUp();
    caps = root / "screencaps";
    // Port 0 lets the system pick a free port, so parallel runs do not collide; port() then tells
    // the clients which one it was.
    server = std::make_unique<ApiServer>(game.peers(*world, caps), 0);
    port = server->port();
  }
  void TearDown() override {
    // The server goes before the base fixture is torn down, since it holds the world's address and
    // its threads may still be using it.
    server.reset();
    BuildTest::TearDown();
  }
  void pump() {
    // Counted before the server's pump, so the first pump already posts day 1 and anything read
    // earlier shows day 0.
    ++game.frames;
    server->pump();
  }
  // The server again, with other bounds on its clients.
  void restart(const http::Limits& limits) {
    // Assigning alone would construct the new server while the old one still ran. The new server
    // has a new port, so sockets and strings made with the old one are of no use after this call.
    server.reset();
    server = std::make_unique<ApiServer>(game.peers(*world, caps), 0, limits);
    port = server->port();
  }
  // Names the port as well as the address, because a Host with another port is refused with 403.
  // The line carries its own line ending.
  std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  std::string raw_get(const std::string& target) const {
    return "GET " + target + " HTTP/1.1\r\n" + host_line() + "\r\n";
  }
  // Builds the request byte by byte for tests that need control over its form. `extra` replaces
  // the default Content-Type line altogether, and must end with a line break of its own or it
  // would run into Content-Length. The length is counted in bytes, so a body that is not UTF-8 is
  // still framed correctly.
  std::string raw_post(const std::string& target, const std::string& body,
                       const std::string& extra = "Content-Type: application/json\r\n") const {
    return "POST " + target + " HTTP/1.1\r\n" + host_line() + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  HttpAnswer get(const std::string& target, std::vector<std::string> headers = {}) {
    return http_request(port, "GET", target, {}, std::move(headers));
  }
  HttpAnswer post(const std::string& target, const std::string& body, std::vector<std::string> headers = {}) {
    return http_request(port, "POST", target, body, std::move(headers));
  }
  static util::Json json(const HttpAnswer& a) { return util::loads(a.body); }
  // Needs an answer whose "violations" list has at least one entry, which means a refusal or an
  // error; an "ok" answer is not to be passed here.
  static std::string first_violation(const HttpAnswer& a) {
    return json(a)["violations"][0].get<std::string>();
  }

  // A column of three stone blocks from the anchor up: (2, 3, 11), (2, 3, 12) and (2, 3, 13).
  // Tests look at (2, 3, 13), the top one, to tell whether the build was carried through. All of
  // it lies in chunk (0, 0).
  static std::string tower_plan() {
    return R"({"name": "t", "anchor": [2, 3, 11], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 3], "block": "stone"}]})";
  }
  // The undo job that an applied answer names.
  static std::string job_of(const HttpAnswer& a) { return json(a)["job"].get<std::string>(); }

  // Declared before the server, so that it is destroyed after it should TearDown not have reset
  // the server.
  FakeGame game;
  std::filesystem::path caps;
  std::unique_ptr<ApiServer> server;
  int port = 0;
};

TEST_F(ApiServerTest, state_is_the_same_for_get_and_post_and_its_chunks_wait_for_the_first_pump) {
  // Both requests come before a pump, so nothing changes between them and the bodies can be
  // compared byte for byte.
  const HttpAnswer g = get("/state");
  const HttpAnswer p = post("/state", "");
  ASSERT_EQ(g.code, 200);
  EXPECT_EQ(g.body, p.body);
  EXPECT_EQ(g.headers.at("content-type"), "application/json");
  EXPECT_EQ(g.headers.at("content-length"), std::to_string(g.body.size()));
  const util::Json s = json(g);
  // Collected in the order the object yields them, so the check covers the order of the keys as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "game", "world", "seed", "player", "spawn", "home",
                                            "hour", "day", "envelope", "chunks", "guide"}));
  EXPECT_EQ(s["world"], "w");
  EXPECT_EQ(s["seed"], 1);
  EXPECT_EQ(s["chunks"], util::Json::object());
  EXPECT_EQ(s["envelope"],
            util::loads(R"({"world_height": 384, "sea_level": 128, "buildable_z": [1, 383]})"));

  pump();
  const util::Json after = json(get("/state"));
  EXPECT_EQ(after["chunks"]["built"], 1);
  EXPECT_EQ(after["day"], 1);  // the pose and clock are the pump's copy too
}

TEST_F(ApiServerTest, a_path_without_a_route_lists_the_eleven_sorted) {
  // "/state/" shows that a trailing slash makes a different path and is not stripped.
  for (const char* path : {"/nowhere", "/state/"}) {
    const HttpAnswer a = get(path);
    EXPECT_EQ(a.code, 404) << path;
    EXPECT_EQ(json(a)["status"], "rejected");
    EXPECT_EQ(
        first_violation(a),
        std::string("no route ") + path +
            "; routes: ['/build', '/datasheet', '/find-site', '/jobs', '/plan', '/prepare', '/screenshot', "
            "'/state', '/survey', '/undo', '/vantages']");
  }
}

TEST_F(ApiServerTest, a_body_at_the_limit_is_read_and_one_byte_more_is_refused) {
  // The frame is 9 bytes, so MAX_BODY - 9 letters bring the whole body to exactly MAX_BODY.
  const std::string frame = R"({"x": ""})";
  std::string body = R"({"x": ")" + std::string(MAX_BODY - frame.size(), 'a') + R"("})";
  ASSERT_EQ(body.size(), MAX_BODY);
  EXPECT_EQ(post("/state", body).code, 200);
  // Position 7 is just inside the quotes of the value. The body is still valid JSON with one more
  // letter, so its size is the one thing left to refuse.
  body.insert(7, "a");
  const HttpAnswer too_big = post("/state", body);
  EXPECT_EQ(too_big.code, 400);
  EXPECT_EQ(first_violation(too_big), "bad body: body too large");

  const HttpAnswer not_json = post("/state", "{nope");
  EXPECT_EQ(not_json.code, 400);
  EXPECT_TRUE(first_violation(not_json).starts_with("bad body: ")) << not_json.body;
}

TEST_F(ApiServerTest, an_empty_body_reaches_the_plan_route_as_an_empty_object) {
  const HttpAnswer a = post("/plan", "");
  // An empty POST body arrives as {}, so the plan is examined and rejected for its missing anchor
  // with 400. The GET below ends as a 500 with status "error".
  EXPECT_EQ(a.code, 400);
  EXPECT_EQ(json(a)["status"], "rejected");
  EXPECT_NE(first_violation(a).find("anchor"), std::string::npos) << a.body;
  // GET has no plan at all: a failure of the request.
  const HttpAnswer g = get("/plan");
  EXPECT_EQ(g.code, 500);
  EXPECT_EQ(json(g)["status"], "error");
}

TEST_F(ApiServerTest, survey_takes_the_body_over_the_query_and_find_site_takes_near_over_nx_ny) {
  // The query offers x=10 and y=20 and the body x=5. The body wins where both name a value and the
  // query fills the rest, hence 5 and 20 in the expected call; 32 by 32 is the size when neither
  // gives one.
  util::Json s = json(post("/survey?x=10&y=20", R"({"x": 5})"));
  util::Json expected = verbs::survey(*world, 5, 20, 32, 32, std::nullopt);
  expected["status"] = "ok";
  EXPECT_EQ(s, expected);

  util::Json f = json(post("/find-site?nx=900&ny=900", R"({"near": [100, 50]})"));
  // near [100, 50] replaces both 900s. The 16 by 16 size and the radius of 192 are what the route
  // uses when the request leaves them out.
  util::Json want = verbs::find_site(*world, 16, 16, 100, 50, 192);
  want["status"] = "ok";
  EXPECT_EQ(f, want);

  const HttpAnswer bad = get("/survey?x=ten");
  EXPECT_EQ(bad.code, 500);
}

TEST_F(ApiServerTest, undo_needs_a_job_that_exists) {
  const HttpAnswer none = post("/undo", "{}");
  EXPECT_EQ(none.code, 400);
  EXPECT_EQ(first_violation(none), "need job id");
  // The job is named in the query here while the body is an empty object, so the route has to look
  // in both places. The answer must equal what the verb itself returns for that job.
  const HttpAnswer unknown = post("/undo?job=job_9999_build", "{}");
  EXPECT_EQ(unknown.code, 400);
  EXPECT_EQ(json(unknown), verbs::undo(*api, "job_9999_build"));
}

TEST_F(ApiServerTest, vantages_floor_the_diagonal_and_cap_the_height) {
  util::Json small = json(post("/vantages", R"({"min": [0, 0, 10], "size": [0, 0, 0]})"));
  ASSERT_EQ(small["status"], "ok");
  // A box of no size would put the cameras on top of it, so its diagonal counts as 6. The offset
  // is 1.5 * 6 * 0.7071, about 6.364, on either side of x = 0, and the height is 10 + 0.35 * 6 =
  // 12.1.
  const double d = 1.5 * 6.0 * 0.7071;
  EXPECT_DOUBLE_EQ(small["vantages"][0]["pos"][0].get<double>(), d);
  EXPECT_DOUBLE_EQ(small["vantages"][1]["pos"][0].get<double>(), -d);
  EXPECT_DOUBLE_EQ(small["vantages"][0]["pos"][2].get<double>(), 10 + 0.35 * 6.0);
  EXPECT_DOUBLE_EQ(small["vantages"][4]["pos"][1].get<double>(), -3.0);
  // This box reaches from 100 to 370 in a world 384 high. Raising the camera by 0.35 of a diagonal
  // of about 270 would pass the ceiling, so each pose stops at 382.
  util::Json tall = json(post("/vantages", R"({"min": [0, 0, 100], "size": [4, 4, 270]})"));
  for (const auto& v : tall["vantages"]) EXPECT_DOUBLE_EQ(v["pos"][2].get<double>(), 382.0);
  // "size" is missing, which is refused and not taken as zero.
  EXPECT_EQ(post("/vantages", R"({"min": [0, 0, 0]})").code, 400);
}

TEST_F(ApiServerTest, builds_queue_their_follow_ups_for_the_pump_and_undo_brings_them_back) {
  // With chunk (0, 0) registered as holding lights, a build inside it must lead to a fresh light
  // scan. An unregistered chunk would be remeshed without one.
  game.registered = {{0, 0}};
  const HttpAnswer rejected = post(
      "/build",
      R"({"name": "t", "anchor": [0, 0, 11], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "no_such_block"}]})");
  EXPECT_EQ(rejected.code, 400);
  // Pumping after the refusal shows that a rejected plan left no follow-up work behind.
  pump();
  EXPECT_TRUE(game.remeshed.empty());

  const HttpAnswer built = post("/build", tower_plan());
  ASSERT_EQ(built.code, 200) << built.body;
  EXPECT_EQ(at(2, 3, 13), block_id("stone"));
  pump();
  // One build gives one remesh call on the next pump. The set is searched for the tower's chunk
  // and not compared whole, so it may name other chunks too.
  ASSERT_EQ(game.remeshed.size(), 1u);
  EXPECT_TRUE(game.remeshed[0].contains(ChunkKey{0, 0}));
  // Only the registered chunk has its lights scanned again.
  EXPECT_EQ(game.light_calls,
            (std::vector<std::pair<std::string, ChunkKey>>{{"unregister", {0, 0}}, {"register", {0, 0}}}));
  pump();
  EXPECT_EQ(game.remeshed.size(), 1u);  // taken once

  const HttpAnswer undone = post("/undo", util::dumps(util::Json{{"job", job_of(built)}}));
  ASSERT_EQ(undone.code, 200) << undone.body;
  EXPECT_EQ(at(2, 3, 13), AIR);
  pump();
  ASSERT_EQ(game.remeshed.size(), 2u);
  EXPECT_TRUE(game.remeshed[1].contains(ChunkKey{0, 0}));
  // Two calls, unregister and register, for the build and two more for the undo.
  EXPECT_EQ(game.light_calls.size(), 4u);
}

TEST_F(ApiServerTest, builds_run_one_at_a_time_and_a_survey_does_not_wait_for_them) {
  BusyGate gate(*server);
  auto first = std::async(std::launch::async, [&] { return post("/build", tower_plan()); });
  gate.wait_inside();
  // A dry run takes the same busy lock as a build, so it has to queue behind the one held in the
  // gate. The loop below waits until it is really counted as waiting before the survey is sent.
  auto second = std::async(std::launch::async, [&] { return post("/plan", tower_plan()); });
  while (server->busy_waiters() == 0) std::this_thread::yield();
  EXPECT_EQ(get("/survey?w=4&h=4").code, 200);  // answered while the build holds the lock
  // Both futures need the gate open: the first request sleeps in the hook, and the second cannot
  // take the lock until the first lets go.
  gate.open();
  EXPECT_EQ(first.get().code, 200);
  EXPECT_EQ(second.get().code, 200);
}

TEST_F(ApiServerTest, a_screenshot_of_a_stalled_game_times_out_and_is_still_rendered_later) {
  // Shortened so the test does not sit through the normal timeout; nothing pumps, so the request
  // is bound to run into it.
  server->set_snapshot_timeout(std::chrono::milliseconds(50));
  const HttpAnswer a = post("/screenshot", R"({"pos": [0, 0, 50], "hpr": [0, 0, 0]})");
  EXPECT_EQ(a.code, 400);
  EXPECT_EQ(first_violation(a), "snapshot timed out — is the game rendering?");
  // The timeout ends the client's wait but leaves the shot in the queue, so the next pump still
  // renders it and writes the file.
  pump();
  ASSERT_EQ(game.shots.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(game.shots[0].file));
}

TEST_F(ApiServerTest, queued_screenshots_render_one_per_frame_in_order_with_the_picture_inline) {
  // Started on its own thread because the request blocks until a pump has rendered it. The second
  // one is sent after the first is seen in the queue, which settles which becomes _001 and which
  // _002.
  auto one = std::async(std::launch::async, [&] {
    return post("/screenshot",
                R"({"pos": [0, 0, 50], "hpr": [90, 0, 0], "look_at": [5, 5, 5], "return_png": true})");
  });
  while (server->queued_snapshots() < 1) std::this_thread::yield();
  auto two = std::async(std::launch::async, [&] {
    return post("/screenshot", R"({"pos": [0, 0, 50], "look_at": [0, 0, 10], "size": [64, 32]})");
  });
  while (server->queued_snapshots() < 2) std::this_thread::yield();
  pump();
  EXPECT_EQ(game.shots.size(), 1u);  // one per frame
  pump();
  ASSERT_EQ(game.shots.size(), 2u);

  const HttpAnswer first = one.get();
  ASSERT_EQ(first.code, 200) << first.body;
  const util::Json r1 = json(first);
  EXPECT_EQ(r1["hpr"], util::loads("[90.0, 0.0, 0.0]"));  // hpr wins over look_at
  EXPECT_EQ(r1["size"], util::loads("[1280, 720]"));
  EXPECT_TRUE(r1["path"].get<std::string>().ends_with("_001.png"));
  const auto bytes = util::read_file(r1["path"].get<std::string>());
  EXPECT_EQ(r1["png_base64"], util::base64_encode(bytes));
  const util::Json r2 = json(two.get());
  EXPECT_TRUE(r2["path"].get<std::string>().ends_with("_002.png"));
  EXPECT_FALSE(r2.contains("png_base64"));
  EXPECT_EQ(r2["size"], util::loads("[64, 32]"));
  // The target is right below the camera, from z = 50 to z = 10 at the same x and y. The pitch is
  // -90 and there is no horizontal direction to take a heading from, so the heading comes out as
  // 0.
  EXPECT_DOUBLE_EQ(r2["hpr"][1].get<double>(), -90.0);  // straight down
  EXPECT_DOUBLE_EQ(r2["hpr"][0].get<double>(), 0.0);
}

TEST_F(ApiServerTest, a_failed_rendering_is_an_error_answer) {
  game.fail_render = true;
  auto shot = std::async(std::launch::async,
                         [&] { return post("/screenshot", R"({"pos": [0, 0, 50], "hpr": [0, 0, 0]})"); });
  HttpAnswer a;
  // It is not known when the request reaches the queue, so frames are pumped until the answer is
  // there. A single pump might run too early and leave the client waiting.
  while (shot.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    pump();
    std::this_thread::yield();
  }
  a = shot.get();
  EXPECT_EQ(a.code, 400);
  // The status is "error" although the code is 400; a request refused for its form says "rejected"
  // instead.
  EXPECT_EQ(json(a), util::loads(R"({"status": "error", "violations": ["render failed"]})"));
  // There is neither hpr nor look_at, so this is refused without being queued and returns although
  // no pump follows.
  EXPECT_EQ(post("/screenshot", R"({"pos": [0, 0, 50]})").code, 400);
}

// Arguments the snapshot cannot be rendered with fail it as a rendering fails: an error
// answer, code 400, no picture taken. Only a request without a pose at all is refused.
TEST_F(ApiServerTest, bad_snapshot_arguments_are_error_answers_as_a_failed_rendering_is) {
  struct Case {
    const char* body;
    const char* says;
  };
  // Each row has one faulty argument and the start of the message it must cause. No pump runs in
  // this test, so these answers cannot come from a rendering. NaN gets through the server's
  // parsing and is caught by the check on the numbers.
  const Case cases[] = {
      {R"({"pos": [0, 0], "hpr": [0, 0, 0]})", "pos must be [x, y, z]"},
      {R"({"pos": [0, "a", 50], "hpr": [0, 0, 0]})", "pos must hold numbers"},
      {R"({"pos": [0, 0, 50], "hpr": [0, 0]})", "hpr must be [x, y, z]"},
      {R"({"pos": [0, 0, 50], "look_at": [NaN, 0, 0]})", "look_at must hold finite numbers"},
      {R"({"pos": [0, 0, 50], "hpr": [0, 0, 0], "size": [64]})", "size must be [w, h]"},
      {R"({"pos": [0, 0, 50], "hpr": [0, 0, 0], "size": [0, 100]})", "size must be at least 1 pixel a side"},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = post("/screenshot", c.body);
    EXPECT_EQ(a.code, 400) << c.body;
    EXPECT_EQ(json(a)["status"], "error") << a.body;
    EXPECT_TRUE(first_violation(a).starts_with(c.says)) << a.body;
  }
  EXPECT_TRUE(game.shots.empty());
  const HttpAnswer no_pose = post("/screenshot", R"({"hpr": [0, 0, 0]})");
  EXPECT_EQ(no_pose.code, 400);
  EXPECT_EQ(json(no_pose)["status"], "rejected");
}

// A POST without a Content-Length (what "curl -X POST" sends) has an empty body, which reaches
// the route as {}: a state like a GET's, and a dry run that names the missing anchor.
TEST_F(ApiServerTest, a_post_without_a_length_reaches_the_route_with_an_empty_object) {
  for (const char* path : {"/state", "/plan"}) {
    // Written straight to a socket so that the request truly lacks a Content-Length. The sending
    // side stays open, so a server waiting for a body or for the end of the stream would run into
    // the read timeout.
    LoopbackSocket s(port);
    s.set_read_timeout(std::chrono::seconds(10));
    s.send_all(std::string("POST ") + path + " HTTP/1.1\r\n" + host_line() + "Accept: */*\r\n\r\n");
    const HttpAnswer a = parse_answer(s.read_all());
    if (std::string(path) == "/state") {
      EXPECT_EQ(a.code, 200) << a.body;
      EXPECT_EQ(json(a)["status"], "ok");
    } else {
      EXPECT_EQ(a.code, 400) << a.body;
      EXPECT_TRUE(first_violation(a).starts_with("plan needs anchor")) << a.body;
    }
  }
}

TEST_F(ApiServerTest, requests_a_web_page_could_send_are_refused) {
  struct Case {
    const char* what;
    std::string method, target, body;
    std::vector<std::string> headers;
    int code;
  };
  const std::string p = std::to_string(port);
  // The expected codes fall into groups: 403 for a foreign Host, Origin or Sec-Fetch-Site, 405 for
  // a GET on /undo, 415 for a build body not declared as JSON, 400 for bad screenshot arguments
  // and 501 for a method the server does not implement. Parameters after the media type, such as a
  // charset, do no harm.
  const std::vector<Case> cases{
      {"foreign host", "GET", "/state", "", {"Host: evil.example:" + p}, 403},
      {"localhost host", "GET", "/state", "", {"Host: localhost:" + p}, 200},
      {"host on another port", "GET", "/state", "", {"Host: 127.0.0.1:1"}, 403},
      {"foreign origin", "POST", "/plan", "{}", {"Origin: http://evil.example"}, 403},
      {"own origin", "GET", "/state", "", {"Origin: http://127.0.0.1:" + p}, 200},
      {"cross-site fetch", "GET", "/state", "", {"Sec-Fetch-Site: cross-site"}, 403},
      {"typed address", "GET", "/state", "", {"Sec-Fetch-Site: none"}, 200},
      {"GET undo", "GET", "/undo?job=job_0001_build", "", {}, 405},
      {"build as text", "POST", "/build", tower_plan(), {"Content-Type: text/plain"}, 415},
      {"build as form",
       "POST",
       "/build",
       tower_plan(),
       {"Content-Type: application/x-www-form-urlencoded"},
       415},
      {"JSON with charset",
       "POST",
       "/build",
       tower_plan(),
       {"Content-Type: application/json; charset=utf-8"},
       200},
      {"5000 pixels",
       "POST",
       "/screenshot",
       R"({"pos": [0, 0, 50], "hpr": [0, 0, 0], "size": [5000, 100]})",
       {},
       400},
      {"non-finite pos", "POST", "/screenshot", R"({"pos": [NaN, 0, 50], "hpr": [0, 0, 0]})", {}, 400},
      {"PUT", "PUT", "/state", "{}", {}, 501},
      {"OPTIONS", "OPTIONS", "/build", "", {}, 501},
      {"DELETE", "DELETE", "/state", "", {}, 501},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = http_request(port, c.method, c.target, c.body, c.headers);
    EXPECT_EQ(a.code, c.code) << c.what << ": " << a.body;
    EXPECT_EQ(a.headers.at("content-type"), "application/json") << c.what;
  }
  const HttpAnswer big = post("/screenshot", R"({"pos": [0, 0, 50], "hpr": [0, 0, 0], "size": [5000, 100]})");
  // The refusal of the 5000-pixel side has to tell the client the limit, 4096.
  EXPECT_NE(first_violation(big).find("4096"), std::string::npos);
  // No request carries a second one on its connection.
  EXPECT_EQ(get("/state").headers.at("connection"), "close");
}

TEST_F(ApiServerTest, a_full_snapshot_queue_is_busy_and_stop_answers_the_queued_ones) {
  // These clients block until the server stops, since nothing renders their shots. Filling the
  // queue exactly to MAX_QUEUED_SHOTS makes the next request the first one over.
  std::vector<std::future<HttpAnswer>> queued;
  for (std::size_t i = 0; i < MAX_QUEUED_SHOTS; ++i)
    queued.push_back(std::async(
        std::launch::async, [&] { return post("/screenshot", R"({"pos": [0, 0, 50], "hpr": [0, 0, 0]})"); }));
  // No pump runs meanwhile: the fifth finds the queue full.
  while (server->queued_snapshots() < MAX_QUEUED_SHOTS) std::this_thread::yield();
  const HttpAnswer fifth = post("/screenshot", R"({"pos": [0, 0, 50], "hpr": [0, 0, 0]})");
  EXPECT_EQ(fifth.code, 503);
  EXPECT_EQ(first_violation(fifth), "server busy");
  // stop() has to answer the queued requests itself: the futures below would otherwise sit until
  // the snapshot timeout. No shot is rendered on the way out.
  server->stop();
  for (auto& f : queued) {
    const HttpAnswer a = f.get();
    EXPECT_EQ(a.code, 400);
    EXPECT_EQ(first_violation(a), "server stopping");
  }
  EXPECT_TRUE(game.shots.empty());
}

TEST_F(ApiServerTest, stop_lets_a_running_build_finish_and_answers_the_waiting_ones) {
  BusyGate gate(*server);
  auto running = std::async(std::launch::async, [&] { return post("/build", tower_plan()); });
  gate.wait_inside();
  auto waiting =
      std::async(std::launch::async, [&] { return post("/prepare", R"({"x": 0, "y": 0, "w": 4, "h": 4})"); });
  while (server->busy_waiters() == 0) std::this_thread::yield();
  // stop() blocks until the running build is done, and the build is held in the gate, so calling
  // it on the test thread would leave nobody to open the gate.
  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  // This get() returns while the gate is still shut, which shows that a waiting request is
  // answered without waiting for the build ahead of it.
  const HttpAnswer w = waiting.get();
  EXPECT_EQ(first_violation(w), "server stopping");
  // A wait of zero just polls the future: stop() must not have returned while the build is
  // unfinished.
  EXPECT_NE(stopped.wait_for(std::chrono::milliseconds(0)),
            std::future_status::ready);  // the build still runs
  gate.open();
  const HttpAnswer r = running.get();
  EXPECT_EQ(r.code, 200) << r.body;
  EXPECT_EQ(json(r)["applied"], true);
  stopped.get();
  EXPECT_EQ(at(2, 3, 13), block_id("stone"));  // all of the build, nothing half done
  // After stop() nothing listens on the port, so connecting fails and the socket's constructor
  // throws.
  EXPECT_THROW(LoopbackSocket{port}, std::runtime_error);
}

TEST_F(ApiServerTest, a_client_hanging_up_mid_answer_costs_only_that_answer) {
  for (int i = 0; i < 3; ++i) {
    LoopbackSocket s(port);
    s.send_all("GET /datasheet HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    // Closed without reading, so the server's write may meet a connection that is gone. The
    // request after the loop shows that it goes on serving.
    s.close();
  }
  EXPECT_EQ(get("/state").code, 200);
}

TEST_F(ApiServerTest, every_server_thread_registers_and_a_taken_port_fails_naming_it) {
  {
    // thread_names is written by the server's threads, hence the lock. The counts also show that
    // each serving thread and each worker has passed through bind_thread by the time the
    // constructor returns.
    std::lock_guard lock(game.m);
    EXPECT_EQ(std::count(game.thread_names.begin(), game.thread_names.end(), "qorvale_api"),
              static_cast<long>(API_SERVING_THREADS));
    EXPECT_EQ(std::count(game.thread_names.begin(), game.thread_names.end(), "api_request"),
              static_cast<long>(API_WORKERS));
  }
  FakeGame other;
  try {
    // Asks for the port the fixture's server already holds, so the constructor itself must throw.
    // The message has to name address and port, since that is what a user needs to find the clash.
    ApiServer second(other.peers(*world, caps), port);
    FAIL() << "a second server bound the same port";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(
        std::string(e.what()).starts_with("[apiserver] cannot bind 127.0.0.1:" + std::to_string(port) + ": "))
        << e.what();
  }
}

// Strict JSON (no NaN or Infinity), one object with a status, and nothing outside printable
// ASCII: what every answer must be, whatever the request held.
void expect_one_json_object(const HttpAnswer& a, const std::string& what) {
  EXPECT_EQ(a.headers.at("content-type"), "application/json") << what;
  for (const unsigned char c : a.body)
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << what << ": " << a.body;
  // nlohmann's parser refuses NaN and Infinity, which makes it the strict judge here. A failed
  // ASSERT in this helper ends the helper and marks the test failed, but the calling test runs on.
  nlohmann::json parsed;
  ASSERT_NO_THROW(parsed = nlohmann::json::parse(a.body)) << what << ": " << a.body;
  EXPECT_TRUE(parsed.is_object() && parsed.contains("status")) << what << ": " << a.body;
}

TEST_F(ApiServerTest, no_request_text_ends_the_game_and_every_answer_is_one_json_object) {
  const std::string host = host_line();
  struct Case {
    const char* what;
    std::string bytes;
    int code;
    std::string says;  // the start of the first violation
  };
  const std::string odd_block =
      R"({"name": "t", "anchor": [0, 0, 11], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "bl\u00f6ck"}]})";
  // Requests broken at different depths: the request line, the headers, the path and query, the
  // body's framing and the body's contents. The code shows how far each one got, for instance 404
  // for an undecodable path and 400 for an undecodable body.
  const std::vector<Case> cases{
      {"a method that is not UTF-8", "G\xffT /state HTTP/1.0\r\n\r\n", 400, "bad request line"},
      {"an empty request line", "\r\n\r\n", 400, "empty request line"},
      {"a garbled request line", "hello\r\n\r\n", 400, "bad request line"},
      {"a target without its slash", "GET state HTTP/1.1\r\n" + host + "\r\n", 400, "bad request line"},
      {"an unknown version", "GET /state HTTP/7.0\r\n" + host + "\r\n", 400, "bad request line"},
      {"a header line without a colon", "GET /state HTTP/1.1\r\n" + host + "just words\r\n\r\n", 400,
       "bad header line"},
      {"a path that is not UTF-8", raw_get("/%ff%fe"), 404, "no route /\ufffd\ufffd; routes: ["},
      {"a query value that is not UTF-8", raw_get("/survey?x=%ff"), 500,
       "std::runtime_error: x: cannot read \"\ufffd\" as an integer"},
      {"a body that is not UTF-8", raw_post("/state", "\xff\xfe"), 400, "bad body: "},
      {"a plan naming a block beyond ASCII", raw_post("/plan", odd_block), 400, "unknown block 'bl\u00f6ck'"},
      {"another method", "PATCH /state HTTP/1.1\r\n" + host + "\r\n", 501, "method PATCH is not implemented"},
      {"a multipart build",
       raw_post("/build", "--x\r\n\r\n{}\r\n--x--\r\n", "Content-Type: multipart/form-data; boundary=x\r\n"),
       415, "/build needs Content-Type: application/json"},
      {"a length that is not a number", "POST /state HTTP/1.1\r\n" + host + "Content-Length: ten\r\n\r\n",
       400, "bad body: Content-Length 'ten' is not a whole number"},
      {"a length given twice",
       "POST /state HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400,
       "bad body: Content-Length is given more than once"},
      {"a chunked body",
       "POST /state HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400,
       "bad body: Transfer-Encoding"},
      {"a length beyond 64 bits",
       "POST /state HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n", 400,
       "bad body: body too large"},
      {"a head that ends with the connection", "GET /state HTTP/1.1\r\n" + host, 400, "the request ended"},
      {"a body that ends with the connection",
       "POST /state HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n{}", 400, "bad body: the body ended"},
  };
  for (const Case& c : cases) {
    LoopbackSocket s(port);
    s.set_read_timeout(std::chrono::seconds(10));
    s.send_all(c.bytes);
    // Ends the sending side while still reading. The rows with a cut-off head or body depend on
    // it: the server sees the end of the stream at once and does not wait for its deadline.
    s.finish_sending();
    HttpAnswer a;
    ASSERT_NO_THROW(a = parse_answer(s.read_all())) << c.what;
    EXPECT_EQ(a.code, c.code) << c.what << ": " << a.body;
    expect_one_json_object(a, c.what);
    if (!c.says.empty()) {
      EXPECT_TRUE(first_violation(a).starts_with(c.says)) << c.what << ": " << a.body;
    }
  }
  EXPECT_EQ(get("/state").code, 200);  // still serving
}

TEST_F(ApiServerTest, a_guard_header_given_twice_empty_or_with_a_control_character_is_foreign) {
  const std::string good = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    int code;
  };
  // A guard header has to appear at most once and hold a usable value. Two identical good values
  // are refused like a good and a bad one, so it never matters which copy a reader would have
  // picked. Names are matched without regard to case, as the row with "host:" shows.
  const std::vector<Case> cases{
      {"an empty Origin", {"Host: " + good, "Origin:"}, 403},
      {"a blank Origin", {"Host: " + good, "Origin:   "}, 403},
      {"an empty Sec-Fetch-Site", {"Host: " + good, "Sec-Fetch-Site:"}, 403},
      {"an empty Host", {"Host:"}, 403},
      {"a second Host after a good one", {"Host: " + good, "Host: evil.example"}, 403},
      {"the good Host twice", {"Host: " + good, "host: " + good}, 403},
      {"a Host with a NUL", {"Host: " + good + std::string(1, '\0') + "evil"}, 403},
      {"a Host with a control character", {"Host: " + good + "\x01"}, 403},
      {"a good Origin twice", {"Host: " + good, "Origin: http://" + good, "Origin: http://" + good}, 403},
      {"Sec-Fetch-Site twice", {"Host: " + good, "Sec-Fetch-Site: none", "Sec-Fetch-Site: none"}, 403},
      {"one of each, all local",
       {"Host: " + good, "Origin: http://" + good, "Sec-Fetch-Site: same-origin"},
       200},
      // HTTP/1.1 makes Host mandatory (an HTTP/1.0 request may leave it out, below).
      {"none of them", {}, 400},
  };
  for (const Case& c : cases) {
    // The table supplies the headers, Host included. The row without headers expects the 400 for a
    // missing Host, so the request must go out without one being added.
    const HttpAnswer a = http_request(port, "GET", "/state", {}, c.headers, "");
    EXPECT_EQ(a.code, c.code) << c.what << ": " << a.body;
    expect_one_json_object(a, c.what);
  }
}

// Clients that send a request head a byte at a time and never finish it.
class Tricklers {
 public:
  Tricklers(int port, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // Each client sends a valid start of a head and stops inside the value of a header. The head
      // therefore stays incomplete however many letters follow.
      _socks.push_back(std::make_unique<LoopbackSocket>(port));
      _socks.back()->send_all("GET /state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Slow: ");
    }
    // Both vectors get their full size before the thread starts, because it indexes them from its
    // first round.
    _answers.resize(count);
    _ended.assign(count, false);
    _thread = std::thread([this] {
      // Never past `_give_up`, so that a server that keeps them is a failure, not a hang.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (!_stop.load() && std::chrono::steady_clock::now() < give_up) {
        std::size_t open = 0;
        {
          std::lock_guard lock(_m);
          for (std::size_t i = 0; i < _socks.size(); ++i) {
            if (_ended[i]) continue;
            // One more letter every 20 milliseconds or so keeps the connection active, so a limit
            // on silence alone would not end it; a limit on the whole request does.
            _socks[i]->try_send("a");
            bool ended = false;
            // Takes whatever has arrived and notes whether the server has closed. The pieces are
            // joined, since an answer may come spread over several rounds.
            _answers[i] += _socks[i]->read_ready(ended);
            _ended[i] = ended;
            open += !ended;
          }
        }
        // Once all clients have been dropped there is nothing left to drip, and join() can return
        // early.
        if (open == 0) return;
        // Sleeps after the lock is released, so ended() and answers() can get in between rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Tricklers() {
    // The flag must be set before the join, or the destructor would wait for the server to drop
    // the clients or for the 15 seconds to pass.
    _stop = true;
    _thread.join();
  }
  // Waits for the dripping to end: every client dropped, or the time given up.
  void join() {
    _thread.join();
    // A thread can be joined once. An empty one takes its place so that the destructor, which
    // joins without asking, still has something to join.
    _thread = std::thread([] {});
  }
  std::size_t ended() {
    std::lock_guard lock(_m);
    return static_cast<std::size_t>(std::count(_ended.begin(), _ended.end(), true));
  }
  std::vector<std::string> answers() {
    std::lock_guard lock(_m);
    return _answers;
  }

 private:
  // Guards _answers and _ended, which the dripping thread writes and the test reads. _stop is
  // atomic because it is read outside the lock.
  std::mutex _m;
  std::vector<std::unique_ptr<LoopbackSocket>> _socks;
  std::vector<std::string> _answers;
  std::vector<bool> _ended;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

TEST_F(ApiServerTest, slow_clients_neither_stall_the_others_nor_outlive_the_request_deadline) {
  http::Limits limits;
  // Short enough for a test, yet far longer than the 20 milliseconds between letters, so the
  // clients are ended by the deadline and not by a pause.
  limits.request_deadline = std::chrono::milliseconds(1500);
  restart(limits);
  const auto start = std::chrono::steady_clock::now();
  // Four more than there are request threads: if an unfinished head occupied one of those threads,
  // the requests below would find none free and run into their 3 seconds.
  Tricklers slow(port, API_WORKERS + 4);
  // More slow clients than request threads, and still each request is answered at once.
  for (int i = 0; i < 5; ++i) {
    HttpAnswer a;
    ASSERT_NO_THROW(a = raw_request(port, raw_get("/state"), std::chrono::seconds(3))) << i;
    EXPECT_EQ(a.code, 200);
  }
  slow.join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(slow.ended(), API_WORKERS + 4);
  // Well below the 15 seconds at which the slow clients give up by themselves, so passing means
  // that the server ended them.
  EXPECT_LT(took, std::chrono::seconds(10));
  for (const std::string& raw : slow.answers()) {
    HttpAnswer a;
    ASSERT_NO_THROW(a = parse_answer(raw)) << raw;
    EXPECT_EQ(a.code, 408);
    expect_one_json_object(a, "a slow client");
  }
}

TEST_F(ApiServerTest, stopping_drops_the_clients_still_sending_at_once) {
  Tricklers slow(port, API_WORKERS + 4);
  EXPECT_EQ(raw_request(port, raw_get("/state")).code, 200);  // all of them are connected by now
  const auto start = std::chrono::steady_clock::now();
  server->stop();
  // stop() must drop the unfinished requests and not wait them out. Half the request deadline is a
  // bound that waiting would break.
  EXPECT_LT(std::chrono::steady_clock::now() - start, API_REQUEST_DEADLINE / 2);
  slow.join();
  EXPECT_EQ(slow.ended(), API_WORKERS + 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, API_REQUEST_DEADLINE / 2);
}

TEST_F(ApiServerTest, a_head_with_too_many_or_too_long_lines_is_refused_at_once) {
  std::string many = "GET /state HTTP/1.1\r\n" + host_line();
  // Each line is short and has a different name, so it is the number of lines that goes over the
  // bound. The second request is the reverse: few lines, one of them with a value of 1 MiB.
  for (int i = 0; i < 100'000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  many += "\r\n";
  const HttpAnswer a = raw_request(port, many);
  EXPECT_EQ(a.code, 431);
  EXPECT_EQ(first_violation(a), fmt::format("more than {} header lines", API_MAX_HEADERS));
  const HttpAnswer b = raw_request(
      port, "GET /state HTTP/1.1\r\n" + host_line() + "X-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
  EXPECT_EQ(b.code, 431);
  EXPECT_EQ(first_violation(b), fmt::format("the request head is over {} bytes", API_MAX_HEAD_BYTES));
  EXPECT_EQ(get("/state").code, 200);
}

TEST_F(ApiServerTest, connections_and_bodies_beyond_the_bounds_are_answered_busy_at_once) {
  http::Limits limits;
  // Both bounds are set low enough to reach with a handful of sockets: 4 connections at a time and
  // 1,000 bytes of bodies and answers held.
  limits.connections = 4;
  limits.buffered_bytes = 1000;
  restart(limits);
  {
    // The block ends the life of these sockets: leaving it closes all four, and the server can
    // take connections again.
    std::vector<std::unique_ptr<LoopbackSocket>> idle;
    for (int i = 0; i < 4; ++i) {
      idle.push_back(std::make_unique<LoopbackSocket>(port));
      idle.back()->send_all("GET /state HTTP/1.1\r\n");
    }
    const HttpAnswer fifth = raw_request(port, raw_get("/state"), std::chrono::seconds(5));
    EXPECT_EQ(fifth.code, 503);
    EXPECT_EQ(first_violation(fifth), "server busy");
  }
  // The idle ones have hung up; the server notices. Until it does, each try is refused, and past
  // four times the bound it hangs up on the newcomer unanswered, so tries are spaced out.
  HttpAnswer again;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A try may be answered 503 or cut off without an answer, in which case raw_request throws; both
  // mean to try again. The time limit turns a server that never recovers into a failure.
  while (again.code != 200 && std::chrono::steady_clock::now() < give_up) {
    try {
      again = raw_request(port, raw_get("/state"));
    } catch (const std::runtime_error&) {
    }
    if (again.code != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(again.code, 200);

  // Told to continue once its body's share is held, whichever serving thread reads it, so
  // that the next request is sure to find the budget spent.
  LoopbackSocket big(port);
  big.set_read_timeout(std::chrono::seconds(10));
  big.send_all("POST /state HTTP/1.1\r\n" + host_line() +
               "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 800\r\n\r\n{");
  // The interim answer is the sign that the 800 announced bytes are now charged to the budget,
  // although one byte of the body has been sent.
  ASSERT_EQ(big.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  // This body is also 800 bytes: two braces and 798 spaces. Together with the 800 already held
  // that would be 1,600, over the budget of 1,000, so it is refused.
  const HttpAnswer second = raw_request(port, raw_post("/state", "{" + std::string(798, ' ') + "}"));
  EXPECT_EQ(second.code, 503);
  // 798 spaces and the closing brace complete the 800 bytes promised. The first request is
  // unharmed by the refusal of the second.
  big.send_all(std::string(798, ' ') + "}");
  EXPECT_EQ(parse_answer(big.read_all()).code, 200);
}

TEST_F(ApiServerTest, a_request_thread_stays_free_while_builds_and_screenshots_wait) {
  BusyGate gate(*server);
  std::vector<std::future<HttpAnswer>> waiting;
  // Fills each kind of waiting place in turn: one build inside the lock, API_MAX_BUSY_WAITERS
  // requests queued for it, then MAX_QUEUED_SHOTS screenshots. The counters are polled after each
  // step so that the places are really taken before the next check.
  waiting.push_back(std::async(std::launch::async, [&] { return post("/build", tower_plan()); }));
  gate.wait_inside();
  for (int i = 0; i < API_MAX_BUSY_WAITERS; ++i)
    waiting.push_back(std::async(std::launch::async, [&] { return post("/plan", tower_plan()); }));
  while (server->busy_waiters() < API_MAX_BUSY_WAITERS) std::this_thread::yield();
  for (std::size_t i = 0; i < MAX_QUEUED_SHOTS; ++i)
    waiting.push_back(std::async(
        std::launch::async, [&] { return post("/screenshot", R"({"pos": [0, 0, 50], "hpr": [0, 0, 0]})"); }));
  while (server->queued_snapshots() < MAX_QUEUED_SHOTS) std::this_thread::yield();

  // One plan beyond the allowed waiters is turned away at once. Letting it wait would tie up the
  // thread that the reading routes below depend on.
  const HttpAnswer one_more = raw_request(port, raw_post("/plan", tower_plan()), std::chrono::seconds(5));
  EXPECT_EQ(one_more.code, 503);
  EXPECT_EQ(first_violation(one_more), "server busy");
  for (const char* route : {"/state", "/jobs", "/survey?w=4&h=4"})
    EXPECT_EQ(raw_request(port, raw_get(route), std::chrono::seconds(5)).code, 200) << route;

  gate.open();
  // A pump renders one shot, so it takes as many pumps as there are queued shots before the
  // futures can finish.
  for (std::size_t i = 0; i < MAX_QUEUED_SHOTS; ++i) pump();
  for (auto& f : waiting) EXPECT_EQ(f.get().code, 200);
}

TEST_F(ApiServerTest, a_client_that_expects_to_be_told_to_continue_is) {
  LoopbackSocket s(port);
  s.set_read_timeout(std::chrono::seconds(10));
  // The body is held back until the server asks for it. If the server waited silently for the two
  // bytes, both sides would wait and the read timeout would fail the test.
  s.send_all("POST /state HTTP/1.1\r\n" + host_line() +
             "Content-Type: application/json\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(s.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  s.send_all("{}");
  EXPECT_EQ(parse_answer(s.read_all()).code, 200);
}

TEST_F(ApiServerTest, requests_beyond_the_world_are_refused_and_every_answer_is_true_json) {
  const std::string huge_fill =
      R"({"name": "t", "anchor": [0, 0, 11], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [1000000000000, 1, 1], "block": "stone"}]})";
  struct Case {
    const char* what;
    std::string target, body;
    int code;
    std::string says;
  };
  // 1e308 is itself a finite number, but its square overflows, so a diagonal taken from it would
  // be infinite and could not be written as JSON. The box above the world starts at 300 and is 100
  // high, which ends at 400 in a world of 384.
  const std::vector<Case> cases{
      {"a box of infinite size", "/vantages", R"({"min": [0, 0, 0], "size": [1e308, 1e308, 1e308]})", 400,
       "min + size needs x and y within"},
      {"a corner beyond the world", "/vantages", R"({"min": [2e9, 0, 0], "size": [1, 1, 1]})", 400,
       "min needs x and y within"},
      {"a box above the world", "/vantages", R"({"min": [0, 0, 300], "size": [1, 1, 100]})", 400,
       "min + size needs x and y within"},
      {"a negative size", "/vantages", R"({"min": [0, 0, 0], "size": [-1, 1, 1]})", 400,
       "size must hold sizes of 0 or more"},
      {"a corner that is no number", "/vantages", R"({"min": [NaN, 0, 0], "size": [1, 1, 1]})", 400,
       "min must hold finite numbers"},
      {"a dry run of a huge fill", "/plan", huge_fill, 400, "size: 1000000000000 is out of range"},
      {"a build of a huge fill", "/build", huge_fill, 400, "size: 1000000000000 is out of range"},
      {"a picture no pixels wide", "/screenshot",
       R"({"pos": [0, 0, 50], "hpr": [0, 0, 0], "size": [0, 100]})", 400,
       "size must be at least 1 pixel a side"},
      {"a picture of negative height", "/screenshot",
       R"({"pos": [0, 0, 50], "hpr": [0, 0, 0], "size": [100, -3]})", 400,
       "size must be at least 1 pixel a side"},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = post(c.target, c.body);
    EXPECT_EQ(a.code, c.code) << c.what << ": " << a.body;
    expect_one_json_object(a, c.what);
    if (a.code == 400) {
      EXPECT_TRUE(first_violation(a).starts_with(c.says)) << c.what << ": " << a.body;
    }
  }
  // The cell at the anchor would be the first of the huge fill, so air here means that the build
  // was refused before it placed anything.
  EXPECT_EQ(at(0, 0, 11), AIR);  // nothing of the huge fill was built
  EXPECT_TRUE(game.shots.empty());

  // Below the renderer's smallest side the picture is drawn at it, and the answer says so.
  auto small = std::async(std::launch::async, [&] {
    return post("/screenshot", R"({"pos": [0, 0, 50], "hpr": [0, 0, 0], "size": [3, 7]})");
  });
  while (server->queued_snapshots() < 1) std::this_thread::yield();
  pump();
  const HttpAnswer drawn = small.get();
  ASSERT_EQ(drawn.code, 200) << drawn.body;
  // Each side is raised by itself to the smallest one allowed, 8: 3 becomes 8 and so does 7. The
  // answer and the shot handed to the renderer must agree on it.
  EXPECT_EQ(json(drawn)["size"], util::loads("[8, 8]"));
  ASSERT_EQ(game.shots.size(), 1u);
  EXPECT_EQ(game.shots[0].size, (std::array<int, 2>{8, 8}));
}

// The codes the builders' guide gives: a body that is JSON but no object, and a number that is
// not finite, are bad requests; an absolute-form target is read as its path (and its host
// guarded as Host is); HTTP/1.1 must name its Host, HTTP/1.0 need not.
TEST_F(ApiServerTest, bad_bodies_numbers_targets_and_hosts_get_the_codes_of_the_guide) {
  const std::string p = std::to_string(port), here = "127.0.0.1:" + p;
  struct Case {
    const char* what;
    std::string bytes;
    int code;
    std::string says;  // the start of the first violation; empty for a 200
  };
  // Takes the anchor as text and not as numbers, so that a row can hold NaN, -Infinity or 1e999,
  // which is too large for a double and is read as Infinity.
  auto plan_at = [](const std::string& anchor) {
    return R"({"name": "t", "anchor": )" + anchor +
           R"(, "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "stone"}]})";
  };
  // An empty `says` marks a row that must succeed. In the absolute-form rows the host inside the
  // target is checked even when the Host header is good, and a target without a path is read as
  // "/".
  const std::vector<Case> cases{
      {"an array to a plan route", raw_post("/plan", "[1, 2]"), 400,
       "bad body: the request body must be a JSON object"},
      {"an array to /state", raw_post("/state", "[]"), 400,
       "bad body: the request body must be a JSON object"},
      {"text to /survey", raw_post("/survey", "\"x\""), 400,
       "bad body: the request body must be a JSON object"},
      {"a NaN anchor", raw_post("/plan", plan_at("[NaN, 0, 11]")), 400, "x: cannot read NaN as an integer"},
      {"an anchor past a double", raw_post("/plan", plan_at("[0, 1e999, 11]")), 400,
       "y: cannot read Infinity as an integer"},
      {"a build at -Infinity", raw_post("/build", plan_at("[0, 0, -Infinity]")), 400,
       "z: cannot read -Infinity as an integer"},
      {"a survey from NaN", raw_post("/survey", R"({"x": NaN})"), 400, "x: cannot read NaN as an integer"},
      {"an absolute target", "GET http://" + here + "/state HTTP/1.1\r\nHost: " + here + "\r\n\r\n", 200, ""},
      {"an absolute target by name, with a query",
       "GET http://localhost:" + p + "/survey?x=3&w=4&h=4 HTTP/1.1\r\nHost: " + here + "\r\n\r\n", 200, ""},
      {"an absolute target in capitals", "GET HTTP://127.0.0.1:" + p + "/state HTTP/1.0\r\n\r\n", 200, ""},
      {"an absolute target without a path", "GET http://" + here + " HTTP/1.1\r\nHost: " + here + "\r\n\r\n",
       404, "no route /; routes: ["},
      {"an absolute target elsewhere",
       "GET http://evil.example:" + p + "/state HTTP/1.1\r\nHost: " + here + "\r\n\r\n", 403,
       "requests must be addressed to " + here},
      {"an absolute target on another port", "GET http://127.0.0.1:1/state HTTP/1.0\r\n\r\n", 403,
       "requests must be addressed to " + here},
      {"an absolute target without a host", "GET http:///state HTTP/1.1\r\nHost: " + here + "\r\n\r\n", 400,
       "bad request line"},
      {"HTTP/1.1 without Host", "GET /state HTTP/1.1\r\n\r\n", 400, "an HTTP/1.1 request must name its Host"},
      {"HTTP/1.1 POST without Host",
       "POST /plan HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", 400,
       "an HTTP/1.1 request must name its Host"},
      {"HTTP/1.0 without Host", "GET /state HTTP/1.0\r\n\r\n", 200, ""},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = raw_request(port, c.bytes);
    EXPECT_EQ(a.code, c.code) << c.what << ": " << a.body;
    expect_one_json_object(a, c.what);
    if (c.says.empty()) {
      EXPECT_EQ(json(a)["status"], "ok") << c.what << ": " << a.body;
    } else {
      EXPECT_TRUE(first_violation(a).starts_with(c.says)) << c.what << ": " << a.body;
    }
  }
  const HttpAnswer absolute = raw_request(
      port, "GET http://localhost:" + p + "/survey?x=3&w=4&h=4 HTTP/1.1\r\nHost: " + here + "\r\n\r\n");
  // The query behind an absolute target has to survive the rewriting: x is 3 and w and h are 4 as
  // asked, while y is left out and becomes 0.
  util::Json want = verbs::survey(*world, 3, 0, 4, 4, std::nullopt);
  want["status"] = "ok";
  EXPECT_EQ(json(absolute), want);
  EXPECT_EQ(at(0, 0, 11), AIR);  // no refused plan built anything
}

// A request holding megabytes of bad text is answered, and logged, by its first few hundred
// characters and its length; a failure no route foresaw is logged with where it was thrown.
TEST_F(ApiServerTest, megabytes_of_bad_request_text_are_echoed_by_their_start_and_length) {
  // The 200 bytes left over make room for the JSON around the text, so the body stays within
  // MAX_BODY and is refused for its contents and not for its size.
  const std::string text(MAX_BODY - 200, 'q');
  struct Case {
    const char* what;
    std::string target, body;
    int code;
    std::string says;  // the violation's start, before the echo
  };
  const std::vector<Case> cases{
      {"an integer that is text", "/prepare", R"({"x": ")" + text + R"(", "y": 0, "w": 4, "h": 4})", 500,
       "std::runtime_error: x: cannot read \"qqq"},
      {"a block name", "/plan",
       R"({"anchor": [0, 0, 11], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": ")" +
           text + R"("}]})",
       400, "unknown block 'qqq"},
      {"an op name", "/plan", R"({"anchor": [0, 0, 11], "ops": [{"op": ")" + text + R"("}]})", 400,
       "unknown op 'qqq"},
      {"an edge", "/prepare", R"({"x": 0, "y": 0, "w": 4, "h": 4, "edge": ")" + text + R"("})", 400,
       "edge must be 'skirt' or 'none', not 'qqq"},
      {"an undo job", "/undo", R"({"job": ")" + text + R"("})", 400, "no undo snapshot named 'qqq"},
  };
  for (const Case& c : cases) {
    // A new capture for each row, set up before the request, so the log examined below holds what
    // this one request printed.
    const testsupport::ConsoleCapture console;
    const HttpAnswer a = post(c.target, c.body);
    EXPECT_EQ(a.code, c.code) << c.what << ": " << a.body.substr(0, 400);
    ASSERT_LT(a.body.size(), 2048u) << c.what << ": " << a.body.substr(0, 400);
    expect_one_json_object(a, c.what);
    const std::string said = first_violation(a);
    EXPECT_TRUE(said.starts_with(c.says)) << c.what << ": " << said;
    // The echo has to run for nearly ECHO_CHARS letters, then an ellipsis and the full length. The
    // length is matched down to its thousands, and the 10 letters of slack leave room for a
    // slightly shorter echo.
    EXPECT_NE(said.find(std::string(util::ECHO_CHARS - 10, 'q') + "\u2026 (33,554,"), std::string::npos)
        << said;
    EXPECT_NE(said.find(" characters)"), std::string::npos) << said;
    const std::string log = console.text();
    ASSERT_LT(log.size(), 4096u) << c.what << ": " << log.substr(0, 400);
    if (c.code == 500) {
      // The log names the failure, its bounded text and where it was thrown.
      EXPECT_NE(log.find("[apiserver] POST /prepare failed: std::runtime_error: x: cannot read"),
                std::string::npos)
          << log;
      // Throw sites cannot be recorded in every build, so the two lines about where it was thrown
      // are checked where they are available.
      if (util::ThrowSites::available()) {
        EXPECT_NE(log.find("\n[apiserver]   at plan_int ("), std::string::npos) << log;
        EXPECT_NE(log.find("plan.cpp:"), std::string::npos) << log;
      }
    }
  }
  // A job name of a million digits is no job of this server's, and is not matched a
  // character at a time (which took the game down with a stack overflow).
  const HttpAnswer digits = post("/undo", R"({"job": "job_)" + std::string(1'000'000, '7') + R"(_build"})");
  EXPECT_EQ(digits.code, 400);
  EXPECT_TRUE(first_violation(digits).starts_with("no undo snapshot named 'job_777"))
      << digits.body.substr(0, 400);
  // Request text beyond the body: a path, and a length that is no number.
  const std::string long_path = "/" + std::string(60'000, 'r');
  const HttpAnswer lost = raw_request(port, raw_get(long_path));
  EXPECT_EQ(lost.code, 404);
  ASSERT_LT(lost.body.size(), 2048u) << lost.body.substr(0, 400);
  EXPECT_TRUE(first_violation(lost).starts_with("no route /rrr")) << first_violation(lost);
  EXPECT_NE(first_violation(lost).find("\u2026 (60,001 characters)"), std::string::npos);
  const HttpAnswer odd = raw_request(port, "POST /state HTTP/1.1\r\n" + host_line() +
                                               "Content-Length: " + std::string(60'000, 'z') + "\r\n\r\n");
  EXPECT_EQ(odd.code, 400);
  ASSERT_LT(odd.body.size(), 2048u) << odd.body.substr(0, 400);
  EXPECT_NE(first_violation(odd).find("\u2026 (60,000 characters)"), std::string::npos)
      << first_violation(odd);
}

// An answer its client leaves unread holds its memory, which counts in the budget as a body
// being read does: past it, a new request is answered 503 at once until the answer is taken.
TEST_F(ApiServerTest, unread_answers_count_in_the_buffer_budget) {
  http::Limits limits;
  limits.buffered_bytes = 1 << 20;
  restart(limits);
  // Larger than all the system may take in for the server and for a client that reads nothing.
  std::size_t send_max = 4 << 20;
  // The file holds three numbers: the smallest, default and largest send buffer. Reading three
  // times into one variable leaves the largest. If the file cannot be opened the variable keeps
  // its 4 MiB.
  std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> send_max >> send_max >> send_max;
  // 4 MiB more than the largest send buffer, and base64 adds another third. With the client's
  // receive buffer held to 256 KiB, the system cannot absorb the answer, so a good part of it
  // stays in the server's memory, far above the 1 MiB budget.
  game.picture_bytes = send_max + (4 << 20);

  LoopbackSocket reader(port);
  reader.set_receive_buffer(256 << 10);
  reader.set_read_timeout(std::chrono::seconds(30));
  reader.send_all(raw_post("/screenshot", R"({"pos": [0, 0, 50], "hpr": [0, 0, 0], "return_png": true})"));
  while (server->queued_snapshots() < 1) std::this_thread::yield();
  pump();
  // The head has come: the answer is being written, and most of it waits in the server.
  const std::string head = reader.read_until("\r\n\r\n");
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;

  // Even a request without a body is refused while the unread answer exceeds the budget.
  const HttpAnswer state = get("/state");
  EXPECT_EQ(state.code, 503);
  EXPECT_EQ(first_violation(state), "server busy");
  const HttpAnswer small_body = post("/survey", R"({"w": 4, "h": 4})");
  EXPECT_EQ(small_body.code, 503);

  // Taken whole, the answer gives its share back before the connection ends.
  const std::string rest = reader.read_all();
  const HttpAnswer whole = parse_answer(head + rest);
  EXPECT_EQ(util::base64_decode(json(whole)["png_base64"].get<std::string>()).size(), game.picture_bytes);
  EXPECT_EQ(get("/state").code, 200);
}

// The routes that read only what the pump posted, or the request itself, are answered on the
// serving thread: with the one request thread held by a build they are still answered, and
// the state answer changes with what the pump posts.
TEST_F(ApiServerTest, state_and_vantages_need_no_request_thread) {
  http::Limits limits;
  // With a single worker, held inside the gate by the build, any route that needed a request
  // thread would get no answer within the 20 seconds.
  limits.workers = 1;
  restart(limits);
  BusyGate gate(*server);
  auto running = std::async(std::launch::async, [&] { return post("/build", tower_plan()); });
  gate.wait_inside();

  const HttpAnswer before = raw_request(port, raw_get("/state"), std::chrono::seconds(20));
  EXPECT_EQ(before.code, 200);
  EXPECT_EQ(json(before)["day"], game.frames);
  EXPECT_EQ(json(raw_request(port, raw_post("/state", "{}"), std::chrono::seconds(20))), json(before));
  const HttpAnswer poses = raw_request(
      port, raw_post("/vantages", R"({"min": [0, 0, 10], "size": [4, 4, 4]})"), std::chrono::seconds(20));
  EXPECT_EQ(poses.code, 200) << poses.body;
  EXPECT_EQ(json(poses)["vantages"].size(), 5u);
  EXPECT_EQ(raw_request(port, raw_get("/nowhere"), std::chrono::seconds(20)).code, 404);
  // The pump does not need the busy lock either: it runs while the build holds it, and the next
  // state answer carries the new frame count.
  pump();
  const HttpAnswer after = raw_request(port, raw_get("/state"), std::chrono::seconds(20));
  EXPECT_EQ(json(after)["day"], game.frames);
  EXPECT_EQ(json(after)["chunks"]["built"], game.frames);
  EXPECT_NE(json(after), json(before));

  gate.open();
  EXPECT_EQ(running.get().code, 200);
}

// A request read whole is closed as soon as it is answered: clients that keep their end open
// after reading cost the server nothing, however long it would drain a refused one.
TEST_F(ApiServerTest, an_answered_request_read_whole_is_closed_at_once) {
  http::Limits limits;
  limits.connections = 1;  // at most four connections kept, lingering ones among them
  // Far longer than the test: if a served connection lingered like a refused one, the places would
  // stay taken and a later client of the eight would be turned away.
  limits.linger = std::chrono::minutes(10);
  restart(limits);
  std::vector<std::unique_ptr<LoopbackSocket>> kept;
  for (int i = 0; i < 8; ++i) {
    kept.push_back(std::make_unique<LoopbackSocket>(port));
    kept.back()->set_read_timeout(std::chrono::seconds(10));
    kept.back()->send_all(raw_get("/state"));
    HttpAnswer a;
    // read_all() returns when the server closes its end, so a good parse within the 10 seconds
    // also proves the close. The sockets stay in `kept`, so no client hangs up first.
    ASSERT_NO_THROW(a = parse_answer(kept.back()->read_all())) << i;
    EXPECT_EQ(a.code, 200) << i;
  }
}

// The same verbs through the command line and the server give the same answers; twin worlds
// keep the two writers apart.
class VerbParityTest : public BuildTest {};

TEST_F(VerbParityTest, each_verb_answers_the_same_through_the_command_line_and_the_server) {
  auto cells = std::make_shared<ChunkCells>();
  cells->ids.fill(AIR);
  for (int x = 0; x < CHUNK; ++x)
    for (int y = 0; y < CHUNK; ++y) {
      // Stone below GROUND_TOP and grass at it. This ground has to match that of the fixture's own
      // world, or surveys and site searches would differ between the twins.
      for (int z = 0; z < GROUND_TOP; ++z) cells->at(x, y, z) = block_id("stone");
      cells->at(x, y, GROUND_TOP) = block_id("grass");
    }
  // Writes 5 by 5 chunks around the origin into the world named "cli", which the command line
  // works on. The server keeps to the fixture's world, so an applied build on one side does not
  // show up on the other.
  for (int cx = -2; cx <= 2; ++cx)
    for (int cy = -2; cy <= 2; ++cy) put_chunk(cx, cy, *cells, "cli");
  const std::string plan_file = (root / "plan.json").string();
  // The temporary stream closes at the end of the statement, so the file is complete when it is
  // read back. Both sides thereby get the same plan text.
  std::ofstream(plan_file)
      << R"({"name": "t", "anchor": [2, 3, 11], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [2, 2, 3], "block": "stone"}]})";
  const std::string plan_text = util::read_text(plan_file);

  FakeGame game;
  ApiServer server(game.peers(*world, root / "caps"), 0);
  auto cli = [&](std::vector<std::string> args) {
    // The shared arguments go in before the pointers are taken, because inserting may move the
    // strings that argv points to.
    args.insert(args.begin(), {"qorvale-buildapi", "--world", "cli", "--seed", "1"});
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    // The exit code is not looked at: failures are compared as well, by the JSON printed to `out`.
    run_buildapi(static_cast<int>(argv.size()), argv.data(), out, err);
    return util::loads(out.str());
  };
  auto live = [&](const std::string& method, const std::string& target, const std::string& body) {
    util::Json r = util::loads(http_request(server.port(), method, target, body).body);
    return r;
  };
  // The server adds "status": "ok" where the command line prints none; a job's clock time
  // may differ by a second between the twins.
  auto without_status = [](util::Json r) {
    if (r.is_object() && r.value("status", "") == "ok") r.erase("status");
    if (r.contains("jobs"))
      for (auto& job : r["jobs"]) job.erase("time");
    return r;
  };
  struct Case {
    const char* verb;
    std::vector<std::string> cli;
    std::string method, target, body;
  };
  // The order of the rows matters. "apply" creates job_0001_build in both worlds, "jobs" then
  // lists it and "undo" takes it back, so that "prepare" finds the original ground again. A row
  // that changes the world, put before "apply", would shift the job number.
  const std::vector<Case> cases{
      {"survey", {"survey", "--rect", "0,0,8,8"}, "GET", "/survey?w=8&h=8", ""},
      {"find-site",
       {"find-site", "--size", "4,4", "--near", "8,8", "--radius", "32"},
       "POST",
       "/find-site",
       R"({"w": 4, "h": 4, "near": [8, 8], "radius": 32})"},
      {"dry run", {"build", "--dry-run", plan_file}, "POST", "/plan", plan_text},
      {"apply", {"build", plan_file}, "POST", "/build", plan_text},
      {"jobs", {"jobs"}, "GET", "/jobs", ""},
      {"undo", {"undo", "job_0001_build"}, "POST", "/undo", R"({"job": "job_0001_build"})"},
      {"prepare",
       {"prepare", "--rect", "0,0,4,4", "--z", "10"},
       "POST",
       "/prepare",
       R"({"x": 0, "y": 0, "w": 4, "h": 4, "z": 10})"},
      {"bad plan", {"build", "--dry-run", (root / "missing_anchor.json").string()}, "POST", "/plan", "{}"},
      {"unknown water",
       {"prepare", "--rect", "0,0,4,4", "--z", "10", "--water", "boil"},
       "POST",
       "/prepare",
       R"({"x": 0, "y": 0, "w": 4, "h": 4, "z": 10, "water": "boil"})"},
  };
  // The table above holds just the path; the file has to exist by the time the loop runs that row.
  // Its {} matches the body sent to the server.
  std::ofstream(root / "missing_anchor.json") << "{}";
  for (const Case& c : cases) {
    const util::Json from_cli = cli(c.cli);
    const util::Json from_server = live(c.method, c.target, c.body);
    EXPECT_EQ(without_status(from_cli), without_status(from_server)) << c.verb;
    if (std::string(c.verb) == "unknown water") {
      EXPECT_EQ(from_server["violations"][0], "water must be 'refuse' (the default) or 'fill', not 'boil'");
    }
  }
  server.stop();
}

}  // namespace
}  // namespace qorvale::testing
