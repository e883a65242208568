#pragma once

// The animal manager: every animal of the open world. It plans a herd per chunk from the
// seed, materializes the herds of resident chunks in a ring around the player and spawns
// them one animal a frame, despawns herds that fall out of the ring, restores the saved
// tamed animals, culls by distance, runs each animal's behaviour, plays calls and herd loops,
// caps and reaps corpses, and keeps the rescue score in the world's "animals.json".
// Main thread only.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/living/animal.h"
#include "game/living/model_ahead.h"
#include "game/world/chunkkey.h"
#include "util/json.h"

namespace engine {
class Sound;
}

namespace qorvale {

// The distance gain of herd loops and calls: 0 from `audible` on.
double _att(double d, double ref, double audible);

// The terrain under a herd's home: surface height before trees, and biome.
struct HomeColumn {
  int height = 0;
  int biome = 0;
};
using ColumnQuery = std::function<HomeColumn(std::int64_t wx, std::int64_t wy)>;

// A chunk's herd from the seed and the terrain alone, or none.
std::optional<HerdPlan> plan_herd(std::int64_t seed, int cx, int cy, const ColumnQuery& column);

// The chunk offsets of the herd ring, nearest first.
const std::vector<std::array<int, 2>>& herd_ring();

// What the manager needs of the player each frame.
struct PlayerPose {
  glm::dvec3 pos{0.0};
  bool flying = false, running = false, crouched = false, moving = false, frozen = false;
};

struct AnimalPeers {
  engine::NodePath scene_root;
  const engine::Clock* clock = nullptr;
  std::filesystem::path assets;  // models under "animals"
  std::filesystem::path sounds;  // calls and loops under "animals"
  std::function<glm::dvec3()> camera_pos;
  std::function<std::optional<double>()> hour;  // absent without a clock
  // Pipeline operations; empty where the pipeline lacks them.
  std::function<void(const engine::NodePath&, bool)> set_shadow_casting;
  std::function<void(const engine::NodePath&, const glm::vec3&)> push_irradiance;
  std::function<void()> refresh_skinning_budget;
  std::function<void(bool)> set_srgb_inputs;
  // Audio, read at use (it is built after the animals); without it no call or loop sounds.
  std::function<bool()> has_audio;
  std::function<std::shared_ptr<engine::Sound>(const std::filesystem::path&)> load_sfx;
  std::function<void(const std::string& bank, double volume)> play;
  // Combat, sanctuary and HUD; empty ones are absent systems.
  std::function<bool()> player_dead;
  std::function<void(double amount, const std::array<double, 3>& source, const std::string& killer)>
      hurt_player;
  std::function<std::optional<Point2>(double x, double y)> claim_at;
  std::function<void(const std::string&)> flash;
};

struct HerdEmitter;

class AnimalManager final : public AnimalHost {
 public:
  AnimalManager(AnimalPeers peers, const World& world);
  ~AnimalManager();
  AnimalManager(const AnimalManager&) = delete;
  AnimalManager& operator=(const AnimalManager&) = delete;

  static double hit_radius(const Animal& a);

  // AnimalHost.
  engine::NodePath animal_root() const override { return root; }
  const engine::Clock& clock() const override { return *_peers.clock; }
  const World& world() const override { return _world; }
  std::filesystem::path assets_root() const override { return _peers.assets; }
  bool player_hidden() const override { return _player_hidden; }
  bool is_night() const override { return _is_night; }
  const std::vector<std::shared_ptr<Animal>>& animals() const override { return _animals; }
  void call_now(Animal& a, double gain = 1.0, double rate = 1.0) override;
  void disturb(const Point2& pos, double radius = 10.0) override;
  void on_death(Animal& a) override;
  void set_shadow_casting(const engine::NodePath& np, bool casts) override;
  bool has_irradiance_push() const override { return static_cast<bool>(_peers.push_irradiance); }
  void push_irradiance(const engine::NodePath& np, const glm::vec3& rgb) override;
  bool player_dead() const override { return _peers.player_dead && _peers.player_dead(); }
  void hurt_player(double amount, const std::array<double, 3>& source, const std::string& killer) override;
  bool has_sanctuary() const override { return static_cast<bool>(_peers.claim_at); }
  std::optional<Point2> claim_at(double x, double y) const override;
  void flash(const std::string& msg) override;

  std::pair<std::shared_ptr<Animal>, double> nearest_on_ray(const glm::dvec3& origin,
                                                            const glm::dvec3& direction, double t_max) const;
  void tame(Animal& a);
  std::vector<std::shared_ptr<Animal>> tamed_animals() const;
  int saved_count() const;
  // Writes "animals.json"; false, after one line, when it could not be written.
  bool save_tamed();
  void load_tamed();
  void set_enabled(bool on);
  void update(double dt, const PlayerPose& player);
  void cleanup();

  // Herds.
  std::shared_ptr<HerdPlan> herd_plan(int cx, int cy);
  void _materialize(const std::shared_ptr<HerdPlan>& plan);
  std::optional<std::array<double, 3>> _spawn_spot(const HerdPlan& plan, util::MtRng& rng) const;
  double _ground_at(const Point2& home) const;
  void _despawn(const ChunkKey& key);
  // The model file member `i` of a plan spawns with; null for a species without models.
  const std::filesystem::path* _member_file(const HerdPlan& plan, std::size_t i) const;
  void _read_models_ahead(const HerdPlan& plan);
  void _scan(const Point2& ppos);
  void _spawn_one();
  bool _spawn_tamed(const util::Json& rec, const Point2& ppos);
  const std::vector<std::shared_ptr<engine::Sound>>& _bank_for(const std::string& species);
  void _species_call(Animal& a, double d, double dt);

  engine::NodePath root;
  bool enabled = true;
  int lost = 0;
  std::map<std::string, int> stats{{"active", 0}, {"animated", 0}};

  struct Spawn {
    std::shared_ptr<HerdPlan> plan;
    int index;
    std::string species;
    std::filesystem::path path;
  };
  std::map<ChunkKey, std::vector<std::shared_ptr<Animal>>> herds;
  std::map<ChunkKey, std::unique_ptr<HerdEmitter>> emitters;
  std::map<ChunkKey, std::shared_ptr<HerdPlan>> _plans;  // null: the chunk has no herd
  std::vector<Spawn> _spawn_queue;
  double _scan_t = 0.0;
  bool _batch_open = false;
  std::map<std::string, std::vector<std::filesystem::path>, std::less<>> species_files;
  // Every animal, living, dying and tamed, in spawn order.
  std::vector<std::shared_ptr<Animal>> _animals;
  std::vector<util::Json> _tamed_pending;
  int _tamed_seq = 0, _death_seq = 0;
  double _sprint_t = 0.0;
  const ModelReadAhead& models_ahead() const { return _models_ahead; }

 private:
  bool audio() const { return _peers.has_audio && _peers.has_audio(); }
  std::filesystem::path animals_json() const;
  std::optional<std::filesystem::path> _record_model(const util::Json& rec) const;
  const std::vector<std::filesystem::path>& loop_files();

  AnimalPeers _peers;
  const World& _world;
  ModelReadAhead _models_ahead;
  std::set<std::string, std::less<>> _warned;
  std::map<std::string, std::vector<std::shared_ptr<engine::Sound>>, std::less<>> _call_banks;
  std::optional<std::vector<std::filesystem::path>> _loop_files;
  // Records whose model would not load: written back as they came, never retried.
  std::vector<util::Json> _tamed_kept;
  Point2 _ppos{0.0, 0.0};
  bool _player_hidden = false;
  bool _is_night = false;
};

// A herd's looping sound bed at its home, silent when the file did not load.
struct HerdEmitter {
  HerdEmitter(const std::function<std::shared_ptr<engine::Sound>(const std::filesystem::path&)>& load,
              const std::filesystem::path& path, const std::array<double, 3>& pos);
  void update(const glm::dvec3& cam);
  void stop();

  std::array<double, 3> pos;
  std::shared_ptr<engine::Sound> snd;
};

}  // namespace qorvale
