/*
 * Collapses the geometry below a node into that node, or into a new "flattened" child when it
 * holds no geoms itself. Each direct child is first tested as a whole subtree; those that pass are
 * gathered with transforms baked into their vertices and states composed downward, then removed.
 * Children that fail stay as they are. The node's own transform and state are not baked in,
 * because they still apply from above.
 */
#include "engine/scene/flatten.h"

#include <cstring>
#include <vector>

#include "engine/scene/geom.h"

namespace engine {

namespace {

// A subtree that can be baked: plain or geom nodes only, every CPU copy still present.
bool absorbable(const Node& n) {
  // Visibility settings, tags and the like belong to a node and would be lost with it, so one such
  // node keeps its whole branch out.
  if (n.stashed || n.hidden || n.hide_mask || n.show_through_mask || !n.tags.empty() || n.final ||
      n.infinite_bounds)
    return false;
  if (const NodePayload* p = n.payload()) {
    const auto* gn = dynamic_cast<const GeomNode*>(p);
    if (!gn) return false;
    for (const auto& e : gn->entries()) {
      const Geom& g = *e.geom;
      // Only one index width is in use, so the sum is the number of indices held in memory; a
      // mismatch with the expected count means they can't be copied.
      const size_t held = g.indices16().size() + g.indices32().size();
      if (!g.vertex_data()->has_ram() || (g.index_type() != IndexType::none && held != g.num_vertices()))
        return false;
    }
  }
  for (const auto& c : n.children())
    if (!absorbable(*c)) return false;
  return true;
}

std::shared_ptr<VertexData> baked(const std::shared_ptr<VertexData>& src, const glm::mat4& m) {
  // An untransformed geom keeps sharing its vertex data, so the result must not be edited in
  // place.
  if (m == glm::mat4(1.0f)) return src;
  const auto& format = *src->format();
  auto out = std::make_shared<VertexData>(src->name(), src->format());
  out->set_num_rows(src->num_rows());
  out->keep_ram = src->keep_ram;
  // Whole arrays are copied first, so colours, texture coordinates and other columns survive and
  // only spatial ones are rewritten below.
  for (size_t a = 0; a < format.arrays().size(); ++a)
    out->set_array_bytes(static_cast<int>(a), src->array_bytes(static_cast<int>(a)));
  const glm::mat3 linear(m);
  // Normals need the inverse transpose to stay perpendicular under uneven scaling. With X scaled
  // by 2, normal (1, 1, 0) becomes (0.5, 1, 0) before normalising, still at right angles to the
  // surface direction (1, -1, 0), which becomes (2, -1, 0).
  const glm::mat3 normal_m = glm::transpose(glm::inverse(linear));
  for (size_t a = 0; a < format.arrays().size(); ++a) {
    const auto& array = format.arrays()[a];
    auto bytes = out->array_bytes(static_cast<int>(a));
    for (const VertexColumn& c : array.columns()) {
      if (c.type != NumericType::float32 || c.components < 3) continue;
      const bool point = c.contents == ColumnContents::point;
      const bool normal = c.contents == ColumnContents::normal;
      const bool tangent = c.name == "tangent";
      if (!point && !normal && !tangent) continue;
      for (size_t r = 0; r < out->num_rows(); ++r) {
        std::byte* p = bytes.data() + r * static_cast<size_t>(array.stride()) + static_cast<size_t>(c.offset);
        glm::vec3 v;
        // Only three floats are read and written back, so a fourth component keeps its value.
        std::memcpy(&v, p, sizeof v);
        if (point) {
          v = glm::vec3(m * glm::vec4(v, 1.0f));
        } else {
          v = normal ? normal_m * v : linear * v;
          const float len = glm::length(v);
          if (len > 0.0f) v /= len;
        }
        std::memcpy(p, &v, sizeof v);
      }
    }
  }
  return out;
}

// Depth-first walk that relies on `absorbable` having passed the subtree. Parent matrices multiply
// on the left and outer states compose first, the geom's own state last.
void gather(const Node& n, const glm::mat4& above, const RenderState::Ptr& state_above,
            std::vector<GeomNode::Entry>& out) {
  const glm::mat4 m = above * n.transform().matrix();
  const RenderState::Ptr state = state_above->compose(n.state());
  if (const auto* gn = n.payload_as<GeomNode>()) {
    for (const auto& e : gn->entries()) {
      auto geom = std::make_shared<Geom>(baked(e.geom->vertex_data(), m), e.geom->primitive_type());
      if (e.geom->index_type() == IndexType::u16) geom->set_indices(e.geom->indices16());
      if (e.geom->index_type() == IndexType::u32) geom->set_indices(e.geom->indices32());
      geom->keep_ram = e.geom->keep_ram;
      out.push_back({std::move(geom), state->compose(e.state)});
    }
  }
  for (const auto& c : n.children()) gather(*c, m, state, out);
}

}  // namespace

int flatten_geoms(const NodePath& np) {
  if (np.is_empty()) return 0;
  std::vector<GeomNode::Entry> moved;
  std::vector<NodePath> absorbed;
  for (const NodePath& c : np.get_children()) {
    if (!absorbable(*c.node())) continue;
    gather(*c.node(), glm::mat4(1.0f), RenderState::empty(), moved);
    absorbed.push_back(c);
  }
  // Passing children without any geoms are still removed, but no holder node is made for them.
  if (moved.empty()) {
    for (const NodePath& c : absorbed) c.remove_node();
    return 0;
  }
  GeomNode* target = np.node()->payload_as<GeomNode>();
  NodePath holder = np;
  if (!target) {
    holder = np.attach_new_node(std::make_unique<GeomNode>(), "flattened");
    target = holder.node()->payload_as<GeomNode>();
  }
  // Removal waits until the walk over the children is done; `moved` already owns the new geoms.
  for (const NodePath& c : absorbed) c.remove_node();
  for (auto& e : moved) target->add_geom(std::move(e.geom), std::move(e.state));
  merge_geoms(*target);
  holder.node()->mark_bounds_stale();
  // Counts the geoms gathered, before merging joined any of them.
  return static_cast<int>(moved.size());
}

}  // namespace engine
