// The water body that the sea plane and the voxel water share, so that pools and the sea
// match: body colour by depth, the Fresnel term, the sky and sun reflection, glints, the
// pipeline's analytic height haze and the opacity. Included after a stage's own inputs.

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
vec2 water_slope(vec2 p, float e) {
  return vec2(vnoise2(p + vec2(e, 0.0)) - vnoise2(p - vec2(e, 0.0)),
              vnoise2(p + vec2(0.0, e)) - vnoise2(p - vec2(0.0, e)));
}

// The body's colour `depth` deep under light `lightF` (0 in the dark, 1 under open sky):
// deep colour where the light is absorbed, shallow tint where it comes back, plus a glow of
// scattered sun strongest where half the green gets through.
vec3 water_body(float depth, vec3 L, float lightF) {
  vec3 bodyLight = (u_sun_color * (0.25 + 0.75 * max(L.z, 0.0)) + u_sky_zenith * 0.8) * lightF;
  vec3 transmit = exp(-u_absorb * depth);
  vec3 water = mix(u_deep_color, u_shallow_color, transmit) * bodyLight;
  water += u_shallow_color * u_sun_color * lightF * 0.30 * max(L.z, 0.0) * transmit.g * (1.0 - transmit.g);
  return water;
}

// Whole powers by multiplying: a software rasteriser spends a logarithm and an exponential on
// every pow.
float water_pow5(float x) {
  float x2 = x * x;
  return x2 * x2 * x;
}

// x to the power 2^n, by squaring n times.
float water_pow2n(float x, int n) {
  for (int i = 0; i < n; ++i) x *= x;
  return x;
}

float water_fresnel(vec3 N, vec3 V) {
  float f = water_pow5(1.0 - max(dot(N, V), 0.0));
  return clamp(f * 0.45 + 0.03, 0.0, 1.0);
}

// The sky between horizon and zenith seen in the surface, with the sun's mirror image.
vec3 water_sky(vec3 N, vec3 V, vec3 L, float lightF) {
  vec3 R = reflect(-V, N);
  float skyH = clamp(R.z * 0.5 + 0.5, 0.0, 1.0);
  vec3 sky = mix(u_sky_horizon * 0.75, u_sky_zenith, skyH) * lightF;
  sky += u_sun_color * water_pow2n(max(dot(R, L), 0.0), 10) * 1.5 * lightF;
  return sky;
}

// Sun glints, gone beyond a few hundred metres where they would only shimmer.
vec3 water_glints(vec3 N, vec3 V, vec3 L, float dist, float lightF) {
  vec3 H = normalize(L + V);
  float n = max(dot(N, H), 0.0);
  float fade = (1.0 - smoothstep(60.0, 300.0, dist)) * lightF;
  float n128 = water_pow2n(n, 7);
  return u_sun_color * n128 * 0.20 * fade + u_sun_color * water_pow2n(n128, 2) * 0.5 * fade;
}

// The pipeline's analytic height haze between the camera and `pos`, so water and terrain sit
// in one medium: returns the transmittance and the in-scattered colour.
float water_haze(vec3 pos, out vec3 inscatter) {
  vec3 ray = pos - u_camera_pos;
  float dist = length(ray);
  float a = (u_camera_pos.z - u_base_h) * u_inv_scale_h;
  float u = (pos.z - u_camera_pos.z) * u_inv_scale_h;
  float falloff = abs(u) > 0.0001 ? (1.0 - exp(-clamp(u, -30.0, 30.0))) / u : 1.0;
  float tau = u_density * dist * exp(-clamp(a, -30.0, 30.0)) * falloff;
  float trans = exp(-clamp(tau, 0.0, 60.0));
  float mu = dist > 0.000001 ? clamp(dot(ray / dist, u_sun_dir_world), 0.0, 1.0) : 0.0;
  inscatter = mix(u_haze_color, u_sun_haze_color, pow(mu, u_sun_power));
  return trans;
}

// Opacity of the body `depth` deep, toward nearly opaque where the surface mirrors.
float water_alpha(float depth, float f) {
  float alpha = 1.0 - exp(-depth * u_alpha_k);
  return mix(alpha, 0.98, f);
}

// Haze hides what lies behind the water as it hides the water; the shore fades out.
float water_edge_alpha(float alpha, float trans, float depth) {
  alpha = mix(alpha, 1.0, 1.0 - trans);
  return alpha * smoothstep(0.02, 0.50, depth);
}
