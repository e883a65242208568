/*
 * Checks, from tables of cases, how a shader uniform's name and sampler flag become a
 * UniformBinding, and how a renderer string is classed as software or not. The source field says
 * where the value comes from, and the light and stage tests then look at the further fields that
 * go with their kind of source. Each failure prints the name or renderer string of its row, since
 * the loops share one assertion line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gfx/gl_objects.h"

namespace engine {
namespace {

using Mode = TextureStage::Mode;

// The name alone does not decide the source: p3d_TextureModulate is a stage_sampler when declared
// as a sampler and unsupplied otherwise. Names without the p3d_ prefix resolve to named in both
// cases. A light name needs a number in the brackets, a dot and a known member, so "[x].color",
// "[2]color" and "[2].glow" all end up unsupplied.
TEST(UniformBinding, names_resolve_once_to_their_source) {
  const struct {
    const char* name;
    bool sampler;
    UniformSource source;
  } cases[] = {
      {"p3d_ModelViewProjectionMatrix", false, UniformSource::model_view_projection},
      {"p3d_ModelViewMatrix", false, UniformSource::model_view},
      {"p3d_ModelMatrix", false, UniformSource::model},
      {"p3d_NormalMatrix", false, UniformSource::normal_matrix},
      {"p3d_ViewMatrix", false, UniformSource::view},
      {"p3d_ProjectionMatrix", false, UniformSource::projection},
      {"p3d_ViewProjectionMatrix", false, UniformSource::view_projection},
      {"p3d_TextureMatrix", false, UniformSource::texture_matrix},
      {"p3d_ColorScale", false, UniformSource::color_scale},
      {"p3d_AlphaTest", false, UniformSource::alpha_test},
      {"p3d_PointSize", false, UniformSource::point_size},
      {"p3d_Material.baseColor", false, UniformSource::material_base_color},
      {"p3d_Material.metallic", false, UniformSource::material_metallic},
      {"p3d_LightModel.ambient", false, UniformSource::light_model_ambient},
      {"p3d_LightCount", false, UniformSource::light_count},
      {"p3d_TextureModulate", true, UniformSource::stage_sampler},
      {"p3d_TextureBaseColor", true, UniformSource::stage_sampler},  // no stage: the white default
      {"tint", false, UniformSource::named},
      {"depth_tex", true, UniformSource::named},
      // Engine-style names it does not supply stay as the program has them.
      {"p3d_Unheard", false, UniformSource::unsupplied},
      {"p3d_TextureModulate", false, UniformSource::unsupplied},
      {"p3d_LightSource", false, UniformSource::unsupplied},
      {"p3d_LightSource[].color", false, UniformSource::unsupplied},
      {"p3d_LightSource[x].color", false, UniformSource::unsupplied},
      {"p3d_LightSource[2].glow", false, UniformSource::unsupplied},
      {"p3d_LightSource[2]color", false, UniformSource::unsupplied},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_uniform(c.name, c.sampler).source, c.source) << c.name;
}

// The number in the brackets is read whole, so "[12].spotDirection" must give index 12 rather than
// 1. shadowMap is a sampler but still resolves to light_member, not stage_sampler, because it
// belongs to a light.
TEST(UniformBinding, light_members_carry_their_index_and_member) {
  const struct {
    const char* name;
    bool sampler;
    int index;
    LightMember member;
  } cases[] = {
      {"p3d_LightSource[0].color", false, 0, LightMember::color},
      {"p3d_LightSource[7].position", false, 7, LightMember::position},
      {"p3d_LightSource[12].spotDirection", false, 12, LightMember::spot_direction},
      {"p3d_LightSource[3].spotCosCutoff", false, 3, LightMember::spot_cos_cutoff},
      {"p3d_LightSource[3].spotExponent", false, 3, LightMember::spot_exponent},
      {"p3d_LightSource[1].attenuation", false, 1, LightMember::attenuation},
      {"p3d_LightSource[0].shadowViewMatrix", false, 0, LightMember::shadow_view_matrix},
      {"p3d_LightSource[0].shadowMap", true, 0, LightMember::shadow_map},
  };
  for (const auto& c : cases) {
    const UniformBinding b = resolve_uniform(c.name, c.sampler);
    EXPECT_EQ(b.source, UniformSource::light_member) << c.name;
    EXPECT_EQ(b.light_index, c.index) << c.name;
    EXPECT_EQ(b.member, c.member) << c.name;
  }
}

TEST(UniformBinding, stage_samplers_try_their_modes_in_order) {
  const struct {
    const char* name;
    // Order matters here: p3d_TextureNormal must list normal before normal_height. An empty list
    // means the name resolves with a mode_count of 0.
    std::vector<Mode> modes;
    // Set just for p3d_TextureNormal in this table; the other samplers must leave the flag false.
    bool flat_normal;
  } cases[] = {
      {"p3d_TextureModulate", {Mode::modulate}, false},
      {"p3d_TextureEmission", {Mode::emission}, false},
      {"p3d_TextureNormal", {Mode::normal, Mode::normal_height}, true},
      {"p3d_TextureSelector", {Mode::selector, Mode::occlusion_metallic_roughness}, false},
      {"p3d_TextureMetalRoughness", {}, false},
  };
  for (const auto& c : cases) {
    const UniformBinding b = resolve_uniform(c.name, true);
    // This has to be an ASSERT because the loop below indexes b.modes by the expected size, and a
    // shorter binding would have it compare entries that were not filled. A mismatch ends the
    // whole test, so later rows are not checked.
    ASSERT_EQ(b.mode_count, static_cast<int>(c.modes.size())) << c.name;
    for (size_t i = 0; i < c.modes.size(); ++i) EXPECT_EQ(b.modes[i], c.modes[i]) << c.name;
    EXPECT_EQ(b.flat_normal_default, c.flat_normal) << c.name;
  }
}

// The llvmpipe row carries version details after the name, so comparing the entire string with a
// bare name would not match. The word Mesa is no sign of software, as the Intel row shows, and an
// empty string counts as not software.
TEST(UniformBinding, software_rasterisers_are_told_from_gpus) {
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace engine
