#pragma once

#include <glm/glm.hpp>
#include <string>

#include "engine/scene/node_path.h"

namespace engine {

// A quad in the X-Z plane facing -Y (toward a camera looking along +Y), with texture
// coordinates 0..1 (v = 0 at the bottom edge).
class CardMaker {
 public:
  explicit CardMaker(std::string name) : _name(std::move(name)) {}
  void set_frame(float left, float right, float bottom, float top) { _frame = {left, right, bottom, top}; }
  void set_frame_fullscreen_quad() { _frame = {-1.0f, 1.0f, -1.0f, 1.0f}; }
  void set_uv_range(glm::vec2 lower_left, glm::vec2 upper_right) { _uv = {lower_left, upper_right}; }
  void set_color(const glm::vec4& color) { _color = color; }
  // A new unattached node holding the card.
  NodePath generate() const;

 private:
  std::string _name;
  glm::vec4 _frame{0.0f, 1.0f, 0.0f, 1.0f};
  struct {
    glm::vec2 lo{0.0f}, hi{1.0f};
  } _uv;
  glm::vec4 _color{1.0f};
};

// A box of half size `half` centred on its origin: 24 rows with face normals and texture
// coordinates 0..1 on every face, wound counter-clockwise seen from outside.
NodePath make_box(const std::string& name, float half = 0.5f);

// Line segments with per-vertex colour, drawn as a line primitive.
class LineSegs {
 public:
  explicit LineSegs(std::string name = "lines") : _name(std::move(name)) {}
  void set_color(const glm::vec4& color) { _color = color; }
  void move_to(const glm::vec3& p);
  void draw_to(const glm::vec3& p);
  bool is_empty() const { return _points.empty(); }
  // A new unattached node holding the segments drawn so far.
  NodePath create() const;

 private:
  struct Point {
    glm::vec3 pos;
    glm::vec4 color;
  };
  std::string _name;
  glm::vec4 _color{1.0f};
  std::vector<Point> _points;
  std::vector<uint32_t> _indices;
  bool _have_pen = false;
};

}  // namespace engine
