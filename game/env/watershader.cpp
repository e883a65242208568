/*
 * Keeps the GLSL of the water pass as two string literals and turns them into one shared shader.
 * The vertex stage lowers top faces by a time-driven bob and passes world position, normal, baked
 * light and depth on. The fragment stage tilts the normal with moving noise, differently for top
 * faces and walls, blends body colour with sky reflection by the Fresnel weight, adds glints and
 * haze, and settles opacity last because that needs both the Fresnel weight and the haze
 * transmittance. Its camera and sun uniforms are not declared in the literal, so it goes through
 * with_water_body first.
 */
#include "game/env/watershader.h"

#include "engine/gfx/shader.h"
#include "render/water.h"

namespace qorvale::watershader {

namespace {

// Texcoord x carries the water depth at the vertex in blocks, y is 1 on top faces.
constexpr const char* VERTEX = R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
uniform mat4 p3d_ModelMatrix;
uniform float u_time;

in vec4 p3d_Vertex;
in vec3 p3d_Normal;
in vec4 p3d_Color;
in vec2 p3d_MultiTexCoord0;

out vec3 v_worldPos;
out vec3 v_normal;
out vec3 v_light;
out float v_depth;
out float v_top;

void main() {
  float top = p3d_MultiTexCoord0.y;
  vec3 world = (p3d_ModelMatrix * p3d_Vertex).xyz;
  vec4 pos = p3d_Vertex;
  if (top > 0.5) {
    // The bob only ever sinks the surface (0 to 0.06 blocks), so it never pokes through
    // the blocks that roof or border it.
    float b = sin(world.x * 0.61 + u_time * 1.1) + sin(world.y * 0.53 - u_time * 0.9);
    pos.z -= 0.03 * (b + 2.0) * 0.5;
  }
  v_worldPos = (p3d_ModelMatrix * pos).xyz;
  gl_Position = p3d_ModelViewProjectionMatrix * pos;
  // Chunk nodes are only translated, so the normal needs no matrix.
  v_normal = p3d_Normal;
  v_light = p3d_Color.rgb;
  v_depth = p3d_MultiTexCoord0.x;
  v_top = top;
}
)";

// The body, reflection, glints, haze and opacity come from the render package, shared with
// the sea plane.
constexpr const char* FRAGMENT = R"(#version 330
uniform float u_time;

in vec3 v_worldPos;
in vec3 v_normal;
in vec3 v_light;
in float v_depth;
in float v_top;

out vec4 o_color;

#include "water_body.glsl"

void main() {
  float dist = length(v_worldPos - u_camera_pos);
  vec3 V = normalize(u_camera_pos - v_worldPos);
  vec3 L = normalize(u_sun_dir_world);
  float t = u_time;
  float lightF = clamp(max(v_light.r, max(v_light.g, v_light.b)), 0.0, 1.0);

  vec3 N = normalize(v_normal);
  if (v_top > 0.5) {
    vec2 uv1 = v_worldPos.xy * 0.22 + vec2(0.24 * t, 0.12 * t);
    vec2 uv2 = v_worldPos.xy * 0.55 + vec2(-0.30 * t, 0.20 * t);
    vec2 p = water_slope(uv1, 0.5) * 0.40 + water_slope(uv2, 0.5) * 0.22;
    N = normalize(N + vec3(p, 0.0));
  } else {
    vec2 uvw = vec2(dot(v_worldPos.xy, vec2(0.7, 0.7)), v_worldPos.z * 0.5) * 0.45 + vec2(0.0, -0.35 * t);
    float w = vnoise2(uvw) - 0.5;
    N = normalize(N + vec3(0.0, 0.0, 0.35 * w));
  }

  float depth = max(v_depth, 0.0);
  float f = water_fresnel(N, V);
  vec3 colour = mix(water_body(depth, L, lightF), water_sky(N, V, L, lightF), f);
  colour += water_glints(N, V, L, dist, lightF);

  vec3 inscatter;
  float trans = water_haze(v_worldPos, inscatter);
  colour = colour * trans + inscatter * (1.0 - trans);

  float alpha = water_alpha(depth, f);
  // A water wall reads as a body of water even where it is shallow.
  if (v_top < 0.5) alpha = max(alpha, 0.55);
  alpha = water_edge_alpha(alpha, trans, depth);

  o_color = vec4(max(colour, vec3(0.0)), alpha);
}
)";

}  // namespace

// The reference names a function-local static, so it stays valid between calls and a caller need
// not copy the pointer to keep the shader alive.
const std::shared_ptr<engine::Shader>& get_shader() {
  // The language runs this initialiser once, even when two threads make the first call together,
  // and tries again on the next call if it throws.
  static const std::shared_ptr<engine::Shader> shader =
      engine::Shader::make("voxel_water", VERTEX, qorlume::with_water_body(FRAGMENT));
  return shader;
}

}  // namespace qorvale::watershader
