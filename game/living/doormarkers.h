#pragma once

// Door markers: a small spinning green diamond with a soft glow floats above every working
// door the Build API registered (the meta's "door_markers"), so the doors into furnished rooms
// stand out. A marker shows only while its cell holds a door and lies within range.

#include <array>
#include <functional>
#include <glm/glm.hpp>
#include <map>

#include "engine/scene/node_path.h"

namespace qorvale {

class World;

struct DoorMarkersPeers {
  engine::NodePath render;                 // the scene root, outside every emission-scaled root
  std::function<glm::dvec3()> player_pos;  // feet position
  std::function<bool()> cine_active;       // the cinematic camera is filming; optional
};

class DoorMarkers {
 public:
  static constexpr double RANGE = 140.0;    // planar distance from the player at which a marker shows, m
  static constexpr double REFRESH_S = 0.5;  // registry and validity tick
  static constexpr double SPIN_DEG_S = 80.0;
  static constexpr double BOB_AMP = 0.08;  // m
  static constexpr double BOB_HZ = 0.45;
  static constexpr double HALF_W = 0.22;  // diamond half width at the equator
  static constexpr double HALF_H = 0.34;  // tip to equator
  static constexpr double LIFT = 2.45;    // centre above the door's base cell
  static constexpr double NUDGE = 0.55;   // outward toward the door's facing

  using Cell = std::array<int, 3>;
  struct Marker {
    engine::NodePath pivot;
    glm::dvec3 pos;
    bool visible = false;
  };

  DoorMarkers(DoorMarkersPeers peers, const World& world);
  ~DoorMarkers();
  DoorMarkers(const DoorMarkers&) = delete;
  DoorMarkers& operator=(const DoorMarkers&) = delete;

  void set_enabled(bool on);
  void update(double dt);
  void destroy();

  bool enabled = true;
  engine::NodePath root;  // "door-markers"
  const std::map<Cell, Marker>& markers() const { return _markers; }
  double spin_deg() const;

 private:
  void _refresh();
  Marker& _build_marker(const Cell& cell);

  DoorMarkersPeers _peers;
  const World& _world;
  engine::NodePath _diamond;  // shared body, copied under each pivot (the copies share its geometry)
  engine::NodePath _halo;     // template halo card
  std::map<Cell, Marker> _markers;
  double _t = 0.0;
  double _tick = 0.0;
  bool _root_hidden = false;
};

}  // namespace qorvale
