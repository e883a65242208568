/*
 * Turns a string into coloured, textured quads, one per visible glyph, and packs them with an
 * optional card and shadow into a single geom. The setters store a value and call rebuild(), which
 * runs build() and repeats it when rasterising the glyphs moved the font atlas to a new
 * generation. Until fit_to_pixels() supplies a size, layout uses the font's reference size; after
 * that, glyph positions snap to whole pixels. calc_width() and wrapped() measure with the same
 * advances without touching the geometry.
 */
#include "engine/text/text_node.h"

#include <algorithm>
#include <cmath>

#include "engine/gfx/texture.h"
#include "engine/scene/node_path.h"
#include "engine/text/font.h"
#include "util/utf8.h"

namespace engine {

namespace {

// Built on the first call and shared by every text node. The column names must match those build()
// passes to set_value().
std::shared_ptr<const VertexFormat> text_format() {
  static const auto format = [] {
    VertexArrayFormat a;
    a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
    a.add_column("color", 4, NumericType::float32, ColumnContents::color);
    a.add_column("texcoord", 2, NumericType::float32, ColumnContents::texcoord);
    return VertexFormat::make({a});
  }();
  return format;
}

// Code points of each line; bytes that are not UTF-8 show as U+FFFD instead of vanishing.
std::vector<std::u32string> split_lines(const std::string& text) {
  // Starting with one line means empty text counts as one line, and "a\n" as two.
  std::vector<std::u32string> lines(1);
  size_t i = 0;
  while (i < text.size()) {
    const auto cp = util::utf8_next(text, i);
    if (!cp) {
      ++i;
      lines.back().push_back(U'\uFFFD');
    } else if (*cp == U'\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(*cp);
    }
  }
  return lines;
}

struct Quad {
  glm::vec2 lo, hi;  // x, z
  glm::vec2 uv_lo, uv_hi;
  glm::vec4 color;
};

}  // namespace

TextNode::TextNode(std::shared_ptr<Font> font) : _font(font ? std::move(font) : Font::default_font()) {
  _drawn_in_pixels = true;
}

void TextNode::set_text(std::string text) {
  // The geometry already matches, so setting the same text repeatedly costs only a comparison.
  if (text == _text) return;
  _text = std::move(text);
  rebuild();
}
void TextNode::set_align(Align align) {
  _align = align;
  rebuild();
}
void TextNode::set_text_color(const glm::vec4& color) {
  _color = color;
  rebuild();
}
void TextNode::set_shadow(glm::vec2 offset) {
  _shadow = offset;
  rebuild();
}
void TextNode::set_shadow_color(const glm::vec4& color) {
  _shadow_color = color;
  // A colour alone switches the shadow on with a default offset, even after clear_shadow(); an
  // offset already set is kept.
  if (!_shadow) _shadow = glm::vec2(0.04f, 0.04f);
  rebuild();
}
void TextNode::clear_shadow() {
  _shadow.reset();
  rebuild();
}
void TextNode::set_card_color(const glm::vec4& color, float margin) {
  _card = color;
  _card_margin = margin;
  rebuild();
}
void TextNode::clear_card() {
  _card.reset();
  rebuild();
}
void TextNode::set_font(std::shared_ptr<Font> font) {
  if (!font) return;
  _font = std::move(font);
  rebuild();
}

float TextNode::calc_width(const std::string& text) const {
  if (!_font) return 0.0f;
  float widest = 0.0f;
  for (const auto& line : split_lines(text)) {
    float w = 0.0f;
    for (char32_t cp : line) w += _font->advance(cp);
    widest = std::max(widest, w);
  }
  return widest;
}

int TextNode::get_num_lines() const { return static_cast<int>(split_lines(_text).size()); }

std::string TextNode::wrapped(const std::string& text, float width) const {
  std::string out;
  std::size_t from = 0;
  while (true) {
    // Without a further newline find() gives npos, which min() turns into the end of the text.
    const std::size_t stop = std::min(text.find('\n', from), text.size());
    // Blanks between the words of a line stay as they were; a break takes the blanks it falls on.
    std::string line;
    std::size_t at = from;
    while (at < stop) {
      const std::size_t start = std::min(text.find_first_not_of(' ', at), stop);
      // Only blanks are left before the break, and they are dropped.
      if (start == stop) break;
      const std::size_t end = std::min(text.find(' ', start), stop);
      const std::string blanks = text.substr(at, start - at), word = text.substr(start, end - start);
      at = end;
      // The first word is taken without a width test, so an overlong word cannot cause an empty
      // line before it. With advances of 0.5 and a width of 2.5, "aa bb cc" keeps "aa bb" (exactly
      // 2.5) and moves "cc" down.
      if (line.empty()) {
        line = word;
      } else if (calc_width(line + blanks + word) > width) {
        out += line + "\n";
        line = word;
      } else {
        line += blanks + word;
      }
    }
    out += line;
    if (stop == text.size()) return out;
    out += "\n";
    from = stop + 1;
  }
}

std::unique_ptr<NodePayload> TextNode::clone() const {
  // The fields are set directly so that the copy is built once, at the end, with the raster size
  // already in place.
  auto copy = std::make_unique<TextNode>(_font);
  copy->_text = _text;
  copy->_align = _align;
  copy->_color = _color;
  copy->_shadow = _shadow;
  copy->_shadow_color = _shadow_color;
  copy->_card = _card;
  copy->_card_margin = _card_margin;
  copy->_line_px = _line_px;
  copy->rebuild();
  return copy;
}

void TextNode::fit_to_pixels(float pixels_per_unit) {
  // The negated test also turns away NaN.
  if (!_font || !(pixels_per_unit > 0.0f)) return;
  const float line_px = Font::raster_line_px(pixels_per_unit);
  // An equal size is not enough: after a generation change the stored texture coordinates no
  // longer fit the atlas.
  if (_line_px == line_px && _generation == _font->generation()) return;
  _line_px = line_px;
  rebuild();
}

void TextNode::rebuild() {
  build();
  // An atlas emptied to make room for this very text leaves its first glyphs stale.
  if (_font && _generation != _font->generation()) build();
}

void TextNode::build() {
  remove_all_geoms();
  if (!_font) return;
  // Read before any glyph is rasterised, so that rebuild() can notice a change made during this
  // pass.
  _generation = _font->generation();
  if (_text.empty()) return;
  // Drawn at a known size, the glyphs are rasterised for it and their corners put on whole
  // pixels of it; before that, at the font's reference size where the pen falls.
  const float px = _line_px.value_or(_font->reference_line_px());
  const float raster_px = Font::raster_line_px(px);
  // Gives pixels, not line units: at 20 pixels per line, 0.33 becomes 6.6 and rounds to 7, which
  // is 0.35 once divided back.
  auto on_pixels = [&](float units) { return _line_px ? std::round(units * raster_px) : units * raster_px; };
  std::vector<Quad> letters;
  // Inverted bounds, so the first line replaces both.
  glm::vec2 lo(1e9f), hi(-1e9f);
  const auto lines = split_lines(_text);
  for (size_t li = 0; li < lines.size(); ++li) {
    float width = 0.0f;
    for (char32_t cp : lines[li]) width += _font->advance(cp);
    // Each line is aligned by its own width: a width of 3 starts at 0, -1.5 or -3.
    float x = _align == Align::left ? 0.0f : _align == Align::center ? -width / 2 : -width;
    const float base = -static_cast<float>(li);
    // The box is one unit high and as wide as the advances, so the card also covers spaces and
    // empty lines.
    lo = glm::min(lo, glm::vec2(x, base - (1.0f - _font->ascender())));
    hi = glm::max(hi, glm::vec2(x + width, base + _font->ascender()));
    const float base_px = on_pixels(base);
    for (char32_t cp : lines[li]) {
      const Font::Raster r = _font->raster(cp, raster_px);
      if (r.size.x > 0 && r.size.y > 0) {
        const glm::vec2 p = (glm::vec2(on_pixels(x), base_px) + glm::vec2(r.offset)) / raster_px;
        letters.push_back({p, p + glm::vec2(r.size) / raster_px, r.uv_lo, r.uv_hi, _color});
      }
      // The pen itself stays unrounded, so rounding errors do not add up along the line. Glyphs
      // without a bitmap still move it.
      x += _font->advance(cp);
    }
  }
  // The shadow moves by whole pixels too, at least one, or it would only blur the letters.
  glm::vec2 shadow(0.0f);
  if (_shadow) {
    // A positive y offset means down, while z points up.
    shadow = {_shadow->x, -_shadow->y};
    if (_line_px) {
      for (int i = 0; i < 2; ++i) {
        const float d = std::round(shadow[i] * raster_px);
        // At 20 pixels per line, an offset of 0.01 is 0.2 pixels, rounds to 0 and is raised to 1,
        // giving 0.05. A zero component stays zero.
        shadow[i] =
            shadow[i] == 0.0f ? 0.0f : std::copysign(std::max(1.0f, std::abs(d)), shadow[i]) / raster_px;
      }
    }
  }
  // Order matters: card, shadow, then letters, since later quads blend over earlier ones.
  std::vector<Quad> quads;
  if (_card) {
    const glm::vec2 s = _font->solid_uv();
    quads.push_back({lo - _card_margin, hi + _card_margin, s, s, *_card});
  }
  if (_shadow) {
    for (Quad q : letters) {
      q.lo += shadow;
      q.hi += shadow;
      q.color = _shadow_color;
      quads.push_back(q);
    }
  }
  quads.insert(quads.end(), letters.begin(), letters.end());
  if (quads.empty()) return;

  auto data = std::make_shared<VertexData>("text", text_format());
  data->set_num_rows(quads.size() * 4);
  std::vector<uint32_t> indices;
  indices.reserve(quads.size() * 6);
  for (size_t i = 0; i < quads.size(); ++i) {
    const Quad& q = quads[i];
    const glm::vec3 corners[4] = {
        {q.lo.x, 0, q.lo.y}, {q.hi.x, 0, q.lo.y}, {q.hi.x, 0, q.hi.y}, {q.lo.x, 0, q.hi.y}};
    // Listed in the same order as the corners; changing one order alone would distort the glyphs.
    const glm::vec2 uvs[4] = {q.uv_lo, {q.uv_hi.x, q.uv_lo.y}, q.uv_hi, {q.uv_lo.x, q.uv_hi.y}};
    for (int c = 0; c < 4; ++c) {
      data->set_value("vertex", i * 4 + c, glm::vec4(corners[c], 1.0f));
      data->set_value("color", i * 4 + c, q.color);
      data->set_value("texcoord", i * 4 + c, glm::vec4(uvs[c], 0.0f, 0.0f));
    }
    const auto b = static_cast<uint32_t>(i * 4);
    // Two triangles share the diagonal from corner 0 to 2; the second quad gives 4, 5, 6, 4, 6, 7.
    for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(b + k);
  }
  auto geom = std::make_shared<Geom>(data);
  geom->set_indices(std::move(indices));
  // The unlit path: text is never lit, and the letters' coverage blends over what lies below.
  auto state = RenderState::make(TextureAttrib::make({{TextureStage::default_stage(), _font->atlas()}}))
                   ->with(TransparencyAttrib::make(TransparencyMode::alpha))
                   ->with(ShaderAttrib::make_off())
                   ->with(CullFaceAttrib::make(CullFaceMode::none));
  add_geom(geom, state);
}

NodePath make_text(const NodePath& parent, std::string name, std::string text) {
  auto node = std::make_unique<TextNode>();
  // Taken before the move empties the unique_ptr.
  TextNode* raw = node.get();
  NodePath np = parent.attach_new_node(std::move(node), std::move(name));
  raw->set_text(std::move(text));
  return np;
}

TextNode* text_of(const NodePath& np) { return np.is_empty() ? nullptr : np.node()->payload_as<TextNode>(); }

}  // namespace engine
