#pragma once
// The live Build API: a small HTTP server on 127.0.0.1 serving the open world's Build API to
// agents while the player plays. Request threads touch only the world and the `BuildAPI`;
// everything that needs the engine (re-meshing, block lights, banners, screenshots) is queued
// for `pump`, which the game's frame task calls on the main thread. Headless: the game hands
// in its systems as the hooks of `ApiPeers`.
#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "game/buildapi/datasheet.h"
#include "game/buildapi/httpserve.h"
#include "game/buildapi/plan.h"
#include "game/world/chunkkey.h"

namespace qorvale {

class World;

// A sanctuary banner that a build, prepare or undo added or removed.
struct BannerOp {
  bool add = false;
  std::array<int, 3> cell{};
};

// One screenshot as the pump hands it to the renderer.
struct SnapshotShot {
  std::array<double, 3> pos{};
  std::array<double, 3> hpr{};  // degrees
  std::array<int, 2> size{1280, 720};
  std::filesystem::path file;
};

// What the server asks of the running game. `bind_thread` and `tiles` are called on the
// server's threads; every other hook on the main thread, from the constructor or `pump`. An
// empty hook is a system the game lacks.
struct ApiPeers {
  World* world = nullptr;
  std::function<void(const std::string& name)> bind_thread;
  // {"player": {"pos", "heading", "mode"}, "spawn": [x, y, z], "home": cell or null,
  //  "hour": ..., "day": ...}
  std::function<PlanJson()> live_state;
  // {"built", "meshed_ms", "resident", "inflight"}
  std::function<PlanJson()> chunk_stats;
  std::function<void(const std::set<ChunkKey>&)> remesh;
  std::function<std::set<ChunkKey>()> light_chunk_keys;
  std::function<void(const ChunkKey&)> unregister_lights, register_lights;
  std::function<void(const BannerOp&)> replay_banner;
  std::function<PlanJson()> banner_meta;
  // Renders and writes the picture; throws on failure.
  std::function<void(const SnapshotShot&)> render_snapshot;
  TileSource tiles;
  std::filesystem::path screencaps;
};

class ApiServer {
 public:
  // Binds 127.0.0.1:`port` (0 lets the system choose), starts serving and prints the address.
  // Throws std::runtime_error "[apiserver] cannot bind 127.0.0.1:<port>: <error>". `limits`
  // are the server's bounds on clients (tests shorten them).
  ApiServer(ApiPeers peers, int port, const http::Limits& limits = {});
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Main thread, once per frame.
  void pump();
  // Stops accepting, drops every connection still sending its request, answers what waits
  // (for the busy lock, in the snapshot queue or for a request thread) with "server
  // stopping", lets running handlers finish and joins every server thread. Harmless twice;
  // never throws.
  void stop();

  int port() const;

  // Test seams: the snapshot wait, and a call made with the busy lock held (route path).
  void set_snapshot_timeout(std::chrono::milliseconds timeout);
  void set_busy_hook(std::function<void(std::string_view route)> hook);
  // Handlers waiting for the busy lock now; screenshots waiting for the pump.
  int busy_waiters() const;
  std::size_t queued_snapshots() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// The five camera poses around a box (a dry run's `world_bbox`), as `/vantages` gives them.
PlanJson vantages_for(const std::array<double, 3>& min, const std::array<double, 3>& size);
// Heading and pitch in degrees that look from `pos` toward `target`; roll 0.
std::array<double, 3> look_hpr(const std::array<double, 3>& pos, const std::array<double, 3>& target);

}  // namespace qorvale
