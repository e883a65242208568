/*
 * Checks how shader text is prepared: defines are written below the GLSL version line, numbers are
 * turned into literals, and make_shader builds a shader from two files in the configured folder.
 * That folder is a setting shared by the whole process, so the test that changes it also puts it
 * back.
 */
#include "render/shaderutils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/gfx/shader.h"

namespace qorlume {
namespace {

TEST(ShaderDefines, lines_follow_the_version_line_in_order_and_skip_unset_values) {
  struct Case {
    Defines defines;
    std::string expected;
  };
  // False, zero and the empty string all count as unset and leave no line, while true defines the
  // name with an empty value. The closing #line restarts the numbering, so the count of defines
  // does not shift the line numbers in compile errors.
  const Case cases[] = {
      {{{"LOG_DEPTH", false}, {"SHADOW_FILTER_SIZE", 3LL}},
       "#version 330\n#define SHADOW_FILTER_SIZE 3\n#line 1\nbody"},
      {{{"ENABLE_SHADOWS", true}}, "#version 330\n#define ENABLE_SHADOWS \n#line 1\nbody"},
      {{{"MAX_LIGHTS", 16LL},
        {"ZERO", 0LL},
        {"EMPTY", std::string()},
        {"ALPHA_MASK_CUTOFF", std::string("0.5")}},
       "#version 330\n#define MAX_LIGHTS 16\n#define ALPHA_MASK_CUTOFF 0.5\n#line 1\nbody"},
      {{{"SCALE", 1.0}}, "#version 330\n#define SCALE 1.0\n#line 1\nbody"},
  };
  for (const auto& c : cases) EXPECT_EQ(preprocess_shader("#version 330\nbody", c.defines), c.expected);
}

TEST(ShaderDefines, version_line_moves_above_a_leading_comment) {
  EXPECT_EQ(preprocess_shader("// comment\n#version 330 core\nvoid main() {}", {{"A", true}}),
            "#version 330 core\n#define A \n#line 1\n// comment\nvoid main() {}");
}

TEST(ShaderDefines, text_without_version_line_is_refused) {
  try {
    preprocess_shader("void main() {}", {});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to find GLSL version string");
  }
}

TEST(ShaderDefines, float_literals_read_back_exactly_and_keep_the_point) {
  EXPECT_EQ(float_literal(0.5), "0.5");
  EXPECT_EQ(float_literal(1.0), "1.0");
  // A float prints with the fewest digits that read back to the same float, not as the longer
  // decimal of its double value. general_number does likewise but drops the point from whole
  // numbers.
  EXPECT_EQ(float_literal(0.3f), "0.3");
  EXPECT_EQ(float_literal(1e-5f), "1e-05");
  EXPECT_EQ(float_literal(100.0f), "100.0");
  for (float f : {0.3f, 0.123456789f, 1.0f / 3.0f, 2.5e-7f}) EXPECT_EQ(std::stof(float_literal(f)), f);
  EXPECT_EQ(general_number(0.25), "0.25");
  EXPECT_EQ(general_number(1.0), "1");
  EXPECT_EQ(general_number(0.3f), "0.3");
}

TEST(ShaderFiles, make_shader_adds_texture_aliases_and_names_a_missing_file) {
  const auto dir = std::filesystem::temp_directory_path() / ("qorlume_shaders_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a.vert") << "#version 330\nvoid main() {}\n";
  std::ofstream(dir / "a.frag") << "#version 330\nvoid main() {}\n";
  set_shaders_folder(dir);
  const auto shader = make_shader("label", "a.vert", "a.frag", {{"X", true}});
  EXPECT_EQ(shader->name(), "label");
  // The texture aliases come after the caller's own defines and still above the #line directive.
  EXPECT_NE(shader->fragment_source().find("#define X \n#define p3d_TextureBaseColor p3d_TextureModulate\n"
                                           "#define p3d_TextureMetalRoughness p3d_TextureSelector\n#line 1"),
            std::string::npos);
  try {
    make_shader("label", "a.vert", "missing.frag", {});
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing.frag"), std::string::npos);
  }
  // Reset before the directory goes, or later tests in this process would look for shaders in a
  // deleted folder.
  set_shaders_folder({});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qorlume
