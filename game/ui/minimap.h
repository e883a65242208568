#pragma once
// The minimap: a framed north-up map card in the bottom-left corner with the player arrow in
// its centre, scrolling over a canvas baked from the world's map folder, with symbols for the
// working doors, lift lobbies and home beacon the world's registries point at. A world without
// a map folder gets the object and nothing else: its keys answer with a message. Main thread
// only; the canvas bake runs on a worker of its own.

#include <array>
#include <filesystem>
#include <functional>
#include <future>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/ui/knobs.h"
#include "game/ui/minimap_bake.h"

namespace engine {
class Texture;
}

namespace qorvale {

class World;

struct MinimapPeers {
  engine::NodePath anchor;           // the bottom-left 2-D anchor
  std::filesystem::path map_folder;  // the maps root joined with the world's name
  std::function<glm::dvec3()> player_pos;
  std::function<double()> player_heading;  // degrees, counter-clockwise, 0 facing +Y
  // Whether a cinematic camera is filming; empty while there is none.
  std::function<bool()> cine_active;
  std::function<void(const std::string&)> flash;
  // The settings overlay's: stores, saves and applies a knob.
  std::function<void(const std::string&, const KnobValue&)> set_value;
  // Runs first on the bake thread.
  std::function<void()> bind_thread;
};

class Minimap {
 public:
  inline static constexpr double MARKER_TICK_S = 0.5;
  inline static constexpr double EDGE_BAND = 0.015;

  struct Layer {
    std::string name;  // doors, lifts or home
    bool on = true;
    std::vector<glm::dvec2> points;  // world x, y
    std::vector<engine::NodePath> pool;
    engine::NodePath node;  // "layer_<name>"
  };

  // Reads the map folder; on a usable manifest builds the widget and starts the bake worker.
  Minimap(MinimapPeers peers, const World& world);
  ~Minimap();
  Minimap(const Minimap&) = delete;
  Minimap& operator=(const Minimap&) = delete;

  void update(double dt);
  void set_enabled(bool on);
  void set_layer(const std::string& name, bool on);
  void set_size(const std::string& mode);
  void toggle_user();
  void toggle_size();
  void cycle_zoom();
  void destroy();
  // The frame's rectangle in `space` (left, right, bottom, top) while the minimap is on
  // screen, so that other elements can stay clear of it; none while it is not.
  std::optional<glm::vec4> screen_box(const engine::NodePath& space) const;

  bool available = false;
  bool enabled = true;
  const SizeMode* mode = &MODES[0];
  std::optional<MapManifest> map;
  std::size_t chosen = 0;        // the level index the zoom cycle picked
  std::optional<Canvas> canvas;  // the canvas on screen
  bool bake_in_flight() const { return _inflight.valid(); }
  std::shared_ptr<engine::Texture> texture;  // "minimap"
  engine::NodePath root, border, map_card, markers, arrow, chevron, attribution;
  std::array<Layer, 3> layers;
  double marker_timer = 0.0;

 private:
  void _build_widget();
  void _remove_widget();
  void _upkeep(const glm::dvec3& pos);
  void _refresh_markers();
  std::vector<glm::dvec2> _read_points(const std::string& layer) const;
  void _place_markers(const glm::dvec2& player_px);
  bool _cine() const { return _peers.cine_active && _peers.cine_active(); }
  // N and Alt+N: silent under the cinematic camera, a message on a world without a map.
  bool _key_acts();
  void _show_root(bool show);

  MinimapPeers _peers;
  const World& _world;
  std::unique_ptr<BakeWorker> _worker;
  std::future<BakeResult> _inflight;
  bool _root_hidden = false;
  std::array<engine::NodePath, 3> _symbol;  // per layer, the template copied into its pool
};

}  // namespace qorvale
