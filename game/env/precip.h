#pragma once
// Rain streaks or snow flakes around the camera, drawn as one dynamic geometry of
// camera-facing cards rewritten each frame (one draw call whatever the drop count), and the
// thunder synthesis used when no thunder recordings are shipped. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <glm/vec3.hpp>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/world/config_env.h"
#include "game/worldgen/noise.h"

namespace engine {
class VertexData;
}  // namespace engine

namespace qorvale {

struct PrecipPeers {
  engine::NodePath scene_root;
  // The pipeline's shadow-caster exclusion; skipped when empty.
  std::function<void(const engine::NodePath&)> exclude_from_shadows;
  // The world's highest solid cell of a column; absent when the chunk is not resident.
  std::function<std::optional<int>(int wx, int wy)> highest_solid;
};

class PrecipFX {
 public:
  static constexpr int FLOATS_PER_VERTEX = 7;  // x, y, z, r, g, b, a

  // `rng` gives the cosmetic draws and must outlive the effect.
  PrecipFX(PrecipPeers app, TerrainRng& rng, int pool = WEATHER_FX_POOL);
  ~PrecipFX();
  PrecipFX(const PrecipFX&) = delete;
  PrecipFX& operator=(const PrecipFX&) = delete;

  void update(double dt, double intensity, bool snow, const glm::vec3& cam, double cam_heading);
  void cleanup();

  int active_count() const;
  // The vertex rows as written by the last update (4 × pool rows of seven floats).
  std::span<const float> vertices() const { return _verts; }

  const int pool;
  std::vector<float> position;  // pool × 3, drop bottoms in world space
  std::vector<float> speed;
  std::vector<float> kill_height;
  std::vector<float> sway_offset;
  std::vector<std::uint8_t> active;
  bool snow = false;
  double time = 0.0;
  std::shared_ptr<engine::VertexData> vdata;
  engine::NodePath node;

 private:
  void _spawn(std::span<const int> indices, const glm::vec3& cam);
  void _deactivate_all();
  void _build_quads(double intensity, double cam_heading);

  PrecipPeers _app;
  TerrainRng& _rng;
  std::vector<float> _verts;
  std::vector<int> _scratch;
};

// Writes one synthesized thunder sound: a mono 16-bit PCM WAV of `dur` seconds at `sr` Hz,
// the same bytes for the same seed. Throws std::system_error when the file cannot be written;
// an existing file is replaced whole or not at all.
void _synth_thunder(const std::filesystem::path& path, std::uint64_t seed, double dur, int sr = 22050);
// The samples `_synth_thunder` writes.
std::vector<std::int16_t> thunder_samples(std::uint64_t seed, double dur, int sr = 22050);

}  // namespace qorvale
