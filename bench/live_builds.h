#pragma once

// The memory benchmarks' live Build API client and the settled ring they measure at. The
// client builds a box of stone next to the player through the game's own server and undoes
// it, again and again, as fast as the server answers, while the game steps its frames: an
// agent's session, where changes come faster than the chunks re-mesh and attach.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "bench/resident.h"
#include "game/app/app.h"
#include "game/buildapi/apiserver.h"
#include "game/player/player.h"
#include "game/stream/chunkman.h"
#include "game/world/chunkkey.h"
#include "tests/support/loopback_http.h"

// Steps until the ring has been quiet for 30 frames: no attach, no job in flight, no mesh
// waiting. The game hands its free heap back on the ring's second quiet update. Returns the
// frames it stepped.
inline int settle(qorvale::Qorvale& app) {
  long long last_built = -1;
  int frame = 0;
  for (int quiet = 0; quiet < 30 && frame < 20000; ++frame) {
    app.step();
    const qorvale::ChunkManager& chunks = *app.chunkman;
    if (chunks.stats.built != last_built) {
      last_built = chunks.stats.built;
      quiet = 0;
    } else if (chunks.stats.inflight == 0 && chunks.mesh_results().empty()) {
      ++quiet;
    }
  }
  return frame;
}

// The box's lowest corner: on the chunk corner nearest the player, so that the box changes
// four chunks and each change re-meshes those and their neighbours.
inline std::array<int, 3> box_by_the_player(const qorvale::Qorvale& app, int side) {
  using qorvale::CHUNK;
  const glm::dvec3 at = app.player->pos;
  const auto corner = [&](double v) { return int(std::lround(v / CHUNK)) * CHUNK - side / 2; };
  return {corner(at.x), corner(at.y), int(at.z) + 1};
}

struct LiveSession {
  int changes = 0;  // a build and its undo are two
  int shots = 0;
  double seconds = 0.0;
  // Resident memory at its highest over the session's frames and when its last change was
  // answered, and the finished meshes then waiting to attach.
  double peak_mb = 0.0, end_mb = 0.0;
  std::size_t meshes_waiting = 0;
};

// `changes` builds and undos of a `side`-block box of stone at `box`, with a screenshot of the
// box after every `shot_every`-th build, before its undo (0: none). Throws when the server
// refuses one.
inline LiveSession live_builds(qorvale::Qorvale& app, std::array<int, 3> box, int side, int changes,
                               int shot_every = 0) {
  const int port = app.apiserver->port();
  const auto post = [port](const char* path, const std::string& body) {
    const auto answer = qorvale::testing::http_request(port, "POST", path, body);
    if (answer.code != 200)
      throw std::runtime_error(fmt::format("{} answered {}: {}", path, answer.code, answer.body));
    return nlohmann::json::parse(answer.body);
  };
  const auto start = std::chrono::steady_clock::now();
  auto client = std::async(std::launch::async, [&] {
    LiveSession done;
    for (int build = 0; done.changes < changes; ++build) {
      const auto made = post(
          "/build", fmt::format(R"({{"name": "box{}", "anchor": [{}, {}, {}], "ops": [{{"op": )"
                                R"("fill", "pos": [0, 0, 0], "size": [{}, {}, {}], "block": "stone"}}]}})",
                                build, box[0], box[1], box[2], side, side, side));
      ++done.changes;
      if (shot_every > 0 && (build + 1) % shot_every == 0) {
        post(
            "/screenshot",
            fmt::format(R"({{"pos": [{}, {}, {}], "look_at": [{}, {}, {}], "size": [320, 180]}})",
                        box[0] - 12, box[1] - 12, box[2] + 10, box[0] + side / 2, box[1] + side / 2, box[2]));
        ++done.shots;
      }
      if (done.changes < changes) {
        post("/undo", fmt::format(R"({{"job": "{}"}})", made.at("job").get<std::string>()));
        ++done.changes;
      }
    }
    return done;
  });
  double peak = 0.0;
  while (client.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    app.step();
    peak = std::max(peak, resident_mb());
  }
  LiveSession done = client.get();
  done.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done.end_mb = resident_mb();
  done.peak_mb = std::max(peak, done.end_mb);
  done.meshes_waiting = app.chunkman->mesh_results().size();
  return done;
}
