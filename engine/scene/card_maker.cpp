/*
 * Generates simple geometry as unattached nodes: a textured card, a set of coloured line segments
 * and a box. Each builder sizes a vertex table, fills it row by row, adds indices and wraps the
 * result in a GeomNode. Line segments are collected first through a pen that moves and draws, and
 * become vertex data only in `create`.
 */
#include "engine/scene/card_maker.h"

#include <cmath>
#include <vector>

#include "engine/scene/geom.h"

namespace engine {

namespace {

// Built on the first call and reused by later cards; `generate` writes its columns by these names.
std::shared_ptr<const VertexFormat> card_format() {
  static const auto format = [] {
    VertexArrayFormat a;
    a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
    a.add_column("normal", 3, NumericType::float32, ColumnContents::normal);
    a.add_column("color", 4, NumericType::float32, ColumnContents::color);
    a.add_column("texcoord", 2, NumericType::float32, ColumnContents::texcoord);
    return VertexFormat::make({a});
  }();
  return format;
}

std::shared_ptr<const VertexFormat> line_format() {
  static const auto format = [] {
    VertexArrayFormat a;
    a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
    a.add_column("color", 4, NumericType::float32, ColumnContents::color);
    return VertexFormat::make({a});
  }();
  return format;
}

}  // namespace

NodePath CardMaker::generate() const {
  auto data = std::make_shared<VertexData>(_name, card_format());
  data->set_num_rows(4);
  // The frame is packed as left, right, bottom, top, so z and w hold the vertical edges, not a
  // depth.
  const float l = _frame.x, r = _frame.y, b = _frame.z, t = _frame.w;
  const glm::vec3 corners[4] = {{l, 0, b}, {r, 0, b}, {r, 0, t}, {l, 0, t}};
  const glm::vec2 uvs[4] = {_uv.lo, {_uv.hi.x, _uv.lo.y}, _uv.hi, {_uv.lo.x, _uv.hi.y}};
  for (int i = 0; i < 4; ++i) {
    data->set_value("vertex", i, glm::vec4(corners[i], 1.0f));
    data->set_value("normal", i, {0.0f, -1.0f, 0.0f, 0.0f});
    data->set_value("color", i, _color);
    data->set_value("texcoord", i, glm::vec4(uvs[i], 0.0f, 0.0f));
  }
  auto geom = std::make_shared<Geom>(data);
  // Both triangles share the diagonal from lower left to upper right and run counter-clockwise
  // seen from -Y, agreeing with the normal written above.
  geom->set_indices(std::vector<uint16_t>{0, 1, 2, 0, 2, 3});
  auto payload = std::make_unique<GeomNode>();
  payload->add_geom(geom);
  return NodePath().attach_new_node(std::move(payload), _name);
}

// Only adds a point. No index refers to it until a `draw_to` follows, so moving leaves a gap
// between strokes.
void LineSegs::move_to(const glm::vec3& p) {
  _points.push_back({p, _color});
  _have_pen = true;
}

// Without a pen position the first call acts as `move_to`. After that each call joins the last
// point to the new one: move A, draw B, draw C stores three points and indices 0, 1, 1, 2.
void LineSegs::draw_to(const glm::vec3& p) {
  if (!_have_pen) {
    move_to(p);
    return;
  }
  // Taken before the push, while the last row is still the pen's position.
  const auto from = static_cast<uint32_t>(_points.size() - 1);
  _points.push_back({p, _color});
  _indices.push_back(from);
  _indices.push_back(from + 1);
}

NodePath LineSegs::create() const {
  auto data = std::make_shared<VertexData>(_name, line_format());
  data->set_num_rows(_points.size());
  for (size_t i = 0; i < _points.size(); ++i) {
    data->set_value("vertex", i, glm::vec4(_points[i].pos, 1.0f));
    data->set_value("color", i, _points[i].color);
  }
  auto payload = std::make_unique<GeomNode>();
  // Points without a segment give a node with no geom in it. The collected points are kept, so
  // more can be drawn and `create` called again.
  if (!_indices.empty()) {
    auto geom = std::make_shared<Geom>(data, PrimitiveType::lines);
    geom->set_indices(_indices);
    payload->add_geom(geom);
  }
  return NodePath().attach_new_node(std::move(payload), _name);
}

NodePath make_box(const std::string& name, float half) {
  VertexArrayFormat a;
  a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  a.add_column("normal", 3, NumericType::float32, ColumnContents::normal);
  a.add_column("texcoord", 2, NumericType::float32, ColumnContents::texcoord);
  auto data = std::make_shared<VertexData>(name, VertexFormat::make({a}));
  data->set_num_rows(24);
  std::vector<uint16_t> idx;
  const glm::vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    const glm::vec3 n = normals[f];
    // u must not be parallel to n, or the cross product would be zero, so the two Z faces use X
    // and the others use Z.
    const glm::vec3 u = std::abs(n.z) > 0.5f ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
    const glm::vec3 v = glm::cross(n, u);
    // For the +X face u is +Z and v is -Y, so corner 0 is (1, 1, -1), or (0.5, 0.5, -0.5) with
    // half = 0.5.
    const glm::vec3 c[4] = {n - u - v, n + u - v, n + u + v, n - u + v};
    for (int i = 0; i < 4; ++i) {
      const auto row = static_cast<size_t>(f * 4 + i);
      data->set_value("vertex", row, glm::vec4(c[i] * half, 1.0f));
      data->set_value("normal", row, glm::vec4(n, 0.0f));
      data->set_value("texcoord", row, glm::vec4(i == 1 || i == 2 ? 1 : 0, i >= 2 ? 1 : 0, 0, 0));
    }
    // u x v = n, so the corners run counter-clockwise seen from outside.
    for (uint16_t k : {0, 1, 2, 0, 2, 3}) idx.push_back(static_cast<uint16_t>(f * 4 + k));
  }
  auto geom = std::make_shared<Geom>(data);
  geom->set_indices(std::move(idx));
  auto payload = std::make_unique<GeomNode>();
  payload->add_geom(geom);
  return NodePath().attach_new_node(std::move(payload), name);
}

}  // namespace engine
