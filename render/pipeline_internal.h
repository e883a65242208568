#pragma once

// Shared by the pipeline's source files only.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/scene/geom.h"
#include "engine/scene/node_path.h"
#include "engine/scene/render_attribs.h"
#include "render/pipeline.h"

namespace qorlume::detail {

using engine::AttribKind;
using engine::NodePath;
using engine::RenderState;
using engine::ShaderAttrib;

inline constexpr const char* TAG = "[QorlumeRender] ";
inline constexpr double BINARY_CUTOFF = 0.5;
inline constexpr int SKIN_VALVE_OVERRIDE = 2;
inline constexpr const char* SHADOW_TAG_KEY = "qorlume_shadow";
inline constexpr const char* SHADOW_TAG_STATE = "shadow";
inline constexpr int SHADOW_TAG_OVERRIDE = 3;
inline constexpr int CASTER_OVERRIDE = 1;
inline constexpr int AUTO_SKINNING_CAP = 240;
inline constexpr const char* BLOCKLIGHT_COLUMN = "blocklight";
inline constexpr int SUN_PRIORITY = 1 << 20;
inline constexpr const char* TASK_NAME = "qorlume_render_update";

// The files of the shaders built here; construction checks that each exists.
inline constexpr const char* REQUIRED_SHADERS[] = {"qor_pbr.vert",    "qor_pbr.frag", "shadow.vert",
                                                   "shadow.frag",     "post.vert",    "tonemap.frag",
                                                   "passthrough.frag"};

inline std::shared_ptr<const ShaderAttrib> own_shader_attrib(const RenderState::Ptr& state) {
  if (const auto* e = state->get(AttribKind::shader))
    return std::static_pointer_cast<const ShaderAttrib>(e->attrib);
  return ShaderAttrib::make_empty();
}

inline std::shared_ptr<const ShaderAttrib> own_shader_attrib(const NodePath& np) {
  if (const auto e = np.get_attrib(AttribKind::shader))
    return std::static_pointer_cast<const ShaderAttrib>(e->attrib);
  return ShaderAttrib::make_empty();
}

// The model node itself first (when it holds geoms), then every geom node below in order.
inline void collect_geom_nodes(const NodePath& np, std::vector<NodePath>& out) {
  if (np.node()->payload_as<engine::GeomNode>()) out.push_back(np);
  for (const NodePath& c : np.get_children()) collect_geom_nodes(c, out);
}

// The geom's state as the model would draw it, ignoring everything above the model node.
inline RenderState::Ptr composed_state(const NodePath& model, const NodePath& geom_node, int index) {
  std::vector<engine::Node*> chain;
  for (engine::Node* n = geom_node.node(); n; n = n->parent()) {
    chain.push_back(n);
    if (n == model.node()) break;
  }
  RenderState::Ptr s = RenderState::empty();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) s = s->compose((*it)->state());
  const auto* gn = geom_node.node()->payload_as<engine::GeomNode>();
  return s->compose(gn->get_geom_state(index));
}

inline engine::GeomNode* geom_node_of(const NodePath& np) {
  return np.is_empty() ? nullptr : np.node()->payload_as<engine::GeomNode>();
}

inline void write_geom_state(const NodePath& np, int index, RenderState::Ptr state) {
  if (auto* gn = geom_node_of(np); gn && index < gn->get_num_geoms())
    gn->set_geom_state(index, std::move(state));
}

// Every (geom node, index) of a model with its composed state.
template <class Fn>
void for_each_geom(const NodePath& model, Fn&& fn) {
  std::vector<NodePath> nodes;
  collect_geom_nodes(model, nodes);
  for (const NodePath& g : nodes) {
    const auto* gn = geom_node_of(g);
    for (int i = 0; i < gn->get_num_geoms(); ++i) fn(g, i, *gn, composed_state(model, g, i));
  }
}

template <class Entry>
Entry* find_entry(std::vector<Entry>& list, const NodePath& np) {
  for (auto& e : list)
    if (!e.model.is_empty() && e.model == np) return &e;
  return nullptr;
}

template <class Entry>
void erase_entry(std::vector<Entry>& list, const NodePath& np) {
  std::erase_if(list, [&](const Entry& e) { return !e.model.is_empty() && e.model == np; });
}

// "use_normal_map" -> "normal", "alpha_mask_cutoff" -> "alpha".
inline std::string recipe_word(std::string define) {
  std::transform(define.begin(), define.end(), define.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (define.starts_with("use_")) define = define.substr(4);
  return define.substr(0, define.find('_'));
}

inline std::string define_text(const DefineValue& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "";
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* d = std::get_if<double>(&v)) return float_literal(static_cast<float>(*d));
  return std::to_string(std::get<long long>(v));
}

// A caster mask as bits; `has` is false for none.
inline uint32_t mask_of(const CasterMask& mask, bool& has) {
  has = true;
  if (const int* bit = std::get_if<int>(&mask)) {
    if (*bit < 0 || *bit > 31) throw std::invalid_argument("shadow_caster_mask bit index must be 0..31");
    return 1u << *bit;
  }
  if (const BitMask* m = std::get_if<BitMask>(&mask)) return m->bits;
  has = false;
  return 0;
}

}  // namespace qorlume::detail

namespace qorlume {

template <class T>
void Pipeline::_recompile_change(T& field, T value) {
  if (field == value) return;
  T old = field;
  field = std::move(value);
  try {
    _recompile_pbr();
  } catch (...) {
    field = std::move(old);
    throw;
  }
}

template <class T>
void Pipeline::_rebuild_change(T& field, T value) {
  if (field == value) return;
  T old = field;
  field = std::move(value);
  try {
    _rebuild_tonemapping();
  } catch (...) {
    // The old chain is gone already: build it again from the old value, then report.
    field = std::move(old);
    _rebuild_tonemapping();
    throw;
  }
}

}  // namespace qorlume
