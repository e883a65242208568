#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scene/gpu_resource.h"

namespace engine {

// A texture with its RAM image. Rows are stored bottom row first, so v = 0 is the image's
// bottom row everywhere: RAM images, texel reads, readback and written files agree.
// Uploaded (again) at the first draw after a change.
class Texture {
 public:
  enum class Type : uint8_t { tex_2d, cube, array_2d };
  enum class Format : uint8_t { rgb8, rgba8, srgb8, srgb8_alpha8, r16, r32f, rgb32f, rgba16f, depth24 };
  enum class Filter : uint8_t { nearest, linear, trilinear };
  enum class Wrap : uint8_t { clamp, repeat };

  explicit Texture(std::string name = "") : _name(std::move(name)) {}
  static std::shared_ptr<Texture> make_2d(std::string name, int width, int height, Format format);

  // Sizes and clears the RAM image to zero. Cube maps have six layers (+x, -x, +y, -y, +z, -z).
  void setup_2d(int width, int height, Format format);
  void setup_cube(int size, Format format);
  void setup_2d_array(int width, int height, int layers, Format format);

  const std::string& name() const { return _name; }
  void set_name(std::string name) { _name = std::move(name); }
  Type type() const { return _type; }
  Format format() const { return _format; }
  int width() const { return _width; }
  int height() const { return _height; }
  int layers() const { return _layers; }
  int components() const { return components_of(_format); }
  static int components_of(Format format);
  // Bytes per component in the RAM image: 1 for 8-bit formats, 2 for R16, 4 (float) else.
  static int component_bytes(Format format);

  // Changes the format and re-uploads. Formats with another component layout convert the
  // RAM image (missing channels become 0, alpha 1).
  void set_format(Format format);

  // Sampler settings: a change applies at the next draw, without uploading the texels again.
  Filter min_filter = Filter::linear;
  Filter mag_filter = Filter::linear;
  Wrap wrap_u = Wrap::repeat;
  Wrap wrap_v = Wrap::repeat;
  void set_wrap(Wrap wrap) { wrap_u = wrap_v = wrap; }
  // 0 takes the configured default.
  int anisotropy = 0;
  // Depth textures sample as depth comparisons (shadow samplers) unless this is off; a
  // depth texture read as plain depth values (SSAO, visibility tests) turns it off.
  bool depth_compare = true;

  // False: the RAM image is dropped once uploaded, so the GL copy is the only one. For big
  // textures nobody reads back; one made in a context that goes away cannot be sent again.
  bool keep_ram = true;

  bool has_ram_image() const { return !_ram.empty(); }
  const std::vector<uint8_t>& ram_image() const { return _ram; }
  // Replaces the RAM image (rows bottom first, layers one after another) and re-uploads.
  // False when the size does not fit the texture.
  bool set_ram_image(std::vector<uint8_t> bytes);
  void clear_ram_image() { std::vector<uint8_t>().swap(_ram); }
  // The RAM image for editing in place; counts as a change (re-uploaded at the next draw).
  std::vector<uint8_t>& modify_ram_image() {
    touch();
    return _ram;
  }
  size_t expected_ram_size() const;
  // Marks the RAM image changed so the next draw uploads it again.
  void reload() { touch(); }

  // Normalised texel value (8 and 16-bit components scaled to 0..1); nothing out of range.
  std::optional<glm::vec4> read_texel(int x, int y, int layer = 0) const;
  bool write_texel(int x, int y, const glm::vec4& value, int layer = 0);

  // Loads an 8 or 16-bit PNG (16-bit grey becomes R16); nothing when the file is unreadable.
  static std::shared_ptr<Texture> load(const std::string& path);
  // Writes the first layer's RAM image as PNG (the only format written); false on failure.
  bool write(const std::string& path) const;

  // Reads the uploaded texels back into the RAM image (main thread, GL current).
  bool extract_ram_image();

  uint64_t modified() const { return _modified; }
  // Filled by the back end: the GL object, the change number it holds, and a read back.
  std::shared_ptr<GpuResource> gpu;
  uint64_t gpu_modified = 0;
  bool gpu_has_mipmaps = false;

 private:
  void setup(Type type, int width, int height, int layers, Format format);
  void touch() { ++_modified; }

  std::string _name;
  Type _type = Type::tex_2d;
  Format _format = Format::rgba8;
  int _width = 0;
  int _height = 0;
  int _layers = 1;
  std::vector<uint8_t> _ram;
  uint64_t _modified = 1;
};

}  // namespace engine
