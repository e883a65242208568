#version 330
// Screen-space ambient occlusion from the scene depth: a hemisphere of AO_SAMPLES taps
// around each pixel's view position, 1 where nothing occludes.

uniform sampler2D depth_tex;
uniform vec2 u_texel;
uniform float u_ao_radius;
uniform float u_ao_radius_near;
uniform vec2 u_ao_near_band;  // z_full, z_off
uniform float u_ao_intensity;
uniform float u_ao_bias;
uniform vec2 u_proj_tan;  // tan of half the horizontal and vertical fields of view
uniform vec2 u_near_far;
uniform float u_log_depth_coef;
in vec2 v_uv;
out vec4 o_color;

float view_depth(vec2 uv) {
  float d = texture(depth_tex, uv).r;
#ifdef LOG_DEPTH
  return exp2(d / u_log_depth_coef) - 1.0;
#else
  float n = u_near_far.x;
  float f = u_near_far.y;
  return 2.0 * n * f / (f + n - (d * 2.0 - 1.0) * (f - n));
#endif
}

// x right, y up, z forward.
vec3 view_pos(vec2 uv, float z) { return vec3((uv * 2.0 - 1.0) * u_proj_tan * z, z); }

vec3 pos_at(vec2 uv) { return view_pos(uv, view_depth(uv)); }

void main() {
  float raw = texture(depth_tex, v_uv).r;
  if (raw >= 1.0) {
    o_color = vec4(1.0);
    return;
  }
  vec3 p = pos_at(v_uv);
  // The normal from the neighbour on each axis that lies closer in depth, so silhouettes
  // do not bend it.
  vec3 px0 = pos_at(v_uv - vec2(u_texel.x, 0.0));
  vec3 px1 = pos_at(v_uv + vec2(u_texel.x, 0.0));
  vec3 py0 = pos_at(v_uv - vec2(0.0, u_texel.y));
  vec3 py1 = pos_at(v_uv + vec2(0.0, u_texel.y));
  vec3 dx = abs(px1.z - p.z) < abs(p.z - px0.z) ? px1 - p : p - px0;
  vec3 dy = abs(py1.z - p.z) < abs(p.z - py0.z) ? py1 - p : p - py0;
  vec3 n = normalize(cross(dy, dx));
  if (dot(n, p) > 0.0) n = -n;

  float radius = mix(u_ao_radius_near, u_ao_radius, smoothstep(u_ao_near_band.x, u_ao_near_band.y, p.z));
  // A fixed rotation per pixel of a 4 x 4 tile keeps the pattern stable between frames.
  vec2 cell = mod(floor(gl_FragCoord.xy), 4.0);
  float rot = (cell.x * 4.0 + cell.y) * 0.3926991;
  vec3 t = normalize(abs(n.z) < 0.9 ? cross(n, vec3(0.0, 0.0, 1.0)) : cross(n, vec3(1.0, 0.0, 0.0)));
  vec3 b = cross(n, t);

  float occluded = 0.0;
  for (int i = 0; i < AO_SAMPLES; ++i) {
    float fi = (float(i) + 0.5) / float(AO_SAMPLES);
    float phi = float(i) * 2.3999632 + rot;
    float cos_theta = sqrt(1.0 - fi);
    float sin_theta = sqrt(fi);
    vec3 dir = t * (cos(phi) * sin_theta) + b * (sin(phi) * sin_theta) + n * cos_theta;
    float scale = mix(0.15, 1.0, fi * fi);
    vec3 s = p + dir * radius * scale;
    if (s.z <= u_near_far.x) continue;
    vec2 suv = s.xy / (s.z * u_proj_tan) * 0.5 + 0.5;
    if (any(lessThan(suv, vec2(0.0))) || any(greaterThan(suv, vec2(1.0)))) continue;
    float scene_z = view_depth(suv);
    float range = smoothstep(0.0, 1.0, radius / max(abs(p.z - scene_z), 1e-4));
    if (scene_z < s.z - u_ao_bias * s.z) occluded += range;
  }
  float ao = clamp(1.0 - u_ao_intensity * occluded / float(AO_SAMPLES), 0.0, 1.0);
  o_color = vec4(ao, ao, ao, 1.0);
}
