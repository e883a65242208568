#include "engine/text/text_node.h"

#include <gtest/gtest.h>

#include "engine/text/font.h"

namespace engine {
namespace {

const std::string FONT = std::string(QORVALE_TEST_DATA) + "/../../assets/fonts/DejaVuSans.ttf";

TEST(Font, loads_the_shipped_font_and_measures_lines) {
  auto font = Font::load(FONT);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(Font::load("/nonexistent/font.ttf"), nullptr);
  TextNode text(font);
  const float w = text.calc_width("MM");
  EXPECT_NEAR(text.calc_width("MM\nM"), w, 1e-6f);  // widest line
  EXPECT_NEAR(text.calc_width("M"), w / 2, 1e-6f);
  EXPECT_GT(text.calc_width("\u2014"), 0.0f);  // em dash
  EXPECT_GT(text.calc_width("\u2022"), 0.0f);  // bullet
  // A character the face lacks still takes room (its missing-glyph box).
  EXPECT_GT(text.calc_width("\U0001F600"), 0.0f);
  text.set_text("a\nb\nc");
  EXPECT_EQ(text.get_num_lines(), 3);
}

TEST(TextNode, alignment_moves_each_line_and_shadow_sits_behind) {
  auto font = Font::load(FONT);
  ASSERT_NE(font, nullptr);
  NodePath np("t");
  auto payload = std::make_unique<TextNode>(font);
  TextNode* text = payload.get();
  np.node()->set_payload(std::move(payload));
  text->set_text("Hello");
  const float w = text->calc_width();
  auto bounds_x = [&] {
    const auto b = np.node()->subtree_bounds();
    return b ? b->center.x : -999.0f;
  };
  const float left = bounds_x();
  EXPECT_GT(left, 0.0f);
  text->set_align(TextNode::Align::right);
  EXPECT_NEAR(bounds_x(), left - w, 1e-3f);
  text->set_align(TextNode::Align::center);
  EXPECT_NEAR(bounds_x(), left - w / 2, 1e-3f);

  text->set_shadow({0.05f, 0.05f});
  text->set_shadow_color({0, 0, 0, 1});
  ASSERT_EQ(text->get_num_geoms(), 1);
  // Shadow quads come first in the single geom, so letters draw over them.
  const auto& data = *text->get_geom(0)->vertex_data();
  EXPECT_EQ(data.get_value("color", 0)->r, 0.0f);
  EXPECT_EQ(data.get_value("color", data.num_rows() - 1)->r, 1.0f);
  text->set_text("");
  EXPECT_EQ(text->get_num_geoms(), 0);
}

TEST(TextNode, wrapping_breaks_at_blanks_and_keeps_what_fits) {
  auto font = Font::load(FONT);
  ASSERT_NE(font, nullptr);
  const TextNode text(font);
  struct Case {
    const char* text;
    const char* width_of;  // the room: the width of this text
    const char* wrapped;
  };
  for (const Case& c : {
           Case{"aa bb cc", "aa bb", "aa bb\ncc"},
           Case{"aa bb cc", "aa bb cc", "aa bb cc"},
           Case{"aa  bb cc", "aa  bb", "aa  bb\ncc"},            // blanks inside a line stay
           Case{"aa  bb cc", "aa bb", "aa\nbb cc"},              // the break takes the blanks
           Case{"aaaa bb", "a", "aaaa\nbb"},                     // too wide alone: a line of its own
           Case{"  aa bb  ", "aa bb cc dd", "aa bb"},            // no blanks at a line's ends
           Case{"aa bb\ncc dd", "aa bb cc dd", "aa bb\ncc dd"},  // its own breaks stay
           Case{"aa\n\nbb cc", "bb", "aa\n\nbb\ncc"},
           Case{"", "aa", ""},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text.wrapped(c.text, text.calc_width(c.width_of)), c.wrapped);
  }
}

}  // namespace
}  // namespace engine
