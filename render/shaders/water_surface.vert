#version 330

// The sea plane's grid, displaced by swells computed from world positions: the grid slides
// with the player without snapping, so nothing may depend on the grid's own vertices but
// the rim fade. The plane's parent is the untransformed scene root.

uniform mat4 p3d_ModelViewProjectionMatrix;
uniform mat4 p3d_ModelMatrix;
uniform float u_time;
uniform vec3 u_camera_pos;
uniform float u_wave_amp;
uniform float u_swell_scale;
uniform vec2 u_swell_fade;
uniform float u_rim_half;
uniform float u_water_z;
uniform float u_uncovered_dz;
uniform sampler2D u_seafloor;
uniform vec3 u_sf_origin_size;

in vec4 p3d_Vertex;

out vec3 v_worldPos;
out vec3 v_swellNormal;
out float v_crest;  // swell height over its greatest, -1..1
out float v_rim;    // 1 inside the grid, 0 at its edge

const int SWELLS = 4;
const vec2 SWELL_DIR[SWELLS] = vec2[](vec2(0.8, 0.6), vec2(0.28, 0.96), vec2(0.96, -0.28), vec2(-0.6, 0.8));
const float SWELL_LEN[SWELLS] = float[](140.0, 96.0, 73.0, 52.0);  // metres at swell scale 1
const float SWELL_AMP[SWELLS] = float[](0.35, 0.25, 0.18, 0.12);   // metres at wave amp 1
const float SWELL_AMP_SUM = 0.9;

float floor_at(vec2 p) {
  float size = u_sf_origin_size.z;
  vec2 uv = vec2(p.y - u_sf_origin_size.y, p.x - u_sf_origin_size.x) / size;
  if (size <= 0.0 || any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))))
    return u_water_z + u_uncovered_dz;
  return texture(u_seafloor, uv).r;
}

void main() {
  vec3 world = (p3d_ModelMatrix * p3d_Vertex).xyz;
  float dist = distance(world, u_camera_pos);
  // Swells fade out far away, where the grid is too coarse to carry them, and in the
  // shallows, so the surface never rises through the shore.
  float depth = u_water_z - floor_at(world.xy);
  float amp = u_wave_amp * (1.0 - smoothstep(u_swell_fade.x, u_swell_fade.y, dist)) * smoothstep(0.5, 6.0, depth);

  float h = 0.0;
  vec2 grad = vec2(0.0);
  float scale = max(u_swell_scale, 0.01);
  for (int k = 0; k < SWELLS; ++k) {
    float wavenumber = 6.2831853 / (SWELL_LEN[k] * scale);
    // Deep-water waves: the longer, the faster.
    float omega = sqrt(9.81 * wavenumber);
    float phase = dot(SWELL_DIR[k], world.xy) * wavenumber + u_time * omega;
    h += SWELL_AMP[k] * sin(phase);
    grad += SWELL_DIR[k] * (SWELL_AMP[k] * wavenumber * cos(phase));
  }
  v_crest = h / SWELL_AMP_SUM;
  h *= amp;
  grad *= amp;

  vec4 pos = p3d_Vertex + vec4(0.0, 0.0, h, 0.0);
  v_worldPos = (p3d_ModelMatrix * pos).xyz;
  v_swellNormal = normalize(vec3(-grad, 1.0));
  v_rim = 1.0;
  if (u_rim_half > 0.0) {
    float r = max(abs(p3d_Vertex.x), abs(p3d_Vertex.y)) / u_rim_half;
    v_rim = 1.0 - smoothstep(0.82, 1.0, r);
  }
  gl_Position = p3d_ModelViewProjectionMatrix * pos;
}
