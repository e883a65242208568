/*
 * Holds the GLSL source of the two built-in shaders and loads others from a pair of files. The
 * shared vertex stage transforms positions for the screen and also passes on the view-space
 * position and normal, which the default fragment stage needs for lighting. Both fragment stages
 * apply the colour scale before the alpha test, so fading an object can push its pixels below the
 * reference.
 */
#include <fstream>
#include <sstream>

#include "engine/gfx/shader.h"

namespace engine {

namespace {

// Both built-ins share one vertex stage.
constexpr const char* VERTEX = R"(#version 330
layout(std140) uniform p3d_ItemTransforms {
  mat4 p3d_ModelViewProjectionMatrix;
  mat4 p3d_ModelViewMatrix;
  mat3 p3d_NormalMatrix;
};
uniform mat4 p3d_TextureMatrix;
uniform float p3d_PointSize;
in vec4 p3d_Vertex;
in vec3 p3d_Normal;
in vec4 p3d_Color;
in vec2 p3d_MultiTexCoord0;
out vec4 v_color;
out vec2 v_uv;
out vec3 v_normal;
out vec3 v_view_pos;
void main() {
  gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex;
  v_color = p3d_Color;
  v_uv = (p3d_TextureMatrix * vec4(p3d_MultiTexCoord0, 0.0, 1.0)).xy;
  v_normal = p3d_NormalMatrix * p3d_Normal;
  v_view_pos = (p3d_ModelViewMatrix * p3d_Vertex).xyz;
  gl_PointSize = p3d_PointSize;
}
)";

// The two test modes differ only at the reference itself: with 0.5, an alpha of exactly 0.5 is
// kept in mode 1 and discarded in mode 2.
constexpr const char* UNLIT_FRAGMENT = R"(#version 330
uniform sampler2D p3d_TextureModulate;
uniform vec4 p3d_ColorScale;
uniform vec2 p3d_AlphaTest;  // mode (0 none, 1 >=, 2 >), reference
in vec4 v_color;
in vec2 v_uv;
out vec4 o_color;
void main() {
  vec4 c = v_color * texture(p3d_TextureModulate, v_uv) * p3d_ColorScale;
  if ((p3d_AlphaTest.x == 1.0 && c.a < p3d_AlphaTest.y) || (p3d_AlphaTest.x == 2.0 && c.a <= p3d_AlphaTest.y)) discard;
  o_color = c;
}
)";

constexpr const char* DEFAULT_FRAGMENT = R"(#version 330
struct p3d_LightSourceParameters {
  vec4 color;
  vec4 position;
  vec3 spotDirection;
  float spotCosCutoff;
  float spotExponent;
  vec3 attenuation;
};
uniform p3d_LightSourceParameters p3d_LightSource[16];
uniform int p3d_LightCount;
struct p3d_LightModelParameters { vec4 ambient; };
uniform p3d_LightModelParameters p3d_LightModel;
struct p3d_MaterialParameters {
  vec4 baseColor;
  vec4 emission;
  float roughness;
  float metallic;
};
uniform p3d_MaterialParameters p3d_Material;
uniform sampler2D p3d_TextureModulate;
uniform vec4 p3d_ColorScale;
uniform vec2 p3d_AlphaTest;
in vec4 v_color;
in vec2 v_uv;
in vec3 v_normal;
in vec3 v_view_pos;
out vec4 o_color;
void main() {
  vec4 base = v_color * p3d_Material.baseColor * texture(p3d_TextureModulate, v_uv);
  vec3 light = vec3(1.0);
  // Unlit until something turns a light on.
  if (p3d_LightCount > 0 || p3d_LightModel.ambient.rgb != vec3(0.0)) {
    vec3 n = normalize(v_normal);
    light = p3d_LightModel.ambient.rgb;
    for (int i = 0; i < p3d_LightCount; ++i) {
      vec4 p = p3d_LightSource[i].position;
      vec3 l = p.w == 0.0 ? normalize(p.xyz) : p.xyz - v_view_pos;
      float d = length(l);
      l /= max(d, 1e-6);
      float att = p.w == 0.0 ? 1.0 : 1.0 / dot(p3d_LightSource[i].attenuation, vec3(1.0, d, d * d));
      if (p3d_LightSource[i].spotCosCutoff > -1.0) {
        float c = dot(-l, normalize(p3d_LightSource[i].spotDirection));
        att *= c < p3d_LightSource[i].spotCosCutoff ? 0.0 : pow(c, p3d_LightSource[i].spotExponent);
      }
      light += p3d_LightSource[i].color.rgb * max(dot(n, l), 0.0) * att;
    }
  }
  vec4 c = vec4(base.rgb * light + p3d_Material.emission.rgb, base.a) * p3d_ColorScale;
  if ((p3d_AlphaTest.x == 1.0 && c.a < p3d_AlphaTest.y) || (p3d_AlphaTest.x == 2.0 && c.a <= p3d_AlphaTest.y)) discard;
  o_color = c;
}
)";

bool read_text(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

// Null when either file cannot be opened. The vertex path also serves as the label, where the
// built-ins pass a fixed name.
std::shared_ptr<Shader> Shader::load(const std::string& vertex_path, const std::string& fragment_path) {
  std::string v, f;
  if (!read_text(vertex_path, v) || !read_text(fragment_path, f)) return nullptr;
  return make(vertex_path, std::move(v), std::move(f));
}

// Made on the first call; later calls return the same object.
const std::shared_ptr<Shader>& Shader::unlit() {
  static const auto shader = make("engine-unlit", VERTEX, UNLIT_FRAGMENT);
  return shader;
}

const std::shared_ptr<Shader>& Shader::default_shader() {
  static const auto shader = make("engine-default", VERTEX, DEFAULT_FRAGMENT);
  return shader;
}

}  // namespace engine
