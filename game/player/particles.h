#pragma once

// Block-break chips: camera-facing squares cut from a block's side texture that fly out of
// the cell and fall under reduced gravity for under a second. The cards are made once and
// reused in ring order, so a burst never creates a node.

#include <array>
#include <cstdint>
#include <functional>
#include <glm/vec3.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/world/blocks.h"
#include "game/worldgen/noise.h"

namespace engine {
class Texture;
}  // namespace engine

namespace qorvale {

class AtlasSet;

inline constexpr int PARTICLE_POOL = 140;
inline constexpr int BURST_CHIPS = 16;

struct ParticlePeers {
  engine::NodePath scene_root;
  // The pipeline's shadow-caster exclusion; skipped when empty.
  std::function<void(const engine::NodePath&)> exclude_from_shadows;
  // Seed of the chip draws; absent seeds from the system's entropy.
  std::optional<std::uint64_t> seed;
};

class Particles {
 public:
  Particles(ParticlePeers app, const AtlasSet& atlas_set, std::shared_ptr<engine::Texture> atlas_tex,
            int pool = PARTICLE_POOL);
  ~Particles();
  Particles(const Particles&) = delete;
  Particles& operator=(const Particles&) = delete;

  // `pos` is a cell's lower corner: the chips start around its centre.
  void burst(const glm::dvec3& pos, int block_id, int n = BURST_CHIPS);
  void update(double dt);
  void cleanup();

  struct Chip {
    int card;
    glm::dvec3 vel;
    double age, life;
    std::uint64_t issue;
  };

  engine::NodePath root;
  std::vector<engine::NodePath> pool;
  std::vector<std::uint64_t> issues;  // per card, raised at every issue
  std::vector<Chip> live;
  int next_card = 0;

 private:
  double uniform(double lo, double hi) { return lo + (hi - lo) * _rng.uniform(); }

  const AtlasSet& _atlas;
  TerrainRng _rng;
};

}  // namespace qorvale
