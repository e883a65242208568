#pragma once

// Block interaction: the voxel ray cast, timed mining with a crack overlay, breaking and
// placing under the registry's placement rules, the right-button verbs (gates and doors,
// bells, the station clock, lift buttons, the treat, the home beacon and the sanctuary
// banner), the hotbar with its palette, pick-block and holster, and the pointer buttons.
//
// Every peer is optional: an empty callback or a null pointer is skipped, so the class
// runs headless in tests and before the systems it calls exist.

#include <array>
#include <filesystem>
#include <functional>
#include <glm/vec3.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/world/blocks.h"
#include "game/world/chunkkey.h"
#include "game/world/config.h"
#include "game/world/world.h"

namespace engine {
class EventOwner;
class Messenger;
class Texture;
}  // namespace engine

namespace qorvale {

class Player;
class TargetHighlight;

using Cell = std::array<int, 3>;

inline constexpr double TREAT_REACH_EXTRA = 1.5;
inline constexpr double PLACE_REPEAT = 0.24;
inline constexpr double ITEM_REPEAT = 0.35;
inline constexpr double MIN_MINE_TIME = 0.05;
inline constexpr int CRACK_STAGES = 5;
inline constexpr int LILY_CLIMB = 12;

struct RayHit {
  Cell cell;
  Cell face;  // unit normal back toward the viewer; zero when the ray starts inside
};

// Amanatides-Woo traversal through `world.block_at`. `direction` is a unit vector. With
// `plants` false only solid blocks stop the ray.
std::optional<RayHit> raycast(const World& world, const glm::dvec3& origin, const glm::dvec3& direction,
                              double max_dist, bool plants = true);

// The unit cube's faces: top, bottom, +x, -x, +y, -y, each with its corners in the order
// that takes the texture coordinates (0,0), (1,0), (1,1), (0,1).
using CubeFace = std::array<std::array<float, 3>, 4>;
inline constexpr std::array<CubeFace, 6> CUBE_FACES{{
    {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    {{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {{{1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {1, 1, 1}}},
    {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
}};

// A unit cube (0..1) with texture coordinates 0..1 on every face, in a geom node `name`: the
// crack overlay of mining and of destruction.
engine::NodePath _make_cube(const std::string& name);

// What destruction does for a mined cell.
class InteractDestruction {
 public:
  virtual ~InteractDestruction() = default;
  virtual void drop_plant(const Cell& cell, BlockId bid) = 0;
  virtual void forget_cell(const Cell& cell) = 0;
  virtual void check_support(const std::vector<Cell>& removed, DirtySet& dirty) = 0;
  // Clears the whole tree, telling the block lights itself; returns the cells removed.
  virtual std::vector<Cell> fell_mesh_tree(const Cell& cell, BlockId bid, const glm::dvec3& forward,
                                           DirtySet& dirty) = 0;
};

class InteractWeapons {
 public:
  virtual ~InteractWeapons() = default;
  virtual bool drawn() const = 0;                   // a weapon is out (its mode is not "blocks")
  virtual void select(const std::string& key) = 0;  // "blocks" puts the weapon away
  virtual std::string selected() const = 0;         // the remembered weapon
  virtual void cycle(int d) = 0;
  virtual void set_trigger(bool down) = 0;
  virtual void set_holstered(bool on) = 0;
};

class InteractGamepad {
 public:
  virtual ~InteractGamepad() = default;
  virtual bool mine_held() const = 0;
  virtual bool place_held() const = 0;
  virtual void pulse(double low, double high, double seconds) = 0;
};

// The block in hand (the view model).
class HeldItemView {
 public:
  virtual ~HeldItemView() = default;
  virtual void set_block(BlockId bid) = 0;
  virtual void set_holstered(bool on) = 0;
  virtual void swing() = 0;
};

// The animal a treat ray found.
struct AnimalOnRay {
  std::string species;  // with underscores, such as "Polar_Bear"
  std::string cls;      // behaviour class
  bool tamed = false;
  std::function<void()> tame;
};

struct InteractPeers {
  bool selftest = false;  // no bindings
  engine::Messenger* messenger = nullptr;
  // Where the crack cube and the highlight hang; empty builds neither.
  engine::NodePath scene_root;
  // Folder of "crack_{i}.png"; a missing image leaves that stage untextured.
  std::filesystem::path crack_dir;
  // Camera world position and unit forward vector.
  std::function<std::pair<glm::dvec3, glm::dvec3>()> camera_ray;

  std::function<void(const DirtySet& keys, std::optional<ChunkKey> immediate)> remesh;
  std::function<void(int x, int y, int z, BlockId bid)> block_placed;
  std::function<void(int x, int y, int z)> block_broken;

  std::function<void(const std::string&)> flash;
  std::function<void(const std::vector<BlockId>&)> update_hotbar;
  std::function<void(int)> set_slot;
  std::function<bool()> overlay_open;  // block picker or performance overlay shown

  std::function<void(const std::string& bank, double volume, std::array<double, 2> rate)> play;
  std::function<void(BlockId, const Cell&)> block_break_sound, block_place_sound;
  std::function<void()> bell_strike, clock_chime;

  std::function<void(double x, double y)> disturb;
  std::function<std::optional<AnimalOnRay>(const glm::dvec3& origin, const glm::dvec3& dir, double t_max)>
      nearest_on_ray;
  std::function<void(const Cell&)> sanctuary_add, sanctuary_remove;
  std::function<bool(const Cell& dest, std::optional<double> heading)> lift_request;
  std::function<void(const Cell&, BlockId)> burst;

  InteractDestruction* destruction = nullptr;
  InteractWeapons* weapons = nullptr;
  InteractGamepad* gamepad = nullptr;
  HeldItemView* viewmodel = nullptr;
};

class Interact {
 public:
  Interact(InteractPeers peers, World& world, Player& player);
  ~Interact();
  Interact(const Interact&) = delete;
  Interact& operator=(const Interact&) = delete;

  InteractPeers app;
  World& world;
  Player& player;

  std::optional<Cell> target;
  Cell target_face{0, 0, 0};
  double mine_progress = 0.0;
  std::optional<Cell> mine_target;
  std::unique_ptr<TargetHighlight> highlight;
  std::array<std::shared_ptr<engine::Texture>, CRACK_STAGES> crack_texs;
  engine::NodePath crack;
  std::optional<int> crack_stage;  // shown stage, absent while hidden

  std::array<BlockId, 9> hotbar{};
  int slot = 0;
  int block_slot = 0;
  bool holstered = false;

  void update(double dt);
  void cleanup();

  void select_slot(int i);
  void select_weapon_slot();
  void scroll_slot(int d);
  void cycle_palette(int d);
  void pick_block();
  void toggle_holster();
  // Ends the holster state when set (the block picker's pick does this).
  void _unholster();
  // The pointer buttons; a modal overlay lets both go as it takes the input.
  void _on_lmb(bool down);
  void _on_rmb(bool down);

 private:
  // The steps of `update`.
  void _mine(double dt);
  void _break(const Cell& pos, BlockId bid);
  void _place();
  bool _try_interact();
  bool _toggle_gate(int gx, int gy, int gz, BlockId bid);
  void _use_item(const Block& b);
  std::string _facing() const;
  BlockId _orient(BlockId bid, const Block& b) const;
  void _pop_old_beacon(const Cell& pos);

  // The pointer buttons and the holster.
  void _apply_holster();
  bool _overlay_open() const;
  InteractWeapons* _weapons() const;

  void bind_events();
  bool dead() const;
  void clear_mining();
  void hide_crack();
  void show_crack(const Cell& cell, int stage);
  void swing() const;
  void play_tick() const;

  double _place_cooldown = 0.0;
  bool _lmb = false, _rmb = false, _fire_held = false;
  // A right press not yet seen by an update: a click whose press and release both fall between
  // two frames (a slow frame) still places or uses once.
  bool _rmb_pressed = false;
  std::unique_ptr<engine::EventOwner> _events;
};

}  // namespace qorvale
