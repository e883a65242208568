#pragma once

// Chunk streaming: keeps the chunks around the player generated, meshed and attached. Two
// workers generate and mesh; the main thread walks the ring nearest first, harvests finished
// jobs once per frame, attaches at most the attach budget of meshes, and detaches and evicts
// what falls behind the view distance. Edits come back through `remesh`. Main thread only.

#include <array>
#include <deque>
#include <functional>
#include <future>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/scene/node_path.h"
#include "engine/scene/render_attribs.h"
#include "game/mesh/mesher.h"
#include "game/stream/chunkman_pipeline.h"
#include "game/stream/mesher_geom.h"
#include "game/world/chunkkey.h"
#include "game/world/config_flora.h"
#include "util/step_timer.h"

namespace engine {
class Texture;
class TextureStage;
}  // namespace engine

namespace qorvale {

class AtlasSet;
class ChunkPool;
class LightManager;
class World;
struct RegionSources;

// "failed": a job failed twice; the walk passes the chunk over until it is evicted.
enum class ChunkState { new_, gen, ready, meshing, built, failed };
std::string_view chunk_state_name(ChunkState state);

// A finished mesh with each pass already laid out as vertex arrays, in the mesh's pass order:
// the worker does the copying, so attaching only hands buffers over.
struct ChunkGeometry {
  struct Pass {
    std::string name;
    GeomArrays arrays;
  };
  std::vector<Pass> passes;
};

// What a worker hands back: a generation is done, or a mesh of a record's version.
struct ChunkJobResult {
  bool is_mesh = false;
  int version = 0;
  ChunkGeometry mesh;
  double ms = 0.0;
};

struct ChunkRecord {
  int cx = 0, cy = 0;
  ChunkState state = ChunkState::new_;
  engine::NodePath np;                            // the chunk node while attached
  std::map<std::string, engine::NodePath> nodes;  // pass name -> geometry node while attached
  int version = 0;
  bool lights_registered = false;

  bool has_job() const { return future.valid(); }
  bool job_done() const;

  // The job on the pool and what it needs to run again after a failure.
  std::future<ChunkJobResult> future;
  std::function<ChunkJobResult()> job;
  bool retried = false;
  bool edit = false;  // the job re-meshes an edit: it runs and attaches before streaming meshes
};

struct ChunkStats {
  long long built = 0;     // attaches since the manager was made, re-attaches included
  double meshed_ms = 0.0;  // the latest asynchronous mesh job
  int resident = 0;        // records
  int inflight = 0;        // jobs running at the start of the latest update
};

// The two worker jobs. Left empty, they are the world's `obtain_blocks` and `mesh_chunk`.
// `mesh` meshes into the calling thread's buffers and returns `buffers.mesh`.
struct ChunkJobs {
  std::function<void(int cx, int cy)> generate;
  std::function<const ChunkMesh&(const ChunkRegion& region, const UVTables& uvt, std::array<int, 2> origin,
                                 MeshBuffers& buffers)>
      mesh;
  // Hands the heaps' free memory back to the system once the ring is quiet (on a worker).
  std::function<void()> release_memory;
};

struct MeshResult {
  std::shared_ptr<ChunkRecord> record;
  int version = 0;
  ChunkGeometry mesh;
  bool edit = false;  // queued ahead of every streaming result
};

// The four atlases as engine textures: one set per atlas set, shared by every chunk manager
// and by whoever else draws with them (the game holds it across a world switch), released
// with its last holder.
struct AtlasTextures {
  std::shared_ptr<engine::Texture> atlas, emission, normal, orm;
};

// The sky sample's colours that the voxel water reads.
struct WaterSky {
  glm::vec3 horizon{0.12f, 0.16f, 0.22f};
  glm::vec3 zenith{0.03f, 0.06f, 0.12f};
};

// The ring offsets for a view distance: within (r + 0.5) chunks, nearest first, ties by dx
// then dy.
std::vector<std::array<int, 2>> ring_offsets(int r);

class ChunkManager {
 public:
  // `render_root`: the scene root "qorvale_world" hangs under. `lights` and `pipeline` may be
  // null (no block lights, no pipeline variants). Takes the atlas set's shared textures (made
  // here when nobody holds them), builds the material, stages, UV tables, the root with its
  // water inputs, the pool and the ring.
  ChunkManager(World& world, const AtlasSet& atlas, const engine::NodePath& render_root,
               LightManager* lights = nullptr, const ChunkPipeline* pipeline = nullptr, ChunkJobs jobs = {});
  ~ChunkManager();
  ChunkManager(const ChunkManager&) = delete;
  ChunkManager& operator=(const ChunkManager&) = delete;

  void update(const glm::dvec3& player_pos);
  void remesh(const std::set<ChunkKey>& keys, std::optional<ChunkKey> immediate_key = std::nullopt);
  bool loaded_near(int cx, int cy, int r = 1) const;
  int set_view_distance(int r);
  void set_flora_style(FloraStyle style);
  void update_water_env(double time_s, const glm::vec3& cam_pos, const glm::vec3& light_dir,
                        const glm::vec3& light_color, const WaterSky& sky);
  void cleanup();

  engine::NodePath root;
  ChunkStats stats;
  std::set<ChunkKey> pending_remesh;  // the fluids add keys too
  // Where the attach, node-building and detach steps report their time; none times nothing.
  util::StepSink* step_sink = nullptr;

  std::shared_ptr<const AtlasTextures> textures;
  // The shared set's four, for the attach path and the other systems that draw with them.
  std::shared_ptr<engine::Texture> atlas_tex, emis_tex, normal_tex, orm_tex;
  struct States {
    engine::Material terrain_mat;
    std::shared_ptr<engine::TextureStage> emis_stage, norm_stage, orm_stage;
  };
  States _states;

  int view_distance() const { return _view_distance; }
  const std::vector<std::array<int, 2>>& ring() const { return _ring; }
  const std::deque<MeshResult>& mesh_results() const { return _mesh_results; }
  // Records in insertion order; null for a key without one.
  const std::vector<std::shared_ptr<ChunkRecord>>& records() const { return _records; }
  const ChunkRecord* record(ChunkKey key) const;
  ChunkKey centre() const { return _centre; }

 private:
  std::shared_ptr<ChunkRecord> find(ChunkKey key) const;
  std::shared_ptr<ChunkRecord> obtain_record(ChunkKey key);
  void submit(ChunkRecord& rec, std::function<ChunkJobResult()> job, bool edit = false);
  std::function<ChunkJobResult()> mesh_job(ChunkRecord& rec, RegionSources sources);
  std::function<ChunkJobResult()> gen_job(ChunkRecord& rec);
  void harvest();
  void queue_mesh(MeshResult entry);
  void walk_ring(int budget);
  void run_queued_remesh();
  void attach_results();
  void detach_and_evict();
  void _attach(ChunkRecord& rec, ChunkGeometry mesh);
  // The mesh's pass nodes with their terrain or water states, under `parent`.
  std::map<std::string, engine::NodePath> _build_nodes(const ChunkRecord& rec, ChunkGeometry& mesh,
                                                       const engine::NodePath& parent);
  void _detach(ChunkRecord& rec, bool keep_lights);
  void set_water_inputs();
  std::shared_ptr<const AtlasTextures> build_textures(const AtlasSet& atlas);

  World& _world;
  LightManager* _lights;
  const ChunkPipeline* _pipeline;
  ChunkJobs _jobs;
  const AtlasSet& _atlas;
  std::shared_ptr<const UVTables> _uvt;
  std::unique_ptr<ChunkPool> _pool;

  int _view_distance;
  std::vector<std::array<int, 2>> _ring;
  ChunkKey _centre;
  std::vector<std::shared_ptr<ChunkRecord>> _records;
  std::unordered_map<ChunkKey, std::shared_ptr<ChunkRecord>, ChunkKeyHash> _by_key;
  std::deque<MeshResult> _mesh_results;  // at most one a record, edits first
  // Updates in a row that ended with no job running and no finished mesh waiting.
  int _quiet_updates = 0;
  // The main thread's own buffers, for the edited chunk meshed at once.
  std::unique_ptr<MeshBuffers> _edit_buffers;
};

}  // namespace qorvale
