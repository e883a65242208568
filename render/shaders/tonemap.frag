#version 330
// HDR to display: radial blur and chromatic aberration on the scene read, occlusion,
// bloom and flare, exposure, then the chosen curve and sRGB encoding.

uniform sampler2D tex;
uniform float exposure;          // linear factor (2 to the power of the stops)
uniform float radial_blur_strength;
uniform float chroma_strength;
uniform vec2 radial_blur_center;
#ifdef ENABLE_BLOOM
uniform sampler2D bloom_tex;
uniform float bloom_intensity;
#endif
#ifdef ENABLE_SSAO
uniform sampler2D ao_tex;
#endif
#ifdef ENABLE_LENS_FLARE
uniform sampler2D flare_tex;
uniform float u_flare_strength;
#endif
in vec2 v_uv;
out vec4 o_color;

const int BLUR_TAPS = 8;

// The program is built with CHROMA and RADIAL_BLUR only while their strength is above 0 and
// with the curve in use as TONEMAP_OPERATOR: a software rasteriser runs every side of a
// branch, so an effect left off would otherwise still pay for its taps.
vec3 scene_at(vec2 uv) {
#ifndef CHROMA
  return texture(tex, uv).rgb;
#else
  // Red spreads outward and blue inward, more toward the edges.
  vec2 d = uv - radial_blur_center;
  float k = chroma_strength * 0.02;
  return vec3(texture(tex, radial_blur_center + d * (1.0 + k)).r, texture(tex, uv).g,
              texture(tex, radial_blur_center + d * (1.0 - k)).b);
#endif
}

vec3 scene_color() {
#ifndef RADIAL_BLUR
  return scene_at(v_uv);
#else
  vec2 d = v_uv - radial_blur_center;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < BLUR_TAPS; ++i) {
    float t = float(i) / float(BLUR_TAPS);
    sum += scene_at(v_uv - d * t * radial_blur_strength * 0.1);
  }
  return sum / float(BLUR_TAPS);
#endif
}

vec3 aces(vec3 x) { return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0); }

vec3 uncharted_curve(vec3 x) {
  const float A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
  return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
}

vec3 uncharted2(vec3 x) {
  const float WHITE = 11.2;
  return clamp(uncharted_curve(x * 2.0) / uncharted_curve(vec3(WHITE)), 0.0, 1.0);
}

// Already display-encoded: the fit includes the gamma.
vec3 hejl_dawson(vec3 c) {
  vec3 x = max(vec3(0.0), c - 0.004);
  return (x * (6.2 * x + 0.5)) / (x * (6.2 * x + 1.7) + 0.06);
}

vec3 srgb_encode(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

void main() {
  vec3 hdr = max(scene_color(), vec3(0.0));
#ifdef ENABLE_SSAO
  hdr *= texture(ao_tex, v_uv).r;
#endif
#ifdef ENABLE_BLOOM
  hdr += texture(bloom_tex, v_uv).rgb * bloom_intensity;
#endif
#ifdef ENABLE_LENS_FLARE
  hdr += texture(flare_tex, v_uv).rgb * u_flare_strength;
#endif
  hdr *= exposure;
#if TONEMAP_OPERATOR == 0
  vec3 ldr = srgb_encode(aces(hdr));
#elif TONEMAP_OPERATOR == 1
  vec3 ldr = srgb_encode(hdr / (1.0 + hdr));
#elif TONEMAP_OPERATOR == 2
  vec3 ldr = srgb_encode(uncharted2(hdr));
#else
  vec3 ldr = clamp(hejl_dawson(hdr), 0.0, 1.0);
#endif
  o_color = vec4(ldr, 1.0);
}
