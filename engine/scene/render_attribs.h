#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/scene/texture_stage.h"

namespace engine {

class Texture;
class Shader;
class Node;

// One slot per kind in a render state.
enum class AttribKind : uint8_t {
  shader,
  transparency,
  alpha_test,
  blend,
  cull_face,
  depth_test,
  depth_write,
  depth_offset,
  color,
  color_scale,
  material,
  texture,
  tex_transform,
  light,
  bin,
  billboard,
  antialias,
  point_size,
};
inline constexpr int ATTRIB_KIND_COUNT = 18;

class RenderAttrib {
 public:
  virtual ~RenderAttrib() = default;
  virtual AttribKind kind() const = 0;
  // Only ever called with an attribute of the same kind.
  virtual bool equals(const RenderAttrib& other) const = 0;
  virtual size_t hash() const = 0;
};
using AttribPtr = std::shared_ptr<const RenderAttrib>;

// The attribute a subtree sees when `winner` beats `loser` (the inherited one, or the one
// of a lower override). Most kinds replace; colour scale multiplies down the tree, shader
// inputs and flags merge, texture stages merge by stage, lights union.
AttribPtr compose_attribs(const AttribPtr& winner, const AttribPtr& loser, bool winner_is_child);

enum class TransparencyMode : uint8_t { none, alpha, binary, premultiplied };
enum class AlphaTestMode : uint8_t { greater_equal, greater };
enum class BlendFactor : uint8_t {
  zero,
  one,
  src_color,
  one_minus_src_color,
  dst_color,
  one_minus_dst_color,
  src_alpha,
  one_minus_src_alpha,
  dst_alpha,
  one_minus_dst_alpha,
};
enum class CullFaceMode : uint8_t { back, none, front };
enum class ColorType : uint8_t { vertex, flat };

struct AlphaTest {
  AlphaTestMode mode = AlphaTestMode::greater_equal;
  float reference = 0.5f;
  bool operator==(const AlphaTest&) const = default;
};
// Blending with the add equation; disabled blending falls back to the transparency mode.
struct Blend {
  bool enabled = true;
  BlendFactor src = BlendFactor::one;
  BlendFactor dst = BlendFactor::one;
  bool operator==(const Blend&) const = default;
};
struct FlatColor {
  ColorType type = ColorType::vertex;
  glm::vec4 color{1.0f};
  bool operator==(const FlatColor&) const = default;
};
struct Material {
  std::string name;
  glm::vec4 base_color{1.0f};
  float roughness = 1.0f;
  float metallic = 0.0f;
  glm::vec4 emission{0.0f, 0.0f, 0.0f, 1.0f};
  bool operator==(const Material&) const = default;
};
struct BinSetting {
  std::string name;
  int sort = 0;
  bool operator==(const BinSetting&) const = default;
};

size_t hash_value(bool v);
size_t hash_value(int v);
size_t hash_value(float v);
size_t hash_value(TransparencyMode v);
size_t hash_value(CullFaceMode v);
size_t hash_value(const AlphaTest& v);
size_t hash_value(const Blend& v);
size_t hash_value(const FlatColor& v);
size_t hash_value(const glm::vec4& v);
size_t hash_value(const Material& v);
size_t hash_value(const BinSetting& v);

template <AttribKind K, class Value>
class ValueAttrib : public RenderAttrib {
 public:
  static constexpr AttribKind KIND = K;
  explicit ValueAttrib(Value v) : value(std::move(v)) {}
  static std::shared_ptr<const ValueAttrib> make(Value v) {
    return std::make_shared<const ValueAttrib>(std::move(v));
  }
  AttribKind kind() const override { return K; }
  bool equals(const RenderAttrib& other) const override {
    return value == static_cast<const ValueAttrib&>(other).value;
  }
  size_t hash() const override { return hash_value(value); }
  const Value value;
};

using TransparencyAttrib = ValueAttrib<AttribKind::transparency, TransparencyMode>;
using AlphaTestAttrib = ValueAttrib<AttribKind::alpha_test, AlphaTest>;
using BlendAttrib = ValueAttrib<AttribKind::blend, Blend>;
using CullFaceAttrib = ValueAttrib<AttribKind::cull_face, CullFaceMode>;
using DepthTestAttrib = ValueAttrib<AttribKind::depth_test, bool>;
using DepthWriteAttrib = ValueAttrib<AttribKind::depth_write, bool>;
using DepthOffsetAttrib = ValueAttrib<AttribKind::depth_offset, int>;
using ColorAttrib = ValueAttrib<AttribKind::color, FlatColor>;
using ColorScaleAttrib = ValueAttrib<AttribKind::color_scale, glm::vec4>;
using MaterialAttrib = ValueAttrib<AttribKind::material, Material>;
using BinAttrib = ValueAttrib<AttribKind::bin, BinSetting>;
// Point-eye billboarding: the node turns to face the camera, keeping the camera's up.
using BillboardAttrib = ValueAttrib<AttribKind::billboard, bool>;
using AntialiasAttrib = ValueAttrib<AttribKind::antialias, int>;
// Points drawn this many pixels wide.
using PointSizeAttrib = ValueAttrib<AttribKind::point_size, float>;

// Values a shader input can hold. Arrays are shared by reference: writing an element of the
// vector updates the uniform at the next draw.
using FloatArray = std::shared_ptr<std::vector<float>>;
using Vec2Array = std::shared_ptr<std::vector<glm::vec2>>;
using Vec3Array = std::shared_ptr<std::vector<glm::vec3>>;
using Vec4Array = std::shared_ptr<std::vector<glm::vec4>>;
// Matrices go to a uniform block of the input's name (a joint palette, for one).
using Mat4Array = std::shared_ptr<std::vector<glm::mat4>>;
using ShaderInput = std::variant<float, glm::vec2, glm::vec3, glm::vec4, glm::mat4, FloatArray, Vec2Array,
                                 Vec3Array, Vec4Array, Mat4Array, std::shared_ptr<Texture>>;

// A shader (or the built-in unlit path, "shader off"), named inputs and flag bits. Each part
// is optional: an attribute holding only inputs keeps the inherited shader.
class ShaderAttrib : public RenderAttrib {
 public:
  static constexpr AttribKind KIND = AttribKind::shader;
  static constexpr uint32_t F_hardware_skinning = 1u << 0;
  // Geoms below an InstancedNode draw once for all its visible instances, the shader reading
  // each instance's matrix from `p3d_InstanceMatrix`; without it they draw once per instance.
  static constexpr uint32_t F_hardware_instancing = 1u << 1;

  enum class Choice : uint8_t { inherit, shader, off };

  static std::shared_ptr<const ShaderAttrib> make_empty();
  static std::shared_ptr<const ShaderAttrib> make(std::shared_ptr<Shader> shader);
  static std::shared_ptr<const ShaderAttrib> make_off();

  std::shared_ptr<const ShaderAttrib> with_shader(std::shared_ptr<Shader> shader) const;
  std::shared_ptr<const ShaderAttrib> with_shader_off() const;
  std::shared_ptr<const ShaderAttrib> without_shader() const;
  std::shared_ptr<const ShaderAttrib> with_input(const std::string& name, ShaderInput value) const;
  std::shared_ptr<const ShaderAttrib> without_input(const std::string& name) const;
  std::shared_ptr<const ShaderAttrib> with_flag(uint32_t flag, bool value) const;
  std::shared_ptr<const ShaderAttrib> without_flag(uint32_t flag) const;

  Choice choice() const { return _choice; }
  bool has_shader() const { return _choice == Choice::shader; }
  bool is_shader_off() const { return _choice == Choice::off; }
  const std::shared_ptr<Shader>& shader() const { return _shader; }
  const std::map<std::string, ShaderInput>& inputs() const { return _inputs; }
  const ShaderInput* find_input(const std::string& name) const;
  bool has_flag_set(uint32_t flag) const { return (_flag_mask & flag) != 0; }
  bool get_flag(uint32_t flag) const { return (_flag_values & flag) != 0; }
  uint32_t flag_mask() const { return _flag_mask; }
  bool is_empty() const { return _choice == Choice::inherit && _inputs.empty() && _flag_mask == 0; }

  // The merge of this attribute (the winner) over `loser`.
  std::shared_ptr<const ShaderAttrib> merged_over(const ShaderAttrib& loser) const;

  AttribKind kind() const override { return KIND; }
  bool equals(const RenderAttrib& other) const override;
  size_t hash() const override;

 private:
  Choice _choice = Choice::inherit;
  std::shared_ptr<Shader> _shader;
  std::map<std::string, ShaderInput> _inputs;
  uint32_t _flag_mask = 0;
  uint32_t _flag_values = 0;
};

// Textures per stage; a child's texture on a stage replaces the inherited one on that stage.
class TextureAttrib : public RenderAttrib {
 public:
  static constexpr AttribKind KIND = AttribKind::texture;
  struct Entry {
    std::shared_ptr<TextureStage> stage;
    std::shared_ptr<Texture> texture;
    bool operator==(const Entry&) const = default;
  };
  static std::shared_ptr<const TextureAttrib> make(std::vector<Entry> entries);
  std::shared_ptr<const TextureAttrib> with(std::shared_ptr<TextureStage> stage,
                                            std::shared_ptr<Texture> texture) const;
  std::shared_ptr<const TextureAttrib> merged_over(const TextureAttrib& loser) const;
  // In stage sort order.
  const std::vector<Entry>& entries() const { return _entries; }
  std::shared_ptr<Texture> find(const TextureStage& stage) const;
  // The first stage of that mode that carries a texture.
  const Entry* find_mode(TextureStage::Mode mode) const;

  AttribKind kind() const override { return KIND; }
  bool equals(const RenderAttrib& other) const override;
  size_t hash() const override;

 private:
  std::vector<Entry> _entries;
};

// Texture-coordinate offset and scale per stage: uv' = uv * scale + offset.
class TexTransformAttrib : public RenderAttrib {
 public:
  static constexpr AttribKind KIND = AttribKind::tex_transform;
  struct Entry {
    std::shared_ptr<TextureStage> stage;
    glm::vec2 offset{0.0f};
    glm::vec2 scale{1.0f};
    bool operator==(const Entry&) const = default;
  };
  static std::shared_ptr<const TexTransformAttrib> make(std::vector<Entry> entries);
  std::shared_ptr<const TexTransformAttrib> with_offset(std::shared_ptr<TextureStage> stage,
                                                        glm::vec2 offset) const;
  std::shared_ptr<const TexTransformAttrib> with_scale(std::shared_ptr<TextureStage> stage,
                                                       glm::vec2 scale) const;
  std::shared_ptr<const TexTransformAttrib> merged_over(const TexTransformAttrib& loser) const;
  const std::vector<Entry>& entries() const { return _entries; }
  const Entry* find(const TextureStage& stage) const;

  AttribKind kind() const override { return KIND; }
  bool equals(const RenderAttrib& other) const override;
  size_t hash() const override;

 private:
  std::vector<Entry> _entries;
};

// Lights turned on and off for a subtree. Lights are light nodes, held weakly so that a
// removed light simply stops lighting.
class LightAttrib : public RenderAttrib {
 public:
  static constexpr AttribKind KIND = AttribKind::light;
  static std::shared_ptr<const LightAttrib> make_empty();
  // Turns every inherited light off (and none on).
  static std::shared_ptr<const LightAttrib> make_all_off();
  std::shared_ptr<const LightAttrib> with_on(const std::shared_ptr<Node>& light) const;
  std::shared_ptr<const LightAttrib> with_off(const std::shared_ptr<Node>& light) const;
  std::shared_ptr<const LightAttrib> without(const Node* light) const;
  // Child over parent: the parent's lights, minus those turned off here, plus those on here.
  std::shared_ptr<const LightAttrib> merged_over(const LightAttrib& parent) const;

  std::vector<std::shared_ptr<Node>> on_lights() const;
  // The lights still alive that are on, appended to `out` (the renderer's reused storage).
  void append_on_lights(std::vector<Node*>& out) const;
  bool is_all_off() const { return _all_off; }
  bool has_on(const Node* light) const;
  bool has_off(const Node* light) const;

  AttribKind kind() const override { return KIND; }
  bool equals(const RenderAttrib& other) const override;
  size_t hash() const override;

 private:
  bool _all_off = false;
  // Kept sorted by address so that equal sets compare equal.
  std::vector<std::weak_ptr<Node>> _on;
  std::vector<std::weak_ptr<Node>> _off;
  std::vector<const Node*> _on_keys;
  std::vector<const Node*> _off_keys;
};

}  // namespace engine
