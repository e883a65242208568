// Deterministic mutation fuzzing of HTTP request text: the request reader on its own, and the
// live Build API over real sockets. Every mutated request is read or refused, every answer is
// one JSON object with a status code the builders' guide names, and the server keeps serving.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "game/buildapi/apiserver.h"
#include "game/buildapi/buildapi_test_fixture.h"
#include "game/buildapi/httpserve.h"
#include "tests/support/fuzz_mutator.h"
#include "tests/support/loopback_http.h"
#include "util/json.h"

namespace qorvale::testing {
namespace {

// The head test uses this value and the socket test the next one, so the two draw separate,
// repeatable mutations.
constexpr std::uint32_t REQUEST_SEED = 20261217;

// Calls the head parser without a socket. A refusal must carry code 400, 431 or 501 and a message;
// a head that is read must have a known method and version, a target starting with a slash and no
// more headers than the limit.
TEST(HostileRequests, mutated_request_heads_are_read_or_refused_with_a_code_of_the_guide) {
  // The seeds hold forms that are easy to misread: a query key given twice, a length with leading
  // zeros, a percent-escaped minus sign and a plus sign. Each stops after its last header, without
  // the blank line that ends a head on the wire.
  const Bytes seeds[] = {
      "GET /state HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nAccept: */*\r\n",
      "POST /survey?x=10&y=-20&w=4&h=4&x=99 HTTP/1.1\r\nHost: localhost:8000\r\nContent-Type: "
      "application/json; charset=utf-8\r\nContent-Length: 12\r\n",
      "POST /build HTTP/1.0\r\nOrigin: http://127.0.0.1:8000\r\nSec-Fetch-Site: same-origin\r\n"
      "Content-Length: 00040\r\nExpect: 100-continue\r\n",
      "GET /find-site?nx=%2D5&ny=+7&radius=64 HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n",
  };
  const http::Limits limits;
  Mutator mutate(REQUEST_SEED);
  int read = 0;
  for (int i = 0; i < 6000; ++i) {
    const Bytes head = mutate(seeds[i % std::size(seeds)]);
    // A new request for each case, so fields filled by an earlier head cannot satisfy the checks
    // below.
    http::Request req;
    refuse_or_accept(
        [&] {
          // A value means the head was refused; an empty result means req has been filled in.
          if (const auto refused = http::parse_head(head, limits, req)) {
            ASSERT_TRUE(refused->code == 400 || refused->code == 431 || refused->code == 501)
                << refused->code;
            ASSERT_FALSE(refused->message.empty());
            return;
          }
          ++read;
          ASSERT_TRUE(req.method == "GET" || req.method == "POST") << head;
          ASSERT_TRUE(req.version == "HTTP/1.1" || req.version == "HTTP/1.0") << head;
          ASSERT_EQ(req.target.front(), '/') << head;
          ASSERT_LE(req.headers.size(), limits.headers);
        },
        head);
  }
  RecordProperty("heads_read", read);
  EXPECT_GT(read, 0);
}

class HostileRequestsLive : public BuildTest {};

// Runs 700 requests against one server, each on its own connection. The world and the jobs carry
// over from request to request, so an answer may depend on earlier ones, yet its form must hold
// whatever the state.
TEST_F(HostileRequestsLive, mutated_requests_through_a_socket_are_each_answered_with_one_json_object) {
  ApiPeers peers;
  // The server gets a plain pointer while the fixture keeps ownership. The server is local to the
  // test body, so it is gone before the fixture is.
  peers.world = world.get();
  peers.tiles = [](const std::string&) { return TileSample{}; };
  peers.screencaps = root / "screencaps";
  // A short deadline, so that a mutation that leaves the head unfinished costs little time.
  http::Limits limits;
  limits.request_deadline = std::chrono::milliseconds(2000);
  // Port 0 lets the system choose a free port; the real number is read back below and goes into
  // the Host header.
  ApiServer server(peers, 0, limits);
  server.set_snapshot_timeout(std::chrono::milliseconds(5));
  const int port = server.port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Takes the length from the body it is given, so a body damaged beforehand still travels under a
  // correct Content-Length.
  const auto request = [&](const std::string& method, const std::string& target, const std::string& body) {
    return method + " " + target + " HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  struct Seed {
    std::string method, target, body;
  };
  const std::vector<Seed> seeds{
      {"GET", "/state", ""},
      {"POST", "/plan",
       R"({"name": "t", "anchor": [2, 3, 11], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [2, 1, 3], "block": "stone"}]})"},
      {"POST", "/build",
       R"({"name": "t", "anchor": [4, 3, 11], "ops": [{"op": "line", "from": [0, 0, 0], "to": [3, 0, 2], "block": "glass"}]})"},
      {"POST", "/survey?x=1&y=2", R"({"w": 8, "h": 8, "datum": 10})"},
      {"POST", "/find-site", R"({"w": 4, "h": 4, "near": [8, 8], "radius": 32})"},
      {"POST", "/vantages", R"({"min": [100, 200, 130], "size": [16, 12, 10]})"},
      {"POST", "/screenshot",
       R"({"pos": [0, 0, 50], "look_at": [5, 5, 5], "size": [64, 32], "return_png": true})"},
      {"POST", "/prepare", R"({"x": 0, "y": 0, "w": 4, "h": 4, "z": 10, "edge": "none", "water": "fill"})"},
      {"POST", "/undo", R"({"job": "job_0001_build"})"},
      {"GET", "/jobs", ""},
  };
  const std::set<int> guide_codes{200, 400, 403, 404, 405, 408, 415, 431, 500, 501, 503};
  Mutator mutate(REQUEST_SEED + 1);
  int answered = 0;
  for (int i = 0; i < 700; ++i) {
    // There are ten seeds and three kinds of damage, and 10 and 3 share no factor, so a seed with
    // a body meets each kind within 30 cases.
    const Seed& s = seeds[static_cast<std::size_t>(i) % seeds.size()];
    // A third damage the whole text, a third the body under a true length, a third one value.
    Bytes bytes;
    // Seeds without a body have no JSON to damage, so they take this branch in every round.
    if (i % 3 == 0 || s.body.empty()) {
      bytes = mutate(request(s.method, s.target, s.body));
    } else if (i % 3 == 1) {
      bytes = request(s.method, s.target, mutate(s.body));
    } else {
      bytes = request(s.method, s.target, util::dumps(mutate_value(util::loads(s.body), mutate)));
    }
    if (bytes.empty()) continue;
    LoopbackSocket socket(port);
    // Ten times the server's request deadline, so an unfinished request can still get its answer,
    // while a server that hangs fails the test instead of blocking it.
    socket.set_read_timeout(std::chrono::seconds(20));
    socket.send_all(bytes);
    socket.finish_sending();
    const std::string raw = socket.read_all();
    HttpAnswer a;
    ASSERT_NO_THROW(a = parse_answer(raw)) << ::testing::PrintToString(bytes.substr(0, 300));
    ++answered;
    ASSERT_TRUE(guide_codes.contains(a.code)) << a.code << ": " << a.body;
    ASSERT_EQ(a.headers.at("content-type"), "application/json");
    // The body must be printable ASCII or newlines, so other text echoed from a request has to
    // arrive escaped. Reading bytes as unsigned keeps values from 0x80 up positive, and the upper
    // bound rejects them.
    for (const unsigned char c : a.body) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << a.body;
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(a.body)) << a.body;
    ASSERT_TRUE(parsed.is_object() && parsed.contains("status")) << a.body;
  }
  RecordProperty("requests_answered", answered);
  // Only empty mutations skip the count, as a failed ASSERT ends the test, so this allows at most
  // 99 of them in 700.
  EXPECT_GT(answered, 600);
  // One undamaged request at the end shows the server still works after all the others.
  EXPECT_EQ(http_request(port, "GET", "/state").code, 200);
}

}  // namespace
}  // namespace qorvale::testing
