/*
 * Stamps shader variants for glass, alpha masks, detail maps and vertex irradiance onto nodes and
 * geoms, and takes them off again. Geom features record the state a geom had before, build each
 * stamp from that saved state and restore it when switched off. Mask and detail variants also
 * record their defines in pbr_variant_recipes, from which an irradiance variant is built that
 * keeps the same features. Masks and detail maps therefore come off through
 * restore_under_irradiance, which rebases an irradiance stamp lying on top. Skinning valves are
 * nodes with a hardware skinning setting; detail stamps below them depend on it, so valve changes
 * end in detail_full_refresh.
 */
#include <algorithm>

#include "engine/gfx/shader.h"
#include "engine/gfx/standard_inputs.h"
#include "engine/scene/camera.h"
#include "engine/scene/geom.h"
#include "render/pipeline.h"
#include "render/pipeline_internal.h"

namespace qorlume {

using engine::AttribEntry;
using engine::AttribKind;
using engine::NodePath;
using engine::RenderState;
using engine::ShaderAttrib;
using engine::TextureStage;

using namespace detail;

namespace {

constexpr const char* SKINNING_DEFINE = "ENABLE_SKINNING";

// Joints are recognised by the transform weight column in the vertex data, not by the node's type
// or flags.
bool has_joints(const engine::GeomNode& gn, int index) {
  return gn.get_geom(index)->vertex_data()->has_column(engine::standard_inputs::TRANSFORM_WEIGHT);
}

// Builds a variant without the palette code for rows that have no joints.
void leave_out_skinning(Defines& extra, bool jointed) {
  if (!jointed) extra.emplace_back(SKINNING_DEFINE, false);
}

// An irradiance recipe of a geom without joints says so, whatever variant it stamps over.
void mark_unjointed(RecipeKey& key, bool jointed) {
  if (jointed) return;
  // Keys are kept sorted by name because they index irradiance_cache: the same defines in another
  // order would otherwise compile a second time. Overwriting a value in place keeps that order,
  // while an added entry needs a new sort.
  const auto at =
      std::find_if(key.begin(), key.end(), [](const auto& e) { return e.first == SKINNING_DEFINE; });
  if (at != key.end()) {
    at->second = define_text(false);
  } else {
    key.emplace_back(SKINNING_DEFINE, define_text(false));
    std::sort(key.begin(), key.end());
  }
}

}  // namespace

// --- glass ---

std::shared_ptr<engine::Shader> PipelineState::glass_shader() {
  if (!glass_cache) glass_cache = compile_variant("qor_pbr_glass", {{"GLASS", true}});
  return glass_cache;
}

// Keeps the node's other shader inputs and flags, as only the shader within its own attribute is
// replaced.
void PipelineState::stamp_glass(const NodePath& np) {
  np.set_attrib(own_shader_attrib(np)->with_shader(glass_shader()), 0);
}

void Pipeline::set_glass(const NodePath& np, bool enabled) {
  PipelineState& state = *_state;
  if (np.is_empty()) return;
  auto it = std::find_if(state.glass_nodes.begin(), state.glass_nodes.end(),
                         [&](const GlassEntry& e) { return e.np == np; });
  if (!enabled) {
    if (it == state.glass_nodes.end()) return;
    // Copied because the erase invalidates the iterator, while the saved attributes are still
    // needed below.
    const GlassEntry e = *it;
    state.glass_nodes.erase(it);
    // Back to the node's own shader choice; inputs and flags set meanwhile stay.
    auto rest = own_shader_attrib(np)->without_shader();
    int override = 0;
    // Takes only the shader choice and the override from the saved attribute. Putting back the
    // whole attribute would undo inputs set while the node was glass.
    if (e.shader) {
      const auto* before = static_cast<const ShaderAttrib*>(e.shader->attrib.get());
      if (before->has_shader()) rest = rest->with_shader(before->shader());
      if (before->is_shader_off()) rest = rest->with_shader_off();
      override = e.shader->override;
    }
    // An attribute that was there before goes back even if it is empty; one that came with the
    // glass is removed when nothing else is left in it.
    if (rest->is_empty() && !e.shader) {
      np.clear_attrib(AttribKind::shader);
    } else {
      np.set_attrib(rest, override);
    }
    if (e.transparency) {
      np.set_attrib(e.transparency->attrib, e.transparency->override);
    } else {
      np.clear_transparency();
    }
    return;
  }
  // The old attributes are recorded on the first call only. Recording again on a repeated call
  // would save the glass state itself as the one to return to.
  if (it == state.glass_nodes.end())
    state.glass_nodes.push_back(
        {np, np.get_attrib(AttribKind::transparency), np.get_attrib(AttribKind::shader)});
  state.stamp_glass(np);
  // Outranks the alpha blending the model loader puts on geoms.
  np.set_transparency(engine::TransparencyMode::premultiplied, 1);
}

// --- alpha masks ---

std::shared_ptr<engine::Shader> PipelineState::alpha_mask_shader(double cutoff, bool instanced,
                                                                 bool jointed) {
  // The cutoff is narrowed to float before it becomes both cache key and define text, so doubles
  // that round to the same float share one shader.
  const std::string literal = float_literal(static_cast<float>(cutoff));
  auto& slot = mask_cache[{literal, instanced, jointed}];
  if (!slot) {
    Defines extra{{"ALPHA_MASK", true}, {"ALPHA_MASK_CUTOFF", literal}};
    if (instanced) extra.emplace_back("INSTANCING", true);
    leave_out_skinning(extra, jointed);
    slot = compile_variant(
        "qor_pbr_alpha_mask_" + general_number(static_cast<float>(cutoff)) + (instanced ? "_inst" : ""),
        extra);
    // Keyed by address, which stays valid as long as mask_cache holds the shader. With instancing
    // and no joints, the recipe has ALPHA_MASK, its cutoff, INSTANCING and ENABLE_SKINNING set to
    // false.
    pbr_variant_recipes[slot.get()] = extra;
  }
  return slot;
}

// Starts from the saved state and not the current one, so stamping again with another instanced
// value replaces the variant instead of building on it.
void PipelineState::stamp_mask(const MaskGeom& g, bool instanced) {
  if (g.geom_node.is_empty()) return;
  auto attrib = own_shader_attrib(g.saved)->with_shader(alpha_mask_shader(g.cutoff, instanced, g.jointed));
  write_geom_state(g.geom_node, g.index, g.saved->with(attrib, 0));
}

// Returns the number of geoms recorded for the model, including any whose node has since become
// empty. A repeated call doesn't scan again, so geoms added to the model later are picked up only
// after switching off and on.
int Pipeline::apply_alpha_masks(const NodePath& model, bool enabled, bool instanced) {
  PipelineState& state = *_state;
  if (model.is_empty()) return 0;
  MaskEntry* entry = find_entry(state.alpha_mask_entries, model);
  if (!enabled) {
    if (!entry) return 0;
    // The copy outlives erase_entry, which removes the entry that the pointer refers to.
    const MaskEntry e = *entry;
    erase_entry(state.alpha_mask_entries, model);
    for (const auto& g : e.geoms) state.restore_under_irradiance(g);
    return static_cast<int>(e.geoms.size());
  }
  if (entry) {
    if (entry->instanced != instanced) {
      entry->instanced = instanced;
      for (const auto& g : entry->geoms) state.stamp_mask(g, instanced);
    }
    return static_cast<int>(entry->geoms.size());
  }
  MaskEntry fresh{model, {}, instanced};
  for_each_geom(model, [&](const NodePath& g, int i, const engine::GeomNode& gn, const RenderState::Ptr& s) {
    std::optional<double> cutoff;
    const auto* tr = s->get_attrib<engine::TransparencyAttrib>();
    // Binary transparency wins over an alpha test: a geom with both gets BINARY_CUTOFF, one with
    // only an alpha test at 0.3 gets 0.3, and a reference of 0 doesn't count as a mask.
    if (tr && tr->value == engine::TransparencyMode::binary) {
      cutoff = BINARY_CUTOFF;
    } else if (const auto* at = s->get_attrib<engine::AlphaTestAttrib>(); at && at->value.reference > 0.0f) {
      cutoff = at->value.reference;
    }
    if (!cutoff) return;
    MaskGeom mg;
    mg.geom_node = g;
    mg.index = i;
    mg.saved = gn.get_geom_state(i);
    mg.jointed = has_joints(gn, i);
    mg.cutoff = *cutoff;
    fresh.geoms.push_back(mg);
  });
  for (const auto& g : fresh.geoms) state.stamp_mask(g, instanced);
  const int n = static_cast<int>(fresh.geoms.size());
  // A model without masked geoms leaves no entry, so the next call scans it afresh.
  if (n > 0) state.alpha_mask_entries.push_back(std::move(fresh));
  return n;
}

// --- detail maps and skinning valves ---

std::shared_ptr<engine::Shader> PipelineState::detail_shader(bool normal, bool occlusion, bool jointed) {
  auto& slot = detail_cache[{normal, occlusion, jointed}];
  if (!slot) {
    Defines extra;
    if (normal) extra.emplace_back("USE_NORMAL_MAP", true);
    if (occlusion) extra.emplace_back("USE_OCCLUSION_MAP", true);
    leave_out_skinning(extra, jointed);
    slot = compile_variant(std::string("qor_pbr_detail") + (normal ? "_n" : "") + (occlusion ? "_o" : ""),
                           extra);
    pbr_variant_recipes[slot.get()] = extra;
  }
  return slot;
}

// Returns the valve whose override the stamp was written at, so that the caller can tag it for the
// shadow cameras, or nothing if no valve covers the geom.
std::optional<NodePath> PipelineState::stamp_detail(const DetailGeom& g) {
  if (g.geom_node.is_empty()) return std::nullopt;
  auto attrib = own_shader_attrib(g.saved)->with_shader(detail_shader(g.normal, g.occlusion, g.jointed));
  // Looks for the innermost valve at or above the geom, whatever the list order. With valves on a
  // root and on an arm below it, the arm replaces the root if it comes later and is kept if it
  // comes first.
  const Valve* inner = nullptr;
  for (const Valve& v : skinning_valves) {
    if (v.np.is_empty() || !(v.np == g.geom_node || v.np.is_ancestor_of(g.geom_node))) continue;
    if (!inner || inner->np.is_ancestor_of(v.np)) inner = &v;
  }
  if (!inner) {
    write_geom_state(g.geom_node, g.index, g.saved->with(attrib, 0));
    return std::nullopt;
  }
  // At the valve's own override the two attributes merge, so the variant and the flag both hold.
  if (inner->flag) attrib = attrib->with_flag(ShaderAttrib::F_hardware_skinning, *inner->flag);
  write_geom_state(g.geom_node, g.index, g.saved->with(attrib, SKIN_VALVE_OVERRIDE));
  return inner->np;
}

// A call with unchanged settings returns the recorded count. Changed settings take the old stamps
// off and scan the model again, because a geom may qualify for one map but not for the other.
int Pipeline::set_detail_maps(const NodePath& model, bool enabled, bool normal, bool occlusion) {
  PipelineState& state = *_state;
  if (model.is_empty()) return 0;
  DetailEntry* entry = find_entry(state.detail_map_entries, model);
  auto restore = [&state](const DetailEntry& e) {
    for (const auto& g : e.geoms) state.restore_under_irradiance(g);
  };
  if (!enabled) {
    if (!entry) return 0;
    const DetailEntry e = *entry;
    erase_entry(state.detail_map_entries, model);
    restore(e);
    // Valves used only by this model must lose their shadow tag, and the refresh works out which
    // ones the remaining models still need.
    if (!state.skinning_valves.empty() || !state.detail_tagged_valves.empty()) state.detail_full_refresh();
    return static_cast<int>(e.geoms.size());
  }
  const bool reconfigure = entry != nullptr;
  if (entry) {
    if (entry->normal == normal && entry->occlusion == occlusion)
      return static_cast<int>(entry->geoms.size());
    const DetailEntry e = *entry;
    erase_entry(state.detail_map_entries, model);
    // Has to happen before the scan, which skips geoms with a shader of their own and would pass
    // over those still wearing the old detail variant.
    restore(e);
  }
  DetailEntry fresh{model, {}, normal, occlusion};
  for_each_geom(model, [&](const NodePath& g, int i, const engine::GeomNode& gn, const RenderState::Ptr& s) {
    if (const auto* sa = s->get_attrib<ShaderAttrib>(); sa && sa->choice() != ShaderAttrib::Choice::inherit)
      return;
    const auto* tex = s->get_attrib<engine::TextureAttrib>();
    if (!tex) return;
    bool has_normal = false, has_orm = false;
    for (const auto& te : tex->entries()) {
      if (!te.texture) continue;
      const auto mode = te.stage->mode();
      has_normal |= mode == TextureStage::Mode::normal || mode == TextureStage::Mode::normal_height;
      has_orm |=
          mode == TextureStage::Mode::selector || mode == TextureStage::Mode::occlusion_metallic_roughness;
    }
    DetailGeom dg;
    // The normal map also needs a tangent column. A geom with normal and occlusion textures but no
    // tangents gets occlusion alone, and is left out if occlusion wasn't asked for.
    dg.normal = normal && has_normal && gn.get_geom(i)->vertex_data()->has_column("tangent");
    dg.occlusion = occlusion && has_orm;
    if (!dg.normal && !dg.occlusion) return;
    dg.geom_node = g;
    dg.index = i;
    dg.saved = gn.get_geom_state(i);
    dg.jointed = has_joints(gn, i);
    fresh.geoms.push_back(dg);
  });
  const int n = static_cast<int>(fresh.geoms.size());
  if (n == 0) {
    // The old stamps are already gone and no new ones follow, so the refresh is still needed to
    // drop tags that have lost their use.
    if (reconfigure) state.detail_full_refresh();
    return 0;
  }
  state.detail_map_entries.push_back(std::move(fresh));
  if (reconfigure) {
    state.detail_full_refresh();
    return n;
  }
  // Append-only: only this model's geoms are stamped.
  bool newly_tagged = false;
  for (const auto& g : state.detail_map_entries.back().geoms) {
    const auto valve = state.stamp_detail(g);
    // Geoms outside every valve need no tag, and a valve already in the list has one.
    if (!valve) continue;
    if (std::find(state.detail_tagged_valves.begin(), state.detail_tagged_valves.end(), *valve) !=
        state.detail_tagged_valves.end())
      continue;
    valve->set_tag(SHADOW_TAG_KEY, SHADOW_TAG_STATE);
    state.detail_tagged_valves.push_back(*valve);
    newly_tagged = true;
  }
  // The cameras depend on whether tagged valves exist, so they are left alone when this model
  // brought no new one.
  if (newly_tagged) state.true_up_caster_tags();
  return n;
}

// Stamps the geoms of all detail entries again and derives the set of tagged valves from the
// result. Dead valves are dropped first so that they can't be picked as the innermost one.
void PipelineState::detail_full_refresh() {
  if (detail_map_entries.empty() && detail_tagged_valves.empty() && skinning_valves.empty()) return;
  std::erase_if(skinning_valves, [](const Valve& v) { return v.np.is_empty(); });
  std::vector<NodePath> used;
  for (const auto& e : detail_map_entries) {
    if (e.model.is_empty()) continue;
    for (const auto& g : e.geoms) {
      const auto valve = stamp_detail(g);
      if (valve && std::find(used.begin(), used.end(), *valve) == used.end()) used.push_back(*valve);
    }
  }
  // Compares the old list with the new one, so it must run before detail_tagged_valves is
  // overwritten; otherwise the unused valves could no longer be found.
  for (const NodePath& v : detail_tagged_valves)
    if (!v.is_empty() && std::find(used.begin(), used.end(), v) == used.end()) v.clear_tag(SHADOW_TAG_KEY);
  for (const NodePath& v : used) v.set_tag(SHADOW_TAG_KEY, SHADOW_TAG_STATE);
  detail_tagged_valves = std::move(used);
  true_up_caster_tags();
}

void PipelineState::true_up_caster_tags() {
  // Recorded even with shadows off, where the cameras are not touched.
  shadow_tag_active = !detail_tagged_valves.empty();
  if (!settings.enable_shadows) return;
  for (const NodePath& cam_np : shadow_cameras()) {
    auto* cam = engine::camera_of(cam_np);
    if (shadow_tag_active) {
      cam->tag_state_key = SHADOW_TAG_KEY;
      // Tagged nodes get the shadow shader through this state. Once no valve is tagged, both the
      // state and the key are taken off the cameras again.
      cam->set_tag_state(SHADOW_TAG_STATE,
                         RenderState::make(ShaderAttrib::make(shadow_shader()), SHADOW_TAG_OVERRIDE));
    } else {
      cam->clear_tag_state(SHADOW_TAG_STATE);
      cam->tag_state_key.clear();
    }
  }
}

void Pipeline::set_hardware_skinning(const NodePath& np, bool enabled) {
  PipelineState& state = *_state;
  if (np.is_empty()) return;
  np.set_attrib(own_shader_attrib(np)->with_flag(ShaderAttrib::F_hardware_skinning, enabled),
                SKIN_VALVE_OVERRIDE);
  // Erasing before adding keeps one valve per node, so the latest setting counts. The refresh is
  // needed because detail stamps below carry a copy of the valve's flag.
  std::erase_if(state.skinning_valves, [&](const Valve& v) { return v.np == np; });
  state.skinning_valves.push_back({np, enabled});
  state.detail_full_refresh();
}

void Pipeline::clear_hardware_skinning(const NodePath& np) {
  PipelineState& state = *_state;
  if (np.is_empty()) return;
  bool residue = false;
  // Only the skinning flag is taken out. If the node also has shader inputs, say, its attribute
  // stays at SKIN_VALVE_OVERRIDE and counts as a residue.
  if (np.has_attrib(AttribKind::shader)) {
    const auto rest = own_shader_attrib(np)->without_flag(ShaderAttrib::F_hardware_skinning);
    if (rest->is_empty()) {
      np.clear_attrib(AttribKind::shader);
    } else {
      np.set_attrib(rest, SKIN_VALVE_OVERRIDE);
      residue = true;
    }
  }
  std::erase_if(state.skinning_valves, [&](const Valve& v) { return v.np == np; });
  // A residue stays a flagless valve so that detail stamps below keep riding at its override.
  if (residue) state.skinning_valves.push_back({np, std::nullopt});
  state.detail_full_refresh();
}

// --- vertex irradiance ---

std::shared_ptr<engine::Shader> PipelineState::irradiance_shader(const RecipeKey& key) {
  // The key is the sorted recipe of the variant below, with an empty key standing for the plain
  // shader. For ALPHA_MASK and its cutoff, the result has both defines plus VERTEX_IRRADIANCE.
  auto& slot = irradiance_cache[key];
  if (!slot) {
    std::string label = "qor_pbr_virr";
    Defines extra;
    for (const auto& [name, value] : key) {
      // Leaving skinning out changes no picture, so the label does not say so.
      if (name != SKINNING_DEFINE) label += "_" + recipe_word(name);
      // The key holds values as text. Only "true" is turned back into a boolean; others, such as a
      // cutoff literal, are handed on as they are.
      if (value == "true") {
        extra.emplace_back(name, true);
      } else {
        extra.emplace_back(name, value);
      }
    }
    extra.emplace_back("VERTEX_IRRADIANCE", true);
    slot = compile_variant(label, extra);
    // set_vertex_irradiance looks in this list to recognise geoms that already have an irradiance
    // stamp.
    irradiance_shaders.push_back(slot.get());
  }
  return slot;
}

// Works for mask and detail geoms alike, as it needs only the node, the index and the saved state.
// Without an irradiance stamp on the same geom, the first write is all that happens.
void PipelineState::restore_under_irradiance(const GeomSlot& g) {
  if (g.geom_node.is_empty()) return;
  write_geom_state(g.geom_node, g.index, g.saved);
  // An irradiance stamp on top saved the variant being removed; it now covers the restored
  // state instead, so that its own opt-out also comes back exactly.
  for (auto& e : vertex_irradiance_entries) {
    for (auto& ig : e.geoms) {
      if (ig.index != g.index || ig.geom_node.is_empty() || !(ig.geom_node == g.geom_node)) continue;
      ig.saved = g.saved;
      // The key is built anew from the restored state. Taking a mask off a jointed geom that had
      // no variant before leaves it empty, so the geom changes to plain irradiance and loses the
      // cutoff.
      ig.key.clear();
      const auto sa = own_shader_attrib(g.saved);
      if (sa->has_shader()) {
        const auto recipe = pbr_variant_recipes.find(sa->shader().get());
        if (recipe != pbr_variant_recipes.end())
          for (const auto& [name, value] : recipe->second) ig.key.emplace_back(name, define_text(value));
        std::sort(ig.key.begin(), ig.key.end());
      }
      mark_unjointed(ig.key, ig.jointed);
      stamp_irradiance(ig);
    }
  }
}

// Doesn't check for an empty node; callers pass geoms they have just collected or tested.
void PipelineState::stamp_irradiance(const IrradianceGeom& g) {
  auto attrib = own_shader_attrib(g.saved)->with_shader(irradiance_shader(g.key));
  write_geom_state(g.geom_node, g.index, g.saved->with(attrib, 0));
}

// Builds on the variant a geom has at the time of the call. Enabling it again returns the recorded
// count without a new scan.
int Pipeline::set_vertex_irradiance(const NodePath& model, bool enabled) {
  PipelineState& state = *_state;
  std::erase_if(state.vertex_irradiance_entries, [](const IrradianceEntry& e) { return e.model.is_empty(); });
  if (model.is_empty()) return 0;
  IrradianceEntry* entry = find_entry(state.vertex_irradiance_entries, model);
  if (!enabled) {
    if (!entry) return 0;
    const IrradianceEntry e = *entry;
    erase_entry(state.vertex_irradiance_entries, model);
    for (const auto& g : e.geoms)
      if (!g.geom_node.is_empty()) write_geom_state(g.geom_node, g.index, g.saved);
    return static_cast<int>(e.geoms.size());
  }
  if (entry) return static_cast<int>(entry->geoms.size());
  IrradianceEntry fresh{model, {}};
  for_each_geom(model, [&](const NodePath& g, int i, const engine::GeomNode& gn, const RenderState::Ptr& s) {
    // Geoms without the block light column are skipped, since the variant is meant for vertex data
    // that has it.
    if (!gn.get_geom(i)->vertex_data()->has_column(BLOCKLIGHT_COLUMN)) return;
    RecipeKey key;
    const auto* sa = s->get_attrib<ShaderAttrib>();
    if (sa && sa->has_shader()) {
      const engine::Shader* shader = sa->shader().get();
      // Such a geom already belongs to another entry, for example that of a parent model.
      // Recording it twice would save an irradiance stamp as the state to restore.
      if (std::find(state.irradiance_shaders.begin(), state.irradiance_shaders.end(), shader) !=
          state.irradiance_shaders.end())
        return;
      const auto recipe = state.pbr_variant_recipes.find(shader);
      // Glass, foreign shaders and the like keep their own shading.
      if (recipe == state.pbr_variant_recipes.end()) return;
      for (const auto& [name, value] : recipe->second) key.emplace_back(name, define_text(value));
      std::sort(key.begin(), key.end());
    } else if (sa && sa->is_shader_off()) {
      return;
    }
    IrradianceGeom ig;
    ig.geom_node = g;
    ig.index = i;
    ig.saved = gn.get_geom_state(i);
    ig.jointed = has_joints(gn, i);
    mark_unjointed(key, ig.jointed);
    ig.key = std::move(key);
    fresh.geoms.push_back(std::move(ig));
  });
  // Stamping waits until the walk is over, so the scan sees the geoms' states as they were before.
  for (const auto& g : fresh.geoms) state.stamp_irradiance(g);
  const int n = static_cast<int>(fresh.geoms.size());
  if (n > 0) state.vertex_irradiance_entries.push_back(std::move(fresh));
  return n;
}

// One grey value is spread to three equal channels, 0.5 becoming (0.5, 0.5, 0.5).
void Pipeline::set_irradiance_scale(const NodePath& np, float grey) {
  set_irradiance_scale(np, glm::vec3(grey));
}
// Sets a shader input and nothing more: no geom is stamped and no variant compiled, so the scale
// can change without touching the entries above.
void Pipeline::set_irradiance_scale(const NodePath& np, const glm::vec3& rgb) {
  np.set_shader_input("u_irradiance_factor", rgb);
}
void Pipeline::clear_irradiance_scale(const NodePath& np) { np.clear_shader_input("u_irradiance_factor"); }
// Uses an input of its own, so setting or clearing it leaves the scale factor as it is.
void Pipeline::set_node_irradiance(const NodePath& np, const glm::vec3& rgb) {
  np.set_shader_input("u_node_irradiance", rgb);
}
void Pipeline::clear_node_irradiance(const NodePath& np) { np.clear_shader_input("u_node_irradiance"); }

}  // namespace qorlume
