#pragma once

// Destruction: bullet hits that crack and burst blocks, explosions and craters, impact marks,
// flying debris, falling plants, felled trees and the collapse of whatever lost its support.
// Every removal writes air through the world store, tells the block lights and forgets the
// cell; each operation hands its one dirty set to the re-mesh queue.
//
// Every peer is optional: an empty callback is skipped (no audio, no particles, no animals),
// so the object runs headless in tests.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <glm/vec3.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/scene/node_path.h"
#include "engine/scene/render_attribs.h"
#include "game/player/interact.h"
#include "game/world/blocks.h"
#include "game/world/world.h"
#include "util/mtrng.h"

namespace engine {
class Texture;
class TextureStage;
}  // namespace engine

namespace qorvale {

class AtlasSet;
class FloraSet;

struct CellHash {
  std::size_t operator()(const Cell& c) const noexcept {
    const auto h = (std::uint64_t(std::uint32_t(c[0])) * 0x9E3779B97F4A7C15ull) ^
                   (std::uint64_t(std::uint32_t(c[1])) * 0xC2B2AE3D27D4EB4Full) ^
                   std::uint64_t(std::uint32_t(c[2]));
    return std::size_t(h ^ (h >> 29));
  }
};
using CellSet = std::unordered_set<Cell, CellHash>;

// The render pipeline's haze fields that marks copy, since they are drawn without shaders.
struct HazeFields {
  double density = 0.0;
  double scale_height = 60.0;
  double base_height = 0.0;
};

struct DestructionPeers {
  engine::NodePath scene_root;
  // Folder of "crack_{i}.png"; a missing image leaves that stage untextured.
  std::filesystem::path crack_dir;
  // The flora templates, whatever the current style; absent: plants fall without a prop.
  std::shared_ptr<const FloraSet> flora;
  std::function<void(const engine::NodePath&)> exclude_from_shadows;
  std::function<glm::dvec3()> camera_pos;
  std::function<HazeFields()> haze;  // empty: the defaults

  std::function<void(const DirtySet&)> remesh;  // queued, no immediate chunk
  std::function<void(int x, int y, int z)> block_broken;
  // Particles: `n` chips of `bid` from the cell whose lower corner is `corner`.
  std::function<void(const glm::dvec3& corner, BlockId bid, int n)> burst;
  // Audio.
  std::function<void(const std::string& bank, const glm::dvec3& pos, double volume,
                     std::array<double, 2> rate)>
      play_at;
  std::function<void(BlockId, const Cell&)> block_break_sound;
  // Animals and the sanctuary.
  std::function<void(double x, double y, double radius)> disturb;
  std::function<void(const Cell&)> sanctuary_remove;
  // Seed of the presentation draws; absent seeds from the system's entropy.
  std::optional<std::uint32_t> seed;
};

class Destruction : public InteractDestruction {
 public:
  Destruction(DestructionPeers app, World& world, const AtlasSet& atlas_set,
              std::shared_ptr<engine::Texture> atlas_tex, const engine::Material& terrain_mat,
              std::shared_ptr<engine::TextureStage> orm_stage = nullptr,
              std::shared_ptr<engine::Texture> orm_tex = nullptr,
              std::shared_ptr<engine::TextureStage> emis_stage = nullptr,
              std::shared_ptr<engine::Texture> emis_tex = nullptr);
  ~Destruction() override;
  Destruction(const Destruction&) = delete;
  Destruction& operator=(const Destruction&) = delete;

  // Bullets burst a block after this many hits; absent: immune (no record, unbreakable, liquid).
  static std::optional<int> hits_needed(int bid);

  void bullet_hit(const Cell& cell, const Cell& face, const glm::dvec3& point, const glm::dvec3& direction);
  void explode_block(const Cell& cell, BlockId bid, std::optional<glm::dvec3> direction = std::nullopt);
  void crater(const glm::dvec3& pos, std::optional<Cell> cell = std::nullopt,
              std::optional<Cell> face = std::nullopt, std::optional<double> radius = std::nullopt);

  // InteractDestruction.
  void drop_plant(const Cell& cell, BlockId bid) override;
  void forget_cell(const Cell& cell) override;
  void check_support(const std::vector<Cell>& removed, DirtySet& dirty) override;
  std::vector<Cell> fell_mesh_tree(const Cell& cut, BlockId bid, const glm::dvec3& direction,
                                   DirtySet& dirty) override;
  std::vector<Cell> fell_mesh_tree(const Cell& cut, BlockId bid, std::optional<glm::dvec3> direction,
                                   DirtySet& dirty);

  void spawn_debris(const glm::dvec3& centre, BlockId bid, int n = 6,
                    std::optional<glm::dvec3> bias = std::nullopt, double spread = 2.6);

  void update(double dt);
  void cleanup();

  // A premultiplied darkening map, the same for a variant on every run.
  static std::shared_ptr<engine::Texture> _pock_tex(int variant);

  DestructionPeers app;
  World& world;
  const AtlasSet& atlas_set;
  std::shared_ptr<engine::TextureStage> stage;
  util::MtRng _rng;
  engine::NodePath fx_root;

  std::unordered_map<Cell, int, CellHash> damage;

  struct Decal {
    engine::NodePath node;
    Cell cell;
    double trans = 1.0;
  };
  struct FadingDecal {
    engine::NodePath node;
    double left, trans;
  };
  engine::NodePath decal_root;
  std::vector<Decal> decals;  // oldest first
  std::vector<FadingDecal> _fading;
  double _haze_timer = 0.0;
  std::array<std::shared_ptr<engine::Texture>, 3> _pocks;

  struct CrackUse {
    Cell cell;
    int overlay;
  };
  std::array<std::shared_ptr<engine::Texture>, 5> crack_texs;
  engine::NodePath crack_root;
  std::vector<engine::NodePath> crack_pool;
  std::vector<CrackUse> _cracks;  // least recently used first
  std::vector<int> _crack_free;   // most recently freed last

  struct Debris {
    int slot;
    std::uint32_t gen;
    glm::dvec3 vel, spin;
    double age, life, scale;
  };
  engine::NodePath debris_root, _cube;
  std::vector<engine::NodePath> debris_pool;
  std::vector<std::uint32_t> _slot_gen;
  int _next = 0;
  std::vector<Debris> debris_live;

  // A voxel-tree rig, or a falling cluster (with its drop).
  struct Rig {
    engine::NodePath root;
    std::vector<std::pair<engine::NodePath, BlockId>> parts;
    double t = 0.0;
    double drop = 0.0;
  };
  struct TreeProp {
    engine::NodePath root, model;
    double t = 0.0;
    double light = 1.0;
    BlockId bid = AIR;
    bool crashed = false;
  };
  std::vector<Rig> fells;
  std::vector<TreeProp> tree_fells;
  std::vector<Rig> falls;

  struct PlantProp {
    engine::NodePath node;
    double age = 0.0, light = 1.0;
    glm::dvec3 vel;
    double spin_h = 0.0, spin_p = 0.0;
  };
  engine::NodePath flora_root;
  std::map<BlockId, std::vector<engine::NodePath>> _plant_meshes;
  std::map<BlockId, engine::NodePath> _plant_cards;
  std::map<BlockId, std::array<float, 2>> _plant_jitter;
  std::map<BlockId, int> _plant_yaw;
  std::vector<PlantProp> plant_props;

  bool _clear_cell(const Cell& cell, BlockId bid, DirtySet& dirty,
                   std::optional<glm::dvec3> bias = std::nullopt, int debris_n = 6, int crumbs = 8);

 private:
  // Construction.
  void _build_decals();
  void _build_cracks();
  void _build_debris(std::shared_ptr<engine::Texture> atlas_tex, const engine::Material& terrain_mat,
                     std::shared_ptr<engine::TextureStage> orm_stage,
                     std::shared_ptr<engine::Texture> orm_tex);
  void _build_plant_templates(std::shared_ptr<engine::Texture> atlas_tex, const engine::Material& terrain_mat,
                              std::shared_ptr<engine::TextureStage> orm_stage,
                              std::shared_ptr<engine::Texture> orm_tex);
  void _prop_states(const engine::NodePath& np, std::shared_ptr<engine::Texture> atlas_tex,
                    const engine::Material& terrain_mat, std::shared_ptr<engine::TextureStage> orm_stage,
                    std::shared_ptr<engine::Texture> orm_tex) const;

  // A copy of the shared cube showing the block's side tile.
  engine::NodePath _block_cube_copy(const engine::NodePath& parent, BlockId bid) const;
  void _set_side_tile(const engine::NodePath& np, BlockId bid) const;

  // Marks and cracks.
  void _spawn_decal(const Cell& cell, const Cell& face, const glm::dvec3& point, BlockId bid);
  void _show_crack(const Cell& cell, double frac);
  void _haze_decals();

  // Felling.
  std::vector<Cell> _maybe_fell(const Cell& cut, std::optional<glm::dvec3> direction, DirtySet& dirty);
  double _fall_heading(std::optional<glm::dvec3> direction);
  void _build_fell_rig(const Cell& cut, const std::vector<std::pair<Cell, BlockId>>& cells, double heading);
  void _spawn_tree_prop(const Cell& cell, BlockId bid, std::optional<glm::dvec3> direction);
  void _shatter_rig(Rig& rig);
  void _tree_crash(TreeProp& prop);

  // Support.
  CellSet _pop_door_halves(const std::vector<Cell>& removed, DirtySet& dirty);
  void _pop_fixtures(const std::vector<Cell>& cells, DirtySet& dirty);
  // The floating component grown from `start`, left in `_component`; false when grounded.
  bool _support_component(const Cell& start, int wx, int wy, int z_floor, CellSet& grounded);
  int _drop_below(int x, int y, int z) const;
  void _collapse(std::vector<Cell> component, DirtySet& dirty);

  // Per frame.
  void _update_plant_props(double dt);
  void _update_debris(double dt);

  // Reading and writing cells with their bookkeeping.
  int _at(const Cell& c) const { return world.block_at(c[0], c[1], c[2]); }
  bool _remove(const Cell& c, DirtySet& dirty);  // air, lights, forget; false when unchanged
  void _sound_at(BlockId bid, const Cell& cell, const char* bank, double volume);
  void _burst(const Cell& cell, BlockId bid, int n) const;

  std::shared_ptr<engine::TextureStage> _emis_stage;
  std::shared_ptr<engine::Texture> _emis_tex;

  // Scratch of the support searches, reused across one call's searches.
  std::vector<Cell> _stack;
  std::vector<Cell> _component;
  CellSet _in_component;
};

}  // namespace qorvale
