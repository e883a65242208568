#version 330

// The sea plane: the floor from the seafloor window (or the uncovered rule) gives the depth;
// no water where it is not positive; the shared water body, reflection and opacity with a
// shore fade; foam on crests and at the shore; the pipeline's haze last.

uniform float u_time;
uniform float u_wave_amp;
uniform float u_foam_gain;
uniform vec4 u_whitecap;  // crest noise frequency per metre, crest start, crest full, strength
uniform vec2 u_capgate;   // the patch noise over which whitecaps are let through
uniform float u_water_z;
uniform float u_uncovered_dz;
uniform sampler2D u_seafloor;
uniform vec3 u_sf_origin_size;

in vec3 v_worldPos;
in vec3 v_swellNormal;
in float v_crest;
in float v_rim;

out vec4 o_color;

#include "water_body.glsl"

// Depths well above the water mean "never water here"; lower land is a shore.
const float NO_WATER = -90.0;
// The edge depth of open water, of a shore and of a place the plane must leave alone, for the
// shore fade: it runs on almost to zero toward a shore sample.
const float EDGE_SEA = 0.875;
const float EDGE_SHORE = -0.05;
const float EDGE_NONE = -0.875;

float edge_of(float depth) {
  if (depth > 0.0) return min(depth, EDGE_SEA);
  return depth > NO_WATER ? EDGE_SHORE : EDGE_NONE;
}

// x: the water's depth for the body; y: the edge depth for the shore fade; z: 1 where the
// plane draws. The texel under the point decides coverage, so a texel of sea is covered to
// its edges whatever lies beside it (a one-block hole in a deck, a cut along a wall). The
// window is filtered here, not by the sampler: a neighbour the plane must leave alone lends
// the texel its own values, so nothing fades toward a wall, while a shore still does.
vec3 depths_at(vec2 p) {
  float uncovered = -u_uncovered_dz;
  vec3 none = vec3(max(uncovered, 0.0), edge_of(uncovered), edge_of(uncovered) > 0.0 ? 1.0 : 0.0);
  float size = u_sf_origin_size.z;
  if (size <= 0.0) return none;
  ivec2 n = textureSize(u_seafloor, 0);
  // u runs along world y, v along world x; texel k's centre lies at k + 0.5.
  vec2 t = vec2(p.y - u_sf_origin_size.y, p.x - u_sf_origin_size.x) / size * vec2(n) - 0.5;
  if (any(lessThan(t, vec2(-0.5))) || any(greaterThan(t, vec2(n) - 0.5))) return none;
  ivec2 own_at = clamp(ivec2(floor(t + 0.5)), ivec2(0), n - 1);
  float own_depth = u_water_z - texelFetch(u_seafloor, own_at, 0).r;
  if (own_depth <= 0.0) return vec3(0.0, edge_of(own_depth), 0.0);
  vec2 own = vec2(own_depth, edge_of(own_depth));
  ivec2 i0 = ivec2(floor(t));
  vec2 f = t - vec2(i0);
  vec2 body[4];
  for (int k = 0; k < 4; ++k) {
    ivec2 at = clamp(i0 + ivec2(k & 1, k >> 1), ivec2(0), n - 1);
    float depth = u_water_z - texelFetch(u_seafloor, at, 0).r;
    body[k] = depth > NO_WATER ? vec2(max(depth, 0.0), edge_of(depth)) : own;
  }
  vec2 d = mix(mix(body[0], body[1], f.x), mix(body[2], body[3], f.x), f.y);
  return vec3(d, 1.0);
}

void main() {
  vec3 d = depths_at(v_worldPos.xy);
  if (d.z <= 0.0) discard;
  float depth = d.x;
  float shore = max(min(d.x, d.y), 0.0);

  float dist = length(v_worldPos - u_camera_pos);
  vec3 V = normalize(u_camera_pos - v_worldPos);
  vec3 L = normalize(u_sun_dir_world);
  float t = u_time;

  // Swell normal with ripples near the eye; far off they would only alias.
  vec3 N = normalize(v_swellNormal);
  float near = 1.0 - smoothstep(30.0, 220.0, dist);
  if (near > 0.0) {
    vec2 uv1 = v_worldPos.xy * 0.11 + vec2(0.12 * t, 0.07 * t);
    vec2 uv2 = v_worldPos.xy * 0.29 + vec2(-0.17 * t, 0.11 * t);
    vec2 p = water_slope(uv1, 0.5) * 0.35 + water_slope(uv2, 0.5) * 0.20;
    N = normalize(N + vec3(p * near, 0.0));
  }

  float f = water_fresnel(N, V);
  vec3 colour = mix(water_body(depth, L, 1.0), water_sky(N, V, L, 1.0), f);
  colour += water_glints(N, V, L, dist, 1.0);

  // Whitecaps on the highest crests, let through in drifting patches; bands that run up the
  // shore; a thin line where the water meets it.
  float gate = smoothstep(u_capgate.x, u_capgate.y, vnoise2(v_worldPos.xy * u_whitecap.x + vec2(0.03 * t, 0.02 * t)));
  float crest = smoothstep(u_whitecap.y, u_whitecap.z, v_crest * 0.5 + 0.5);
  float streaks = mix(1.0, smoothstep(0.3, 0.7, vnoise2(v_worldPos.xy * 0.45 + vec2(0.4 * t, 0.0))), near);
  float caps = crest * gate * streaks * u_whitecap.w * clamp(u_wave_amp, 0.0, 2.0);
  float bands = (1.0 - smoothstep(0.1, 1.4, depth)) * smoothstep(0.55, 1.0, sin(depth * 7.0 - t * 1.3)) * 0.25;
  float contact = (1.0 - smoothstep(0.02, 0.25, shore)) * 0.45;
  float foam = clamp((caps + bands + contact) * u_foam_gain, 0.0, 1.0);
  vec3 foamLight = u_sun_color * (0.2 + 0.8 * max(L.z, 0.0)) + u_sky_zenith * 1.5 + u_sky_horizon * 0.5;
  colour = mix(colour, vec3(0.9, 0.93, 0.95) * foamLight, foam);

  vec3 inscatter;
  float trans = water_haze(v_worldPos, inscatter);
  colour = colour * trans + inscatter * (1.0 - trans);

  float alpha = max(water_alpha(depth, f), foam);
  alpha = water_edge_alpha(alpha, trans, shore) * v_rim;
  o_color = vec4(max(colour, vec3(0.0)), alpha);
}
