#include "game/env/watershader.h"

#include "engine/gfx/shader.h"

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

constexpr const char* FRAGMENT = R"(#version 330
uniform float u_time;
uniform vec3 u_camera_pos;
uniform vec3 u_sun_dir_world;
uniform vec3 u_sun_color;
uniform vec3 u_sky_horizon;
uniform vec3 u_sky_zenith;
uniform vec3 u_shallow_color;
uniform vec3 u_deep_color;
uniform vec3 u_absorb;
uniform float u_alpha_k;
uniform vec3 u_haze_color;
uniform vec3 u_sun_haze_color;
uniform float u_sun_power;
uniform float u_density;
uniform float u_inv_scale_h;
uniform float u_base_h;

in vec3 v_worldPos;
in vec3 v_normal;
in vec3 v_light;
in float v_depth;
in float v_top;

out vec4 o_color;

float hash21(vec2 p) {
  vec3 q = fract(vec3(p.x, p.y, p.x) * 0.1031);
  q += dot(q, q.yzx + 33.33);
  return fract((q.x + q.y) * q.z);
}

float vnoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = p - i;
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash21(i);
  float b = hash21(i + vec2(1.0, 0.0));
  float c = hash21(i + vec2(0.0, 1.0));
  float d = hash21(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float vnoise2(vec2 p) {
  return 0.65 * vnoise(p) + 0.35 * vnoise(p * 2.13 + vec2(17.0, 31.0));
}

// The slope of vnoise2 across 2e at p, along x and along y.
vec2 slope(vec2 p, float e) {
  return vec2(vnoise2(p + vec2(e, 0.0)) - vnoise2(p - vec2(e, 0.0)),
              vnoise2(p + vec2(0.0, e)) - vnoise2(p - vec2(0.0, e)));
}

void main() {
  vec3 ray = v_worldPos - u_camera_pos;
  float dist = length(ray);
  vec3 V = normalize(u_camera_pos - v_worldPos);
  vec3 L = normalize(u_sun_dir_world);
  float t = u_time;
  float lightF = clamp(max(v_light.r, max(v_light.g, v_light.b)), 0.0, 1.0);

  vec3 N = normalize(v_normal);
  if (v_top > 0.5) {
    vec2 uv1 = v_worldPos.xy * 0.22 + vec2(0.24 * t, 0.12 * t);
    vec2 uv2 = v_worldPos.xy * 0.55 + vec2(-0.30 * t, 0.20 * t);
    vec2 p = slope(uv1, 0.5) * 0.40 + slope(uv2, 0.5) * 0.22;
    N = normalize(N + vec3(p, 0.0));
  } else {
    vec2 uvw = vec2(dot(v_worldPos.xy, vec2(0.7, 0.7)), v_worldPos.z * 0.5) * 0.45 + vec2(0.0, -0.35 * t);
    float w = vnoise2(uvw) - 0.5;
    N = normalize(N + vec3(0.0, 0.0, 0.35 * w));
  }

  float depth = max(v_depth, 0.0);

  vec3 bodyLight = (u_sun_color * (0.25 + 0.75 * max(L.z, 0.0)) + u_sky_zenith * 0.8) * lightF;
  vec3 transmit = exp(-u_absorb * depth);
  vec3 water = mix(u_deep_color, u_shallow_color, transmit) * bodyLight;
  // Scattered glow, strongest where half the green gets through.
  water += u_shallow_color * u_sun_color * lightF * 0.30 * max(L.z, 0.0) * transmit.g * (1.0 - transmit.g);

  float f = pow(1.0 - max(dot(N, V), 0.0), 5.0);
  f = clamp(f * 0.45 + 0.03, 0.0, 1.0);

  vec3 R = reflect(-V, N);
  float skyH = clamp(R.z * 0.5 + 0.5, 0.0, 1.0);
  vec3 sky = mix(u_sky_horizon * 0.75, u_sky_zenith, skyH) * lightF;
  sky += u_sun_color * pow(max(dot(R, L), 0.0), 1024.0) * 1.5 * lightF;

  vec3 colour = mix(water, sky, f);

  vec3 H = normalize(L + V);
  float n = max(dot(N, H), 0.0);
  float fade = (1.0 - smoothstep(60.0, 300.0, dist)) * lightF;
  colour += u_sun_color * pow(n, 128.0) * 0.20 * fade + u_sun_color * pow(n, 512.0) * 0.5 * fade;

  // The pipeline's analytic height haze, so water and terrain sit in one medium.
  float a = (u_camera_pos.z - u_base_h) * u_inv_scale_h;
  float u = (v_worldPos.z - u_camera_pos.z) * u_inv_scale_h;
  float falloff = abs(u) > 0.0001 ? (1.0 - exp(-clamp(u, -30.0, 30.0))) / u : 1.0;
  float tau = u_density * dist * exp(-clamp(a, -30.0, 30.0)) * falloff;
  float trans = exp(-clamp(tau, 0.0, 60.0));
  float mu = dist > 0.000001 ? clamp(dot(ray / dist, u_sun_dir_world), 0.0, 1.0) : 0.0;
  vec3 inscatter = mix(u_haze_color, u_sun_haze_color, pow(mu, u_sun_power));
  colour = colour * trans + inscatter * (1.0 - trans);

  float alpha = 1.0 - exp(-depth * u_alpha_k);
  alpha = mix(alpha, 0.98, f);
  // A water wall reads as a body of water even where it is shallow.
  if (v_top < 0.5) alpha = max(alpha, 0.55);
  alpha = mix(alpha, 1.0, 1.0 - trans);
  alpha *= smoothstep(0.02, 0.50, depth);

  o_color = vec4(max(colour, vec3(0.0)), alpha);
}
)";

}  // namespace

const std::shared_ptr<engine::Shader>& get_shader() {
  static const std::shared_ptr<engine::Shader> shader = engine::Shader::make("voxel_water", VERTEX, FRAGMENT);
  return shader;
}

}  // namespace qorvale::watershader
