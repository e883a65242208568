/*
 * Exercises Texture through real PNG files in a per-test temporary directory, then through RAM
 * images alone. The file tests save an image with util, load it as a texture and read texels back,
 * so they depend on both sides agreeing about row order and bit depth. The RAM test needs no
 * fixture because it never touches the disk.
 */
#include "engine/gfx/texture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "util/image.h"

namespace engine {
namespace {

class TextureFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The running test's name keeps the directories of this fixture's tests apart, so one test's
    // TearDown cannot delete another's files.
    dir = std::filesystem::temp_directory_path() /
          ("qor_texture_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(TextureFiles, png_rows_load_bottom_first_and_write_back_top_first) {
  util::Image img(2, 2, 3);
  for (int x = 0; x < 2; ++x) {
    img.set(x, 0, 0, 255);  // top row red
    img.set(x, 1, 2, 255);  // bottom row blue
  }
  img.set(1, 0, 1, 255);  // top right also green
  util::png_save(dir / "in.png", img);

  auto tex = Texture::load((dir / "in.png").string());
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->format(), Texture::Format::rgb8);
  EXPECT_EQ(*tex->read_texel(0, 0), glm::vec4(0, 0, 1, 1));  // v = 0: the bottom row
  EXPECT_EQ(*tex->read_texel(0, 1), glm::vec4(1, 0, 0, 1));
  EXPECT_EQ(*tex->read_texel(1, 1), glm::vec4(1, 1, 0, 1));
  // The width is 2, so x = 2 is one past the end and gives an empty result, which must not be
  // dereferenced.
  EXPECT_FALSE(tex->read_texel(2, 0));

  ASSERT_TRUE(tex->write((dir / "out.png").string()));
  const util::Image back = util::png_load(dir / "out.png");
  EXPECT_EQ(back.at(0, 0, 0), 255u);
  EXPECT_EQ(back.at(1, 0, 1), 255u);
  EXPECT_EQ(back.at(0, 1, 2), 255u);
  EXPECT_FALSE(tex->write((dir / "out.bmp").string()));
  EXPECT_EQ(Texture::load((dir / "missing.png").string()), nullptr);
}

TEST_F(TextureFiles, sixteen_bit_grey_loads_as_r16) {
  util::Image img(1, 1, 1, 16);
  img.set(0, 0, 0, 65535 / 4);
  util::png_save(dir / "h.png", img);
  auto tex = Texture::load((dir / "h.png").string());
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->format(), Texture::Format::r16);
  // 65535 / 4 truncates to 16383, which reads back as about 0.249996. Rounding through 8 bits
  // would give 64 / 255, about 0.25098, and miss the tolerance.
  EXPECT_NEAR(tex->read_texel(0, 0)->r, 0.25f, 1e-4f);
}

TEST(Texture, ram_image_sizes_and_format_changes) {
  auto tex = Texture::make_2d("t", 2, 1, Texture::Format::rgb8);
  EXPECT_EQ(tex->ram_image().size(), 6u);
  // 2 x 1 texels of 3 bytes need exactly 6, so 5 bytes are refused.
  EXPECT_FALSE(tex->set_ram_image(std::vector<uint8_t>(5)));
  ASSERT_TRUE(tex->set_ram_image({255, 0, 0, 0, 128, 0}));
  const auto before = tex->modified();
  tex->set_format(Texture::Format::srgb8);  // same bytes, another meaning
  EXPECT_EQ(tex->ram_image().size(), 6u);
  EXPECT_GT(tex->modified(), before);
  tex->set_format(Texture::Format::rgba8);
  ASSERT_EQ(tex->ram_image().size(), 8u);
  EXPECT_EQ(*tex->read_texel(1, 0), glm::vec4(0, 128 / 255.0f, 0, 1));

  auto f = Texture::make_2d("f", 1, 1, Texture::Format::rgba16f);
  f->write_texel(0, 0, {2.5f, -1, 0, 1});  // float formats keep values outside 0..1
  EXPECT_EQ(f->read_texel(0, 0)->r, 2.5f);

  Texture cube("c");
  cube.setup_cube(4, Texture::Format::rgba8);
  EXPECT_EQ(cube.layers(), 6);
  // Layers run from 0 to 5, so layer 5 takes the write and layer 6 is refused.
  EXPECT_TRUE(cube.write_texel(3, 3, glm::vec4(1.0f), 5));
  EXPECT_FALSE(cube.write_texel(0, 0, glm::vec4(1.0f), 6));
}

}  // namespace
}  // namespace engine
