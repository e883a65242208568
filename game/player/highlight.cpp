/*
 * Builds the meshes of the target frame once and afterwards only moves, scales, shows or tints
 * their nodes. The constructor nests them: the object itself sits at the cell, fit scales to the
 * block's box, and pulse under it carries the brightness. set_target places the frame, picks the
 * face wash and starts a flash; tick then lets the flash decay and writes the pulsing brightness.
 * The two share the flash value, and tick does nothing while the frame is hidden or stashed.
 */
#include "game/player/highlight.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "engine/scene/geom.h"
#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/config_player.h"

namespace qorvale {

namespace {

using engine::NodePath;

struct Mesh {
  std::vector<glm::vec3> pos;
  std::vector<glm::vec4> rgba;
  std::vector<uint16_t> tris;

  // Expects the corners in order around the outline, since the triangles are 0-1-2 and 0-2-3.
  // Indices are 16-bit, which is ample here: twelve prisms need 288 vertices.
  void quad(const std::array<glm::vec3, 4>& c, const glm::vec4& colour) {
    const auto base = static_cast<uint16_t>(pos.size());
    for (const auto& p : c) {
      pos.push_back(p);
      rgba.push_back(colour);
    }
    for (int i : {0, 1, 2, 0, 2, 3}) tris.push_back(static_cast<uint16_t>(base + i));
  }
};

// Unit-cell point for an edge along `axis` at coordinates (a, b) on the other two axes.
glm::vec3 point(int axis, float u, float a, float b) {
  if (axis == 0) return {u, a, b};
  if (axis == 1) return {a, u, b};
  return {a, b, u};
}

NodePath make_node(const NodePath& parent, const std::string& name, const Mesh& mesh) {
  // Built on the first call and shared by the later ones.
  static const auto format = [] {
    engine::VertexArrayFormat a;
    a.add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point);
    a.add_column("color", 4, engine::NumericType::float32, engine::ColumnContents::color);
    return engine::VertexFormat::make({a});
  }();
  auto data = std::make_shared<engine::VertexData>(name, format);
  data->set_num_rows(mesh.pos.size());
  for (size_t i = 0; i < mesh.pos.size(); ++i) {
    data->set_value("vertex", i, glm::vec4(mesh.pos[i], 1.0f));
    data->set_value("color", i, mesh.rgba[i]);
  }
  auto geom = std::make_shared<engine::Geom>(data);
  geom->set_indices(std::vector<uint16_t>(mesh.tris));
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(geom);
  return parent.attach_new_node(std::move(payload), name);
}

// Makes one square bar for each of the twelve edges: three axes times the two sides on both other
// axes. The w argument is half the thickness and p moves the bar outwards from the cell. For the
// core, at side 1, the centre is 1.006 and the bar spans 0.991 to 1.021.
Mesh prisms(float w, float p, const glm::vec4& colour) {
  Mesh m;
  for (int axis = 0; axis < 3; ++axis)
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        const float sa = a ? 1.0f : -1.0f, sb = b ? 1.0f : -1.0f;
        const float ca = a + sa * p, cb = b + sb * p;
        std::array<glm::vec3, 8> v;
        const std::array<std::pair<float, float>, 4> ring{
            {{ca - w, cb - w}, {ca + w, cb - w}, {ca + w, cb + w}, {ca - w, cb + w}}};
        for (int end = 0; end < 2; ++end) {
          // Lengthens the bar by the same w + p that it reaches outwards, so bars meeting at a
          // corner fill it completely; for the core that is -0.021 to 1.021.
          const float u = end ? 1.0f + w + p : -(w + p);
          for (int k = 0; k < 4; ++k) v[end * 4 + k] = point(axis, u, ring[k].first, ring[k].second);
        }
        // Points 0 to 3 are the near end and 4 to 7 the far one: four long sides, then the two
        // caps.
        constexpr int quads[6][4] = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6},
                                     {3, 0, 4, 7}, {3, 2, 1, 0}, {4, 5, 6, 7}};
        for (const auto& q : quads) m.quad({v[q[0]], v[q[1]], v[q[2]], v[q[3]]}, colour);
      }
  return m;
}

// Lays two strips along each edge, one on either adjoining face. The colour runs from the edge to
// black, and since the strips are blended additively, black adds nothing and the glow fades out
// smoothly.
Mesh glow_strips(const glm::vec4& edge_colour) {
  Mesh m;
  const glm::vec4 black{0.0f, 0.0f, 0.0f, 1.0f};
  auto strip = [&](const std::array<glm::vec3, 4>& c) {
    const auto base = static_cast<uint16_t>(m.pos.size());
    for (int i = 0; i < 4; ++i) {
      m.pos.push_back(c[i]);
      m.rgba.push_back(i < 2 ? edge_colour : black);
    }
    // Corners come as two parallel pairs, outer then inner, not around the outline, hence a
    // different index order from quad.
    for (int i : {0, 1, 3, 0, 3, 2}) m.tris.push_back(static_cast<uint16_t>(base + i));
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        const float sa = a ? 1.0f : -1.0f, sb = b ? 1.0f : -1.0f;
        const float fa = float(a), fb = float(b);
        // The strip floats slightly off the face so that it does not share a plane with the block,
        // and reaches 0.11 inwards: on side 1 it runs from 1 to 0.89.
        const float plane_b = fb + sb * _EPS, inner_a = fa - sa * _GLOW;
        strip({point(axis, 0, fa, plane_b), point(axis, 1, fa, plane_b), point(axis, 0, inner_a, plane_b),
               point(axis, 1, inner_a, plane_b)});
        const float plane_a = fa + sa * _EPS, inner_b = fb - sb * _GLOW;
        strip({point(axis, 0, plane_a, fb), point(axis, 1, plane_a, fb), point(axis, 0, plane_a, inner_b),
               point(axis, 1, plane_a, inner_b)});
      }
  return m;
}

Mesh glint(int axis, int side, const glm::vec4& colour) {
  // At 0.004 off the face, the wash lies just beneath the glow strips at 0.005, so the two do not
  // coincide.
  const float at = side ? 1.0f + 0.8f * _EPS : -0.8f * _EPS;
  auto p = [&](float s, float t) {
    glm::vec3 v{};
    v[axis] = at;
    // Taking the other two axes cyclically lets the same code serve all three orientations.
    v[(axis + 1) % 3] = s;
    v[(axis + 2) % 3] = t;
    return v;
  };
  Mesh m;
  m.quad({p(0.04f, 0.04f), p(0.96f, 0.04f), p(0.96f, 0.96f), p(0.04f, 0.96f)}, colour);
  return m;
}

void additive(const NodePath& np) { np.set_blend(engine::BlendFactor::one, engine::BlendFactor::one); }

}  // namespace

TargetHighlight::TargetHighlight(const NodePath& scene_root)
    : NodePath(scene_root.attach_new_node("target-highlight")) {
  // State set on this node is inherited by the layers below it. Depth writes are off so the frame
  // does not hide what is drawn later, and the offset keeps it from flickering against the block's
  // faces.
  set_light_off(1);
  set_shader_off(1);
  set_depth_write(false);
  set_depth_offset(2);
  hide();

  const glm::vec3 rgb{float(HIGHLIGHT_RGB[0]), float(HIGHLIGHT_RGB[1]), float(HIGHLIGHT_RGB[2])};
  const glm::vec4 frame(rgb, 1.0f);

  fit = attach_new_node("hl-fit");
  // The rim hangs under fit rather than pulse, so its colour stays steady while the other layers
  // pulse.
  rim = make_node(fit, "hl-rim",
                  prisms(_RIM_W, _RIM_PUSH, {_RIM_RGBA[0], _RIM_RGBA[1], _RIM_RGBA[2], _RIM_RGBA[3]}));
  rim.set_transparency(engine::TransparencyMode::alpha);
  // The rising bin numbers from 40 to 44 fix the draw order. The alpha-blended rim goes first, as
  // it would darken the additive layers if drawn over them.
  rim.set_bin("fixed", 40);

  pulse = fit.attach_new_node("hl-pulse");
  const Mesh core_mesh = prisms(_CORE_W, _PUSH, frame);
  ghost = make_node(pulse, "hl-ghost", core_mesh);
  additive(ghost);
  // Without the depth test the ghost shows through blocks. Where the core is visible too, the same
  // mesh is added twice, 0.28 + 0.72, giving the full colour.
  ghost.set_depth_test(false);
  ghost.set_color_scale({_GHOST, _GHOST, _GHOST, 1.0f});
  ghost.set_bin("fixed", 41);

  core = make_node(pulse, "hl-core", core_mesh);
  additive(core);
  core.set_color_scale({_VISIBLE, _VISIBLE, _VISIBLE, 1.0f});
  core.set_bin("fixed", 42);

  glow = make_node(pulse, "hl-glow", glow_strips(glm::vec4(rgb * _GLOW_GAIN, 1.0f)));
  additive(glow);
  glow.set_two_sided(true);
  glow.set_bin("fixed", 43);

  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      auto np = make_node(pulse, "hl-glint-" + std::to_string(axis) + std::to_string(side),
                          glint(axis, side, glm::vec4(rgb * _GLINT_GAIN, 1.0f)));
      additive(np);
      np.set_two_sided(true);
      np.set_bin("fixed", 44);
      np.hide();
      Cell normal{0, 0, 0};
      normal[axis] = side ? 1 : -1;
      // Keyed by the outward normal so that set_target can match the face directly: axis 2, side 1
      // is (0, 0, 1).
      glints[normal] = np;
    }
}

// Joins the block's boxes, each stored as lower corner then upper corner. A block without boxes
// gets the full cell.
TargetHighlight::Fit TargetHighlight::fit_for(BlockId bid) {
  const auto& boxes = COLLISION_BOXES();
  const auto it = boxes.find(bid);
  if (it == boxes.end() || it->second.empty()) return {glm::vec3(0.0f), glm::vec3(1.0f)};
  glm::vec3 lo(1e9f), hi(-1e9f);
  for (const auto& b : it->second)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], b[k]);
      hi[k] = std::max(hi[k], b[k + 3]);
    }
  Fit f;
  for (int k = 0; k < 3; ++k) {
    // Boxes that reach outside the cell are cut to it, so a height of 1.5 is framed as 1.0.
    const float l = std::clamp(lo[k], 0.0f, 1.0f);
    const float h = std::clamp(hi[k], 0.0f, 1.0f);
    f.lo[k] = l;
    // The extents become a node scale, and the minimum of 0.05 keeps a paper-thin box from
    // flattening the frame to zero.
    f.size[k] = std::max(h - l, 0.05f);
  }
  return f;
}

// Meant to be called repeatedly with the same target: each part is compared with the last value
// and only changes touch the nodes. The stored values start empty, so the first call sets
// everything.
void TargetHighlight::set_target(const Cell& cell, const Cell& face, BlockId bid) {
  if (is_hidden()) {
    show();
    // Coming back from hidden flashes even if the cell is the same as before.
    _flash = 1.0;
  }
  if (cell != _cell) {
    _cell = cell;
    set_pos(float(cell[0]), float(cell[1]), float(cell[2]));
    _flash = 1.0;
  }
  if (bid != _bid) {
    _bid = bid;
    auto it = _fits.find(bid);
    if (it == _fits.end()) it = _fits.emplace(bid, fit_for(bid)).first;
    fit.set_pos(it->second.lo);
    fit.set_scale(it->second.size);
  }
  if (face != _face) {
    _face = face;
    // Visits every wash, so the one for the previous face is hidden; a face that matches no normal
    // hides them all.
    for (auto& [normal, np] : glints) {
      if (normal == face)
        np.show();
      else
        np.hide();
    }
  }
}

void TargetHighlight::tick(double dt) {
  if (is_empty() || is_hidden() || is_stashed()) return;
  _clock += dt;
  // Exponential decay gives the same fade at any frame rate: after 0.075 seconds about 37 percent
  // of the flash is left.
  _flash *= std::exp(-dt / _FLASH_TAU);
  // The pulse alone swings between 0.73 and 0.99; a fresh flash adds up to 0.75, so the colour
  // scale can briefly exceed 1.
  _brightness =
      _PULSE_BASE + _PULSE_AMP * std::sin(_clock * 2.0 * std::numbers::pi * _PULSE_HZ) + _FLASH_GAIN * _flash;
  const float s = float(_brightness);
  pulse.set_color_scale({s, s, s, 1.0f});
}

}  // namespace qorvale
