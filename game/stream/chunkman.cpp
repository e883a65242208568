#include "game/stream/chunkman.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "engine/gfx/texture.h"
#include "engine/scene/texture_stage.h"
#include "game/art/flora.h"
#include "game/art/textures.h"
#include "game/env/ocean.h"
#include "game/stream/chunkman_pool.h"
#include "game/stream/lights.h"
#include "game/stream/mesher_geom.h"
#include "game/world/config.h"
#include "game/world/config_flora.h"
#include "game/world/world.h"
#include "render/water.h"
#include "util/alloc.h"
#include "util/console.h"

namespace qorvale {

std::string_view chunk_state_name(ChunkState state) {
  switch (state) {
    case ChunkState::new_:
      return "new";
    case ChunkState::gen:
      return "gen";
    case ChunkState::ready:
      return "ready";
    case ChunkState::meshing:
      return "meshing";
    case ChunkState::built:
      return "built";
    case ChunkState::failed:
      return "failed";
  }
  return "new";
}

bool ChunkRecord::job_done() const {
  return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::vector<std::array<int, 2>> ring_offsets(int r) {
  std::vector<std::array<int, 2>> out;
  const double reach = (r + 0.5) * (r + 0.5);
  for (int dx = -r; dx <= r; ++dx)
    for (int dy = -r; dy <= r; ++dy)
      if (dx * dx + dy * dy <= reach) out.push_back({dx, dy});
  // Stable: equal distances keep dx, then dy ascending.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a[0] * a[0] + a[1] * a[1] < b[0] * b[0] + b[1] * b[1];
  });
  return out;
}

namespace {

std::shared_ptr<engine::Texture> terrain_texture(const TerrainTexture& t) {
  const util::Image& img = *t.image;
  const int ch = img.channels();
  engine::Texture::Format format;
  if (t.srgb)
    format = ch == 4 ? engine::Texture::Format::srgb8_alpha8 : engine::Texture::Format::srgb8;
  else
    format = ch == 4 ? engine::Texture::Format::rgba8 : engine::Texture::Format::rgb8;
  auto tex = engine::Texture::make_2d(std::string(t.name), img.width(), img.height(), format);
  if (ch == 3 || ch == 4) {
    // Image rows run top first, the engine's bottom first.
    const auto src = img.samples8();
    const std::size_t row = std::size_t(img.width()) * ch;
    // In place: a second buffer of a 4096 atlas costs more than the copy itself.
    std::vector<std::uint8_t>& ram = tex->modify_ram_image();
    for (int y = 0; y < img.height(); ++y)
      std::memcpy(ram.data() + std::size_t(y) * row, src.data() + std::size_t(img.height() - 1 - y) * row,
                  row);
  }
  tex->min_filter = t.mipmaps ? engine::Texture::Filter::trilinear : engine::Texture::Filter::linear;
  tex->mag_filter =
      t.linear_magnification ? engine::Texture::Filter::linear : engine::Texture::Filter::nearest;
  tex->anisotropy = t.anisotropy;
  tex->set_wrap(t.repeat ? engine::Texture::Wrap::repeat : engine::Texture::Wrap::clamp);
  // The atlas set keeps the pixels; a second copy here would only wait for a re-upload that
  // never comes.
  tex->keep_ram = false;
  return tex;
}

std::string key_text(const ChunkRecord& rec) { return std::to_string(rec.cx) + "_" + std::to_string(rec.cy); }

// The hand-off copy: the mesh stays in its thread's buffers for the next chunk, and these
// arrays, made at their final size, go to the engine.
ChunkGeometry chunk_geometry(const ChunkMesh& mesh) {
  ChunkGeometry out;
  out.passes.reserve(mesh.passes.size());
  for (const ChunkMesh::Pass& pass : mesh.passes) out.passes.push_back({pass.name, geom_arrays(pass.part)});
  return out;
}

}  // namespace

ChunkManager::ChunkManager(World& world, const AtlasSet& atlas, const engine::NodePath& render_root,
                           LightManager* lights, const ChunkPipeline* pipeline, ChunkJobs jobs)
    : _world(world), _lights(lights), _pipeline(pipeline), _jobs(std::move(jobs)), _atlas(atlas) {
  if (!_jobs.generate) _jobs.generate = [&w = _world](int cx, int cy) { w.obtain_blocks(cx, cy); };
  if (!_jobs.release_memory) _jobs.release_memory = util::release_free_memory;
  if (!_jobs.mesh)
    _jobs.mesh = [](const ChunkRegion& r, const UVTables& u, std::array<int, 2> o,
                    MeshBuffers& b) -> const ChunkMesh& { return mesh_chunk(r, u, o, b); };

  _pool = std::make_unique<ChunkPool>(GEN_WORKERS, "chunk");
  textures = atlas.textures.lock();
  if (!textures) {
    textures = build_textures(atlas);
    atlas.textures = textures;
  }
  atlas_tex = textures->atlas;
  emis_tex = textures->emission;
  normal_tex = textures->normal;
  orm_tex = textures->orm;
  _states.terrain_mat = {"terrain", glm::vec4(1.0f), 1.0f, 1.0f, glm::vec4(1.0f)};
  _states.emis_stage = engine::TextureStage::make("emission", engine::TextureStage::Mode::emission, 10);
  _states.norm_stage = engine::TextureStage::make("normal", engine::TextureStage::Mode::normal, 20);
  _states.orm_stage = engine::TextureStage::make("selector", engine::TextureStage::Mode::selector, 30);

  _uvt = std::make_shared<const UVTables>(atlas, load_flora());
  root = render_root.attach_new_node("qorvale_world");
  set_water_inputs();
  if (_lights) _lights->set_chunk_root(root);
  _view_distance = VIEW_DISTANCE.load();
  _ring = ring_offsets(_view_distance);
}

ChunkManager::~ChunkManager() { cleanup(); }

std::shared_ptr<const AtlasTextures> ChunkManager::build_textures(const AtlasSet& atlas) {
  // The four atlases are most of the manager's build, nearly all of it the first touch of
  // their fresh memory; the workers, idle until the first update, share it with this thread.
  const auto sources = terrain_textures(atlas);
  for (const TerrainTexture& t : sources)
    if (t.image->empty()) throw std::logic_error("the atlases were released before their textures were made");
  std::array<std::shared_ptr<engine::Texture>, sources.size()> made;
  std::vector<std::future<void>> helpers;
  for (std::size_t i = 1; i < sources.size(); ++i) {
    auto task =
        std::make_shared<std::packaged_task<void()>>([&, i] { made[i] = terrain_texture(sources[i]); });
    helpers.push_back(task->get_future());
    _pool->submit([task] { (*task)(); });
  }
  std::exception_ptr failure;
  try {
    made[0] = terrain_texture(sources[0]);
  } catch (...) {
    failure = std::current_exception();
  }
  // Every helper is waited for before anything leaves: they write into this frame.
  for (auto& helper : helpers) {
    try {
      helper.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  auto out = std::make_shared<AtlasTextures>();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string_view name = sources[i].name;
    if (name == "atlas")
      out->atlas = made[i];
    else if (name == "emission")
      out->emission = made[i];
    else if (name == "normal")
      out->normal = made[i];
    else if (name == "orm")
      out->orm = made[i];
  }
  return out;
}

void ChunkManager::set_water_inputs() {
  // The sea's own water body, so that pools match the sea.
  const qorlume::WaterParams water = water_params();
  root.set_shader_input("u_time", 0.0f);
  root.set_shader_input("u_camera_pos", glm::vec3(0.0f));
  root.set_shader_input("u_shallow_color", water.derived_shallow());
  root.set_shader_input("u_deep_color", water.deep_color);
  root.set_shader_input("u_absorb", water.absorb);
  root.set_shader_input("u_alpha_k", water.alpha_k);
  root.set_shader_input("u_sun_dir_world", glm::vec3(0.0f, 0.0f, 1.0f));
  root.set_shader_input("u_sun_color", glm::vec3(1.0f));
  root.set_shader_input("u_sky_horizon", glm::vec3(0.12f, 0.16f, 0.22f));
  root.set_shader_input("u_sky_zenith", glm::vec3(0.03f, 0.06f, 0.12f));
  root.set_shader_input("u_haze_color", glm::vec3(0.6f, 0.71f, 0.85f));
  root.set_shader_input("u_sun_haze_color", glm::vec3(0.6f, 0.71f, 0.85f));
  root.set_shader_input("u_sun_power", 8.0f);
  root.set_shader_input("u_density", 0.0f);
  root.set_shader_input("u_inv_scale_h", 1.0f / 1200.0f);
  root.set_shader_input("u_base_h", 0.0f);
}

void ChunkManager::update_water_env(double time_s, const glm::vec3& cam_pos, const glm::vec3& light_dir,
                                    const glm::vec3& light_color, const WaterSky& sky) {
  if (root.is_empty()) return;
  root.set_shader_input("u_time", float(time_s));
  root.set_shader_input("u_camera_pos", cam_pos);
  root.set_shader_input("u_sun_dir_world", light_dir);
  const bool offered = _pipeline && _pipeline->water_sun;
  root.set_shader_input("u_sun_color",
                        offered ? _pipeline->water_sun(light_color) : qorlume::water_sun(light_color));
  root.set_shader_input("u_sky_horizon", sky.horizon);
  root.set_shader_input("u_sky_zenith", sky.zenith);
  if (_pipeline && _pipeline->atmosphere) {
    const AtmosphereValues a = _pipeline->atmosphere();
    root.set_shader_input("u_haze_color", a.haze_color);
    root.set_shader_input("u_sun_haze_color", a.sun_haze_color.value_or(a.haze_color));
    root.set_shader_input("u_sun_power", a.sun_power);
    root.set_shader_input("u_density", a.density);
    root.set_shader_input("u_inv_scale_h", 1.0f / a.scale_height);
    root.set_shader_input("u_base_h", a.base_height);
  }
}

std::shared_ptr<ChunkRecord> ChunkManager::find(ChunkKey key) const {
  auto it = _by_key.find(key);
  return it == _by_key.end() ? nullptr : it->second;
}

const ChunkRecord* ChunkManager::record(ChunkKey key) const { return find(key).get(); }

std::shared_ptr<ChunkRecord> ChunkManager::obtain_record(ChunkKey key) {
  auto& slot = _by_key[key];
  if (!slot) {
    slot = std::make_shared<ChunkRecord>();
    slot->cx = key.cx;
    slot->cy = key.cy;
    _records.push_back(slot);
  }
  return slot;
}

void ChunkManager::submit(ChunkRecord& rec, std::function<ChunkJobResult()> job, bool edit) {
  auto task = std::make_shared<std::packaged_task<ChunkJobResult()>>(job);
  rec.future = task->get_future();
  rec.job = std::move(job);
  rec.edit = edit;
  // Meshes jump the generation queue: a mesh needs only chunks already generated, and a
  // built centre opens the loading gate sooner than more terrain farther out would. An
  // edit's re-mesh jumps both: the player is looking at the hole it fills.
  using Priority = ChunkPool::Priority;
  _pool->submit([task] { (*task)(); }, edit                               ? Priority::edit
                                       : rec.state == ChunkState::meshing ? Priority::mesh
                                                                          : Priority::generate);
}

std::function<ChunkJobResult()> ChunkManager::gen_job(ChunkRecord& rec) {
  return [gen = _jobs.generate, cx = rec.cx, cy = rec.cy] {
    gen(cx, cy);
    return ChunkJobResult{};
  };
}

std::function<ChunkJobResult()> ChunkManager::mesh_job(ChunkRecord& rec, RegionSources sources) {
  // The tables current now: a style switch installs new ones without touching these. The
  // region's arrays are taken now and copied by the worker: a held array never changes, so
  // the copy is the one the main thread would have made, without its cost in the frame.
  return [mesh = _jobs.mesh, uvt = _uvt, sources = std::make_shared<const RegionSources>(std::move(sources)),
          origin = std::array<int, 2>{CHUNK * rec.cx, CHUNK * rec.cy}, version = rec.version] {
    // One set of buffers per worker, kept across jobs: fresh ones per job would pay their
    // allocation and page faults every time.
    thread_local MeshBuffers buffers;
    assemble_region(*sources, buffers.region);
    const auto start = std::chrono::steady_clock::now();
    ChunkJobResult out;
    out.is_mesh = true;
    out.version = version;
    const ChunkMesh& made = mesh(buffers.region, *uvt, origin, buffers);
    out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Laid out here rather than at attach: the copy would otherwise land in the main thread's frame.
    out.mesh = chunk_geometry(made);
    return out;
  };
}

void ChunkManager::update(const glm::dvec3& player_pos) {
  if (!_pool) return;
  // Truncation toward zero before the shift, so x = -0.5 streams around chunk 0.
  _centre = chunk_of_pos(player_pos.x, player_pos.y);

  int inflight = 0;
  for (const auto& rec : _records)
    if (rec->has_job() && !rec->job_done()) ++inflight;

  harvest();
  walk_ring(JOBS_PER_FRAME - inflight);
  run_queued_remesh();
  attach_results();
  detach_and_evict();

  stats.resident = int(_records.size());
  stats.inflight = inflight;

  const bool streaming =
      !_mesh_results.empty() ||
      std::any_of(_records.begin(), _records.end(), [](const auto& rec) { return rec->has_job(); });
  // The mesh buffers of a streaming burst stay free inside the heaps (the allocator is tuned
  // to keep them while chunks come and go); once the ring is quiet they go back, off this
  // thread. Not on the first quiet update: the meshes attached then drop their rows only at
  // their first draw, after it.
  const int quiet_before = _quiet_updates;
  _quiet_updates = streaming ? 0 : std::min(quiet_before + 1, 2);
  if (quiet_before == 1 && _quiet_updates == 2) _pool->submit(_jobs.release_memory);
}

void ChunkManager::harvest() {
  for (const auto& rec : _records) {
    if (!rec->job_done()) continue;
    ChunkJobResult result;
    try {
      result = rec->future.get();
    } catch (const std::exception& e) {
      // A failed job must not take the game down: one retry, then the chunk is skipped until
      // it is evicted (a failed centre chunk keeps the loading gate shut).
      const char* what = rec->state == ChunkState::gen ? "generation" : "meshing";
      if (!rec->retried) {
        util::say(
            fmt::format("[qorvale] chunk {} {} failed ({}); retrying once", key_text(*rec), what, e.what()));
        rec->retried = true;
        auto job = std::move(rec->job);
        submit(*rec, std::move(job), rec->edit);
      } else {
        util::say(fmt::format("[qorvale] chunk {} {} failed again ({}); skipping it", key_text(*rec), what,
                              e.what()));
        rec->future = {};
        rec->job = {};
        rec->state = ChunkState::failed;
      }
      continue;
    }
    rec->future = {};
    rec->job = {};
    rec->retried = false;
    if (!result.is_mesh) {
      rec->state = ChunkState::ready;
      continue;
    }
    stats.meshed_ms = result.ms;
    if (result.version == rec->version)
      queue_mesh({rec, result.version, std::move(result.mesh), rec->edit});
    else
      rec->state = ChunkState::ready;
  }
}

void ChunkManager::queue_mesh(MeshResult entry) {
  // A record waits in the queue once: its newer mesh takes the place of the one waiting.
  // Edited faster than the budget attaches, a chunk would otherwise queue a mesh every frame
  // and hold them all.
  const auto waiting = std::find_if(_mesh_results.begin(), _mesh_results.end(),
                                    [&](const MeshResult& r) { return r.record == entry.record; });
  if (waiting != _mesh_results.end() && (waiting->edit || !entry.edit)) {
    // In its place in the line, so that chunks edited every frame take turns.
    entry.edit = waiting->edit;
    *waiting = std::move(entry);
    return;
  }
  if (waiting != _mesh_results.end()) _mesh_results.erase(waiting);
  // An edit's mesh queues behind earlier edits only, so the attach budget goes to it first.
  const auto at = entry.edit ? std::find_if(_mesh_results.begin(), _mesh_results.end(),
                                            [](const MeshResult& r) { return !r.edit; })
                             : _mesh_results.end();
  _mesh_results.insert(at, std::move(entry));
}

void ChunkManager::walk_ring(int budget) {
  for (const auto& off : _ring) {
    if (budget <= 0) break;
    auto rec = obtain_record({_centre.cx + off[0], _centre.cy + off[1]});
    if (rec->state == ChunkState::new_) {
      rec->state = ChunkState::gen;
      submit(*rec, gen_job(*rec));
      --budget;
    } else if (rec->state == ChunkState::ready && !rec->has_job()) {
      auto sources = _world.region_sources(rec->cx, rec->cy);
      if (!sources) continue;
      rec->state = ChunkState::meshing;
      submit(*rec, mesh_job(*rec, std::move(*sources)));
      --budget;
    }
  }
}

void ChunkManager::run_queued_remesh() {
  const std::vector<ChunkKey> queued(pending_remesh.begin(), pending_remesh.end());
  for (const ChunkKey& key : queued) {
    auto rec = find(key);
    if (!rec || rec->has_job()) continue;
    if (rec->state == ChunkState::new_ || rec->state == ChunkState::gen || rec->state == ChunkState::failed)
      continue;
    auto sources = _world.region_sources(key.cx, key.cy);
    if (!sources) continue;
    ++rec->version;
    rec->state = ChunkState::meshing;
    submit(*rec, mesh_job(*rec, std::move(*sources)), true);
    pending_remesh.erase(key);
  }
}

void ChunkManager::attach_results() {
  // The budget counts attaches: a dropped mesh costs the frame nothing.
  const int budget = ATTACH_PER_FRAME.load();
  for (int attached = 0; attached < budget && !_mesh_results.empty();) {
    MeshResult entry = std::move(_mesh_results.front());
    _mesh_results.pop_front();
    ChunkRecord& rec = *entry.record;
    if (find({rec.cx, rec.cy}) != entry.record) continue;
    // Newer than the mesh the chunk shows even when a later edit's job is running: only the
    // edited chunk meshed at once overtakes it, and that takes it out of the queue.
    _attach(rec, std::move(entry.mesh));
    ++attached;
  }
}

void ChunkManager::detach_and_evict() {
  const int detach_limit = _view_distance + UNLOAD_MARGIN;
  const int evict_limit = detach_limit + 3;
  std::vector<std::shared_ptr<ChunkRecord>> kept;
  kept.reserve(_records.size());
  for (auto& rec : _records) {
    const int dx = rec->cx - _centre.cx, dy = rec->cy - _centre.cy;
    const int d2 = dx * dx + dy * dy;
    if (d2 > detach_limit * detach_limit && !rec->np.is_empty()) _detach(*rec, false);
    if (d2 > evict_limit * evict_limit && !rec->has_job()) {
      _detach(*rec, false);
      _world.evict(rec->cx, rec->cy);
      _by_key.erase({rec->cx, rec->cy});
      continue;
    }
    kept.push_back(std::move(rec));
  }
  _records = std::move(kept);
}

std::map<std::string, engine::NodePath> ChunkManager::_build_nodes(const ChunkRecord& rec,
                                                                   ChunkGeometry& mesh,
                                                                   const engine::NodePath& parent) {
  util::StepTimer timer(step_sink, "cm.build_nodes");
  std::map<std::string, engine::NodePath> nodes;
  for (ChunkGeometry::Pass& pass : mesh.passes) {
    engine::NodePath node = build_geomnode(pass.name + "_" + key_text(rec), std::move(pass.arrays));
    node.reparent_to(parent);
    if (pass.name == "water") {
      if (_pipeline && _pipeline->water_shader)
        if (auto shader = _pipeline->water_shader()) node.set_shader(std::move(shader), 1);
      node.set_transparency(engine::TransparencyMode::alpha);
      node.set_two_sided(true);
      node.set_depth_write(false);
      if (_pipeline && _pipeline->exclude_from_shadows) _pipeline->exclude_from_shadows(node);
    } else {
      node.set_material(_states.terrain_mat);
      node.set_texture(atlas_tex);
      node.set_texture(_states.emis_stage, emis_tex);
      if (pass.name == "opaque") node.set_texture(_states.norm_stage, normal_tex);
      node.set_texture(_states.orm_stage, orm_tex);
      if (pass.name == "cutout") {
        node.set_transparency(engine::TransparencyMode::binary);
        node.set_two_sided(true);
        // Alpha masks go on before the chunk enters the scene.
        if (_pipeline && _pipeline->apply_alpha_masks) _pipeline->apply_alpha_masks(node, true);
      }
    }
    nodes[pass.name] = node;
  }
  return nodes;
}

void ChunkManager::_attach(ChunkRecord& rec, ChunkGeometry mesh) {
  util::StepTimer timer(step_sink, "cm.attach");
  if (!rec.np.is_empty()) _detach(rec, true);

  engine::NodePath np("chunk_" + key_text(rec));
  np.set_pos(float(CHUNK * rec.cx), float(CHUNK * rec.cy), 0.0f);
  const bool blocklight = std::any_of(mesh.passes.begin(), mesh.passes.end(),
                                      [](const ChunkGeometry::Pass& pass) { return pass.arrays.blocklight; });
  std::map<std::string, engine::NodePath> nodes = _build_nodes(rec, mesh, np);
  np.reparent_to(root);
  if (_pipeline && _pipeline->set_detail_maps) _pipeline->set_detail_maps(np, true);
  if (blocklight && _pipeline && _pipeline->set_vertex_irradiance) _pipeline->set_vertex_irradiance(np, true);

  rec.np = np;
  rec.nodes = std::move(nodes);
  rec.state = ChunkState::built;
  ++stats.built;
  if (_lights && !rec.lights_registered) {
    _lights->register_chunk(rec.cx, rec.cy);
    rec.lights_registered = true;
  }
}

void ChunkManager::_detach(ChunkRecord& rec, bool keep_lights) {
  util::StepTimer timer(step_sink, "cm.detach");
  if (!rec.np.is_empty()) {
    // Every variant the pipeline registered for this chunk goes before the node does, or
    // its registries would grow with every chunk streamed.
    if (_pipeline && _pipeline->set_detail_maps) _pipeline->set_detail_maps(rec.np, false);
    if (_pipeline && _pipeline->set_vertex_irradiance) _pipeline->set_vertex_irradiance(rec.np, false);
    if (_pipeline && _pipeline->apply_alpha_masks)
      for (const auto& [name, node] : rec.nodes) _pipeline->apply_alpha_masks(node, false);
    rec.np.remove_node();
  }
  rec.np = {};
  rec.nodes.clear();
  if (rec.state == ChunkState::built) rec.state = ChunkState::ready;
  if (!keep_lights && rec.lights_registered && _lights) {
    _lights->unregister_chunk(rec.cx, rec.cy);
    rec.lights_registered = false;
  }
}

void ChunkManager::remesh(const std::set<ChunkKey>& keys, std::optional<ChunkKey> immediate_key) {
  for (const ChunkKey& key : keys) {
    auto rec = find(key);
    if (!rec) continue;
    const bool meshable = rec->state == ChunkState::ready || rec->state == ChunkState::built ||
                          rec->state == ChunkState::meshing;
    if (immediate_key && key == *immediate_key && meshable) {
      if (auto sources = _world.region_sources(key.cx, key.cy)) {
        // A job still running for this record comes back with an older version and is dropped.
        ++rec->version;
        try {
          if (!_edit_buffers) _edit_buffers = std::make_unique<MeshBuffers>();
          MeshBuffers& buffers = *_edit_buffers;
          assemble_region(*sources, buffers.region);
          _attach(*rec, chunk_geometry(
                            _jobs.mesh(buffers.region, *_uvt, {CHUNK * key.cx, CHUNK * key.cy}, buffers)));
          std::erase_if(_mesh_results, [&](const MeshResult& r) { return r.record == rec; });
        } catch (const std::exception& e) {
          util::say(fmt::format("[qorvale] chunk {} meshing failed ({}); queued for the workers",
                                key_text(*rec), e.what()));
          if (!rec->has_job()) rec->state = ChunkState::ready;
        }
        continue;
      }
    }
    pending_remesh.insert(key);
  }
}

bool ChunkManager::loaded_near(int cx, int cy, int r) const {
  for (int dx = -r; dx <= r; ++dx)
    for (int dy = -r; dy <= r; ++dy) {
      auto rec = find({cx + dx, cy + dy});
      if (!rec || rec->state != ChunkState::built) return false;
    }
  return true;
}

int ChunkManager::set_view_distance(int r) {
  const int clamped = std::clamp(r, VIEW_DISTANCE_MIN, VIEW_DISTANCE_MAX);
  if (clamped != _view_distance) {
    _view_distance = clamped;
    _ring = ring_offsets(clamped);
  }
  return clamped;
}

void ChunkManager::set_flora_style(FloraStyle style) {
  if (FLORA_STYLE.load() == style) return;
  FLORA_STYLE = style;
  // Fresh tables; running jobs keep the ones they started with.
  _uvt = std::make_shared<const UVTables>(_atlas, load_flora());
  for (const auto& rec : _records)
    if (rec->state == ChunkState::built || rec->state == ChunkState::meshing || !rec->np.is_empty())
      pending_remesh.insert({rec->cx, rec->cy});
}

void ChunkManager::cleanup() {
  if (_pool) {
    _pool->shutdown();
    _pool.reset();
  }
  if (!root.is_empty()) root.remove_node();
  _records.clear();
  _by_key.clear();
  _mesh_results.clear();
  pending_remesh.clear();
  _edit_buffers.reset();
}

}  // namespace qorvale
