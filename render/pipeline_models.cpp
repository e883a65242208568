// The pipeline's model features: hardware instancing, GPU morph targets and the rigid-clip
// lookup.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/model/character.h"
#include "engine/scene/geom.h"
#include "render/data_texture.h"
#include "render/pipeline.h"
#include "render/pipeline_internal.h"
#include "render/rigid_clips.h"
#include "util/console.h"

namespace qorlume {

using engine::AttribKind;
using engine::NodePath;
using engine::RenderState;
using engine::ShaderAttrib;

using namespace detail;

// --- hardware instancing ---

std::shared_ptr<engine::Shader> PipelineState::instanced_shader() {
  if (!instanced_cache) instanced_cache = compile_variant("qor_pbr_instanced", {{"INSTANCING", true}});
  return instanced_cache;
}

void PipelineState::stamp_instanced(const NodePath& np) {
  // The flag never goes without the variant: under the flag a shader without the instancing
  // path would draw every instance at the node's origin.
  np.set_attrib(own_shader_attrib(np)
                    ->with_shader(instanced_shader())
                    ->with_flag(ShaderAttrib::F_hardware_instancing, true),
                0);
}

void Pipeline::set_instanced(const NodePath& np, bool enabled) {
  PipelineState& s = *_state;
  if (np.is_empty()) return;
  const bool had_any = !s.instanced_nodes.empty();
  const auto it = std::find(s.instanced_nodes.begin(), s.instanced_nodes.end(), np);
  if (enabled) {
    if (it == s.instanced_nodes.end()) s.instanced_nodes.push_back(np);
    s.stamp_instanced(np);
  } else {
    if (it == s.instanced_nodes.end()) return;
    s.instanced_nodes.erase(it);
    // The node's inputs and other flags stay.
    const auto own = np.get_attrib(AttribKind::shader);
    const auto rest =
        own_shader_attrib(np)->without_shader()->without_flag(ShaderAttrib::F_hardware_instancing);
    if (rest->is_empty()) {
      np.clear_attrib(AttribKind::shader);
    } else {
      np.set_attrib(rest, own ? own->override : 0);
    }
  }
  // Only the first registration and the last removal change the depth pass.
  if (had_any != !s.instanced_nodes.empty() && s.settings.enable_shadows) s.drop_caster_states();
}

// --- GPU morph targets ---

namespace {

constexpr const char* MORPH_INDEX_COLUMN = "morph_index";
constexpr const char* MORPH_TEX_INPUT = "u_morph_tex";
constexpr const char* MORPH_TEXEL_INPUT = "u_morph_texel";
constexpr const char* MORPH_SLOTS_INPUT = "u_morphs";
constexpr size_t DELTA_BYTES = 12;  // three 32-bit floats

// The character whose sliders give the rows: the first below the model (itself first) whose
// first bundle has any.
const engine::Character* slider_character(const NodePath& model, NodePath& found) {
  std::vector<NodePath> candidates{model};
  for (const NodePath& c : model.find_all_matches("**/+Character")) candidates.push_back(c);
  for (const NodePath& np : candidates) {
    const auto* ch = np.node()->payload_as<engine::Character>();
    if (!ch || ch->bundles().empty() || ch->bundles().front()->sliders.empty()) continue;
    found = np;
    return ch;
  }
  return nullptr;
}

// The delta image of one vertex data: row r is vertex row r, texel 2t slider t's position
// delta and 2t + 1 its normal delta. Nothing when the data holds no column of any slider.
std::optional<std::vector<uint8_t>> bake_deltas(const engine::VertexData& data,
                                                const std::vector<MorphSlider>& sliders) {
  const size_t width = 2 * sliders.size();
  const size_t row_bytes = DELTA_BYTES * width;
  const size_t rows = data.num_rows();
  const auto& format = *data.format();
  std::vector<std::string> wanted;
  for (const auto& s : sliders) {
    wanted.push_back(std::string(engine::MORPH_VERTEX_PREFIX) + s.name);
    wanted.push_back(std::string(engine::MORPH_NORMAL_PREFIX) + s.name);
  }
  // The loader's own order already is the image: one copy.
  for (size_t a = 0; a < format.arrays().size(); ++a) {
    const auto& array = format.arrays()[a];
    const auto& cols = array.columns();
    if (cols.size() != width || static_cast<size_t>(array.stride()) != row_bytes) continue;
    bool direct = true;
    for (size_t c = 0; c < cols.size() && direct; ++c)
      direct = cols[c].name == wanted[c] && static_cast<size_t>(cols[c].offset) == DELTA_BYTES * c &&
               cols[c].type == engine::NumericType::float32 && cols[c].components == 3;
    if (!direct) continue;
    const auto bytes = data.array_bytes(static_cast<int>(a));
    std::vector<uint8_t> image(bytes.size());
    if (!bytes.empty()) std::memcpy(image.data(), bytes.data(), bytes.size());
    return image;
  }
  struct Source {
    int array;
    size_t offset, stride, slot;
  };
  std::vector<Source> sources;
  for (size_t slot = 0; slot < wanted.size(); ++slot) {
    const auto found = format.find(wanted[slot]);
    if (!found) continue;
    const engine::VertexColumn& c = *found->column;
    if (c.type != engine::NumericType::float32 || c.components != 3)
      throw std::invalid_argument("morph column " + wanted[slot] + " is not float32x3 (type " +
                                  std::to_string(static_cast<int>(c.type)) + ", " +
                                  std::to_string(c.components) + " comps)");
    sources.push_back({found->array, static_cast<size_t>(c.offset),
                       static_cast<size_t>(format.arrays()[found->array].stride()), slot});
  }
  if (sources.empty()) return std::nullopt;
  std::vector<uint8_t> image(rows * row_bytes, 0);
  for (const Source& s : sources) {
    const auto bytes = data.array_bytes(s.array);
    for (size_t r = 0; r < rows; ++r)
      std::memcpy(image.data() + r * row_bytes + DELTA_BYTES * s.slot, bytes.data() + r * s.stride + s.offset,
                  DELTA_BYTES);
  }
  return image;
}

std::shared_ptr<engine::Texture> delta_texture(std::vector<uint8_t> image, int width, int rows) {
  auto tex = engine::Texture::make_2d("qorlume_morph_deltas", width, rows, engine::Texture::Format::rgb32f);
  // RAM row 0 is v = 0, so texel row r is vertex row r as it stands: nothing to flip.
  tex->set_ram_image(std::move(image));
  tex->min_filter = engine::Texture::Filter::nearest;
  tex->mag_filter = engine::Texture::Filter::nearest;
  tex->set_wrap(engine::Texture::Wrap::clamp);
  return data_texture(tex);
}

// A column of its own holding each vertex's row number; nothing when it is there already.
void add_morph_index(engine::VertexData& data) {
  if (data.has_column(MORPH_INDEX_COLUMN)) return;
  engine::VertexArrayFormat array;
  array.add_column(MORPH_INDEX_COLUMN, 1, engine::NumericType::float32, engine::ColumnContents::other);
  if (!data.append_array(array)) return;
  auto bytes = data.array_bytes(static_cast<int>(data.format()->arrays().size()) - 1);
  for (size_t r = 0; r < data.num_rows(); ++r) {
    const float v = static_cast<float>(r);
    std::memcpy(bytes.data() + r * sizeof v, &v, sizeof v);
  }
}

}  // namespace

std::shared_ptr<engine::Shader> PipelineState::gpu_morph_shader() {
  if (!gpu_morph_cache)
    gpu_morph_cache =
        compile_variant("qor_pbr_gpu_morphs",
                        {{"GPU_MORPHS", true}, {"MORPH_LIVE", static_cast<long long>(MORPH_LIVE_SLOTS)}});
  return gpu_morph_cache;
}

void PipelineState::stamp_morph(const MorphGeom& g) {
  if (g.geom_node.is_empty()) return;
  auto attrib = own_shader_attrib(g.saved)
                    ->with_shader(gpu_morph_shader())
                    ->with_input(MORPH_TEX_INPUT, g.texture)
                    ->with_input(MORPH_TEXEL_INPUT, g.texel);
  write_geom_state(g.geom_node, g.index, g.saved->with(attrib, 0));
}

int Pipeline::set_gpu_morphs(const NodePath& model, bool enabled) {
  PipelineState& s = *_state;
  if (model.is_empty()) return 0;
  if (MorphEntry* entry = find_entry(s.gpu_morph_entries, model)) {
    const int n = static_cast<int>(entry->geoms.size());
    if (enabled) return n;
    const MorphEntry e = *entry;
    erase_entry(s.gpu_morph_entries, model);
    for (const auto& g : e.geoms) s.restore_under_irradiance(g);
    if (e.reused) {
      // A copy's geoms keep the copied stamp: its sliders then read as zero.
      std::fill(e.slots->begin(), e.slots->end(), glm::vec2(0.0f));
      model.set_shader_input(MORPH_SLOTS_INPUT, e.slots);
    } else {
      model.clear_shader_input(MORPH_SLOTS_INPUT);
    }
    return n;
  }
  if (!enabled) return 0;

  MorphEntry fresh;
  fresh.model = model;
  const engine::Character* character = slider_character(model, fresh.character);
  if (!character) return 0;
  const auto& bundle_sliders = character->bundles().front()->sliders;
  for (size_t t = 0; t < bundle_sliders.size(); ++t)
    fresh.sliders.push_back({static_cast<int>(t), bundle_sliders[t].name});
  const int width = static_cast<int>(2 * fresh.sliders.size());

  struct Baked {
    std::shared_ptr<engine::Texture> texture;
    glm::vec2 texel;
  };
  std::map<const engine::VertexData*, std::optional<Baked>> baked;
  std::vector<NodePath> nodes;
  collect_geom_nodes(model, nodes);
  for (const NodePath& g : nodes) {
    const auto* gn = geom_node_of(g);
    for (int i = 0; i < gn->get_num_geoms(); ++i) {
      const auto& data = gn->get_geom(i)->vertex_data();
      if (!data || engine::morph_slider_names(*data).empty()) continue;
      MorphGeom mg;
      mg.geom_node = g;
      mg.index = i;
      mg.saved = gn->get_geom_state(i);
      const auto own = own_shader_attrib(mg.saved);
      const auto* tex_in = own->find_input(MORPH_TEX_INPUT);
      const auto* tex = tex_in ? std::get_if<std::shared_ptr<engine::Texture>>(tex_in) : nullptr;
      if (tex && *tex) {
        // A copy of a converted model shares its vertex data and textures: bake nothing.
        mg.texture = *tex;
        const auto* texel = own->find_input(MORPH_TEXEL_INPUT);
        if (const auto* v = texel ? std::get_if<glm::vec2>(texel) : nullptr) mg.texel = *v;
        fresh.reused = true;
      } else {
        auto it = baked.find(data.get());
        if (it == baked.end()) {
          std::optional<Baked> b;
          if (auto image = bake_deltas(*data, fresh.sliders)) {
            const int rows = static_cast<int>(data->num_rows());
            b = Baked{
                delta_texture(std::move(*image), width, rows),
                glm::vec2(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(std::max(rows, 1)))};
          }
          it = baked.emplace(data.get(), std::move(b)).first;
        }
        if (!it->second) continue;
        mg.texture = it->second->texture;
        mg.texel = it->second->texel;
      }
      fresh.geoms.push_back(std::move(mg));
    }
  }
  if (fresh.geoms.empty()) return 0;
  // Every column is baked before any vertex data changes, so a bad column changes nothing.
  for (const auto& [data, b] : baked)
    if (b) add_morph_index(*const_cast<engine::VertexData*>(data));
  fresh.slots = std::make_shared<std::vector<glm::vec2>>(MORPH_LIVE_SLOTS, glm::vec2(0.0f));
  model.set_shader_input(MORPH_SLOTS_INPUT, fresh.slots);
  for (const auto& g : fresh.geoms) s.stamp_morph(g);
  const int n = static_cast<int>(fresh.geoms.size());
  s.gpu_morph_entries.push_back(std::move(fresh));
  return n;
}

void PipelineState::step_gpu_morphs() {
  std::erase_if(gpu_morph_entries, [](const MorphEntry& e) { return e.model.is_empty(); });
  std::vector<std::pair<int, float>> live;
  for (MorphEntry& e : gpu_morph_entries) {
    auto* character = e.character.is_empty() ? nullptr : e.character.node()->payload_as<engine::Character>();
    if (!character) continue;
    // Poses at most once a frame; the cull then finds the pose made.
    character->prepare_pose();
    const auto& values = character->slider_values();
    live.clear();
    for (const auto& sl : e.sliders) {
      const float v =
          static_cast<size_t>(sl.row) < values.size() ? values[static_cast<size_t>(sl.row)] : 0.0f;
      if (std::abs(v) > MORPH_EPS) live.emplace_back(sl.row, v);
    }
    if (live.size() > static_cast<size_t>(MORPH_LIVE_SLOTS)) {
      std::stable_sort(live.begin(), live.end(),
                       [](const auto& a, const auto& b) { return std::abs(a.second) > std::abs(b.second); });
      live.resize(MORPH_LIVE_SLOTS);
      if (!e.warned) {
        e.warned = true;
        util::say(std::string(TAG) + "set_gpu_morphs: " + e.model.get_name() + " drives more than " +
                  std::to_string(MORPH_LIVE_SLOTS) + " sliders at once; keeping the largest |weight| ones");
      }
    }
    if (e.last_pushed && *e.last_pushed == live) continue;
    e.last_pushed = live;
    // The array is the shader input itself: rewriting it updates the uniform.
    for (size_t i = 0; i < e.slots->size(); ++i)
      (*e.slots)[i] =
          i < live.size() ? glm::vec2(static_cast<float>(live[i].first), live[i].second) : glm::vec2(0.0f);
  }
}

// --- rigid clips ---

std::shared_ptr<const RigidClips> Pipeline::get_model_clips(const NodePath& model_np,
                                                            std::optional<std::filesystem::path> path) {
  return qorlume::get_model_clips(model_np, std::move(path));
}

}  // namespace qorlume
