/*
 * Checks three helpers on small textures and files made on the spot: data_texture, which turns a
 * texture's format linear in place, load_data_texture, which reads a PNG or PFM file into such a
 * texture, and sh_from_cubemap, which projects a cube map onto nine spherical harmonic
 * coefficients per channel. The loading tests write their files into a TempDir and compare the
 * texels read back. The harmonic tests get their input from cube, so the expected values follow
 * from symmetry or a closed integral.
 */
#include "render/data_texture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/gfx/texture.h"
#include "util/image.h"

namespace qorlume {
namespace {

using engine::Texture;
using Format = Texture::Format;

// Owns a scratch directory named after the process id, so test processes running side by side do
// not share one. The destructor deletes it with its contents, so paths built from it are valid
// only while the object lives.
struct TempDir {
  TempDir() {
    path = std::filesystem::temp_directory_path() / ("qorlume_data_tex_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST(DataTexture, colour_formats_become_linear_and_data_formats_stay) {
  const std::pair<Format, Format> cases[] = {
      {Format::srgb8, Format::rgb8}, {Format::srgb8_alpha8, Format::rgba8}, {Format::r16, Format::r16},
      {Format::r32f, Format::r32f},  {Format::rgba8, Format::rgba8},        {Format::rgb32f, Format::rgb32f},
  };
  for (const auto& [from, to] : cases) {
    auto tex = Texture::make_2d("t", 2, 2, from);
    tex->write_texel(1, 1, glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
    const auto before = *tex->read_texel(1, 1);
    // The same pointer comes back: the format is changed on the caller's texture, not on a copy.
    EXPECT_EQ(data_texture(tex), tex);
    EXPECT_EQ(tex->format(), to) << static_cast<int>(from);
    EXPECT_EQ(*tex->read_texel(1, 1), before);  // the texels are kept as stored

    // Stamped already: nothing changes, nothing is uploaded again.
    const auto stamp = tex->modified();
    data_texture(tex);
    EXPECT_EQ(tex->modified(), stamp);
  }
}

TEST(DataTexture, load_keeps_sixteen_bits_reads_float_maps_and_names_the_texture) {
  TempDir dir;
  util::Image grey(3, 2, 1, 16);
  grey.set(2, 0, 0, 40000);  // top row, right
  const auto png = dir.path / "height.png";
  util::png_save(png, grey);
  auto tex = load_data_texture(png.string());
  EXPECT_EQ(tex->format(), Format::r16);
  EXPECT_EQ(tex->name(), "height.png");
  // Image rows count from the top and texture rows from the bottom, so image pixel (2, 0) of a
  // two-row image is texel (2, 1).
  EXPECT_NEAR(tex->read_texel(2, 1)->r, 40000.0 / 65535.0, 1e-6);
  EXPECT_EQ(load_data_texture(png.string(), "terrain")->name(), "terrain");

  // A grey float map, little-endian, rows bottom first; the extension in any case.
  const auto pfm = dir.path / "delta.PFM";
  {
    std::ofstream out(pfm, std::ios::binary);
    out << "Pf\n2 1\n-1.0\n";
    const float v[2] = {-2.5f, 1e6f};
    out.write(reinterpret_cast<const char*>(v), sizeof v);
  }
  auto f = load_data_texture(pfm.string());
  EXPECT_EQ(f->format(), Format::r32f);
  EXPECT_EQ(f->read_texel(0, 0)->r, -2.5f);
  EXPECT_EQ(f->read_texel(1, 0)->r, 1e6f);
}

TEST(DataTexture, unreadable_files_fail_with_their_name) {
  TempDir dir;
  const auto truncated = dir.path / "short.pfm";
  // The header promises 4 x 4 texels of three floats, 192 bytes, but four follow. The temporary
  // stream closes at the end of the statement, so the file is complete on disk before it is
  // loaded.
  std::ofstream(truncated, std::ios::binary) << "PF\n4 4\n-1.0\n1234";
  for (const auto& p : {dir.path / "missing.png", truncated, dir.path / "nothing.exr"}) {
    try {
      load_data_texture(p.string());
      FAIL() << p;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "load_data_texture: cannot read " + p.string());
    }
  }
}

// With only_face negative the six faces all get the colour; otherwise that face alone does and the
// others are black.
std::shared_ptr<Texture> cube(int n, const glm::vec4& colour, int only_face = -1) {
  auto t = std::make_shared<Texture>("cube");
  t->setup_cube(n, Format::rgb8);
  for (int f = 0; f < 6; ++f)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        t->write_texel(x, y, only_face < 0 || f == only_face ? colour : glm::vec4(0.0f), f);
  return t;
}

TEST(DataTexture, sh_of_a_white_cube_is_the_constant_band) {
  const auto sh = sh_from_cubemap(*cube(16, glm::vec4(1.0f)));
  // The constant basis value 0.282095 integrated over the sphere (4 pi) gives 3.545, and the
  // default factor pi for this band makes it about 11.14.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(sh[0][c], 3.14159265 * 0.282095 * 4.0 * 3.14159265, 0.02);
  for (int i = 1; i < 9; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sh[static_cast<size_t>(i)][c], 0.0, 1e-4) << i;
  // The band factors scale their slots.
  const auto raw = sh_from_cubemap(*cube(16, glm::vec4(1.0f)), glm::vec3(1.0f));
  EXPECT_NEAR(raw[0].r, 0.282095 * 4.0 * 3.14159265, 0.01);
}

TEST(DataTexture, sh_of_a_bright_up_face_points_up) {
  const auto sh = sh_from_cubemap(*cube(8, glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), 4));
  EXPECT_GT(sh[2].r, 0.5);
  // Slots 1 and 3 are odd in the horizontal directions, so the two halves of the up face cancel.
  EXPECT_NEAR(sh[1].r, 0.0, 1e-4);
  EXPECT_NEAR(sh[3].r, 0.0, 1e-4);
  EXPECT_EQ(sh[2].g, 0.0f);
  // A bright east face lands in slot 1 (x) instead.
  const auto east = sh_from_cubemap(*cube(8, glm::vec4(1.0f), 0));
  EXPECT_GT(east[1].r, 0.5);
  EXPECT_NEAR(east[2].r, 0.0, 1e-4);
}

TEST(DataTexture, sh_refuses_what_is_not_a_loaded_cube) {
  auto flat = Texture::make_2d("flat", 4, 4, Format::rgb8);
  EXPECT_THROW(sh_from_cubemap(*flat), std::invalid_argument);
  Texture empty("empty");
  empty.setup_cube(4, Format::rgb8);
  // The size and format stay set but the pixels are gone, which must give a runtime_error on
  // reading, not the invalid_argument of a wrong texture type.
  empty.clear_ram_image();
  try {
    sh_from_cubemap(empty);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "sh_from_cubemap: cannot read face 0");
  }
}

}  // namespace
}  // namespace qorlume
