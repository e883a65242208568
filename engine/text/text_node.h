#pragma once

#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <string>

#include "engine/scene/geom.h"
#include "engine/scene/node_path.h"

namespace engine {

class Font;

// Text laid out in the X-Z plane: the first line's baseline at z = 0, lines 1.0 apart going
// down, x from the node's origin by alignment. Rebuilds its geometry when anything changes,
// and when it is drawn at another pixel size: its glyphs are rasterised at the size they
// cover on screen and put on whole pixels. Drawn with alpha blending; the shadow and the
// background card sit behind the letters in the same geom, so they can never draw over them.
class TextNode : public GeomNode {
 public:
  static constexpr std::string_view KIND = "text";
  enum class Align { left, center, right };

  explicit TextNode(std::shared_ptr<Font> font = nullptr);

  void set_text(std::string text);
  const std::string& get_text() const { return _text; }
  void set_align(Align align);
  Align get_align() const { return _align; }
  void set_text_color(const glm::vec4& color);
  glm::vec4 get_text_color() const { return _color; }
  void set_shadow(glm::vec2 offset);
  void set_shadow_color(const glm::vec4& color);
  void clear_shadow();
  // A card behind the text, reaching `margin` beyond the text on every side.
  void set_card_color(const glm::vec4& color, float margin = 0.1f);
  void clear_card();
  void set_font(std::shared_ptr<Font> font);
  const std::shared_ptr<Font>& get_font() const { return _font; }

  // Width of the widest line of a text (this node's text when none is given), in line units.
  float calc_width(const std::string& text) const;
  float calc_width() const { return calc_width(_text); }
  int get_num_lines() const;
  // A text broken at blanks into lines no wider than `width` (line units) where it can be: a
  // word wider than that keeps a line of its own, the text's own line breaks stay, and so do
  // the blanks inside a line, but not those at a line's ends.
  std::string wrapped(const std::string& text, float width) const;

  std::string_view kind() const override { return KIND; }
  std::unique_ptr<NodePayload> clone() const override;
  void fit_to_pixels(float pixels_per_unit) override;
  // The line height in pixels the glyphs were last rasterised for; none before the text was
  // first drawn to a picture of known size.
  std::optional<float> drawn_line_px() const { return _line_px; }

 private:
  void rebuild();
  void build();
  std::shared_ptr<Font> _font;
  std::string _text;
  Align _align = Align::left;
  glm::vec4 _color{1.0f};
  std::optional<glm::vec2> _shadow;
  glm::vec4 _shadow_color{0.0f, 0.0f, 0.0f, 1.0f};
  std::optional<glm::vec4> _card;
  float _card_margin = 0.1f;
  std::optional<float> _line_px;  // the raster size of the geometry, when it is known
  uint32_t _generation = 0;       // the font atlas generation the geometry refers to
};

// A new text node "name" under `parent` (unattached when parent is empty).
NodePath make_text(const NodePath& parent, std::string name, std::string text = "");
TextNode* text_of(const NodePath& np);

}  // namespace engine
