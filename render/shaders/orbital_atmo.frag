#version 330
// Single scattering of sunlight in an exponential shell between the planet's surface and
// the shell top. Without ORB_INSCATTER this is the extinction pass (the picture is
// multiplied by its output, the transmittance along the view ray); with it, the in-scatter
// pass (added to the picture).

uniform vec3 camera_world_position;
uniform vec3 u_sun_dir_world;  // toward the sun
uniform vec3 u_sun_color;
uniform float u_orb_planet_radius;
uniform float u_orb_top_radius;
uniform float u_orb_inv_scale_height;
uniform vec3 u_orb_beta;
uniform float u_orb_intensity;
uniform vec3 u_orb_center;
#ifdef LOG_DEPTH
uniform float u_log_depth_coef;
in float v_log_w;
#endif

in vec3 v_world_pos;
out vec4 o_color;

const int VIEW_STEPS = 16;
const int SUN_STEPS = 6;

// Entry and exit distances of a ray (unit direction) through a sphere at the origin; the
// exit is below the entry when the ray misses.
vec2 sphere_span(vec3 o, vec3 d, float r) {
  float b = dot(o, d);
  float c = dot(o, o) - r * r;
  float disc = b * b - c;
  if (disc < 0.0) return vec2(1.0, -1.0);
  float s = sqrt(disc);
  return vec2(-b - s, -b + s);
}

float density_at(vec3 p) {
  return exp(-max(length(p) - u_orb_planet_radius, 0.0) * u_orb_inv_scale_height);
}

// Optical depth toward the sun from p, or a negative value when the planet is in the way.
float sun_depth(vec3 p, vec3 l) {
  vec2 ground = sphere_span(p, l, u_orb_planet_radius);
  if (ground.y >= ground.x && ground.x > 0.0) return -1.0;
  float len = max(sphere_span(p, l, u_orb_top_radius).y, 0.0);
  float ds = len / float(SUN_STEPS);
  float depth = 0.0;
  for (int i = 0; i < SUN_STEPS; ++i) depth += density_at(p + l * ((float(i) + 0.5) * ds)) * ds;
  return depth;
}

void main() {
#ifdef LOG_DEPTH
  gl_FragDepth = log2(max(1e-6, v_log_w)) * u_log_depth_coef;
#endif
  vec3 o = camera_world_position - u_orb_center;
  vec3 d = normalize(v_world_pos - camera_world_position);
  vec2 shell = sphere_span(o, d, u_orb_top_radius);
  vec3 tau = vec3(0.0);
  vec3 inscatter = vec3(0.0);
  if (shell.y > max(shell.x, 0.0) && dot(u_orb_beta, u_orb_beta) > 0.0) {
    float t0 = max(shell.x, 0.0);
    float t1 = shell.y;
    vec2 ground = sphere_span(o, d, u_orb_planet_radius);
    if (ground.y >= ground.x && ground.x > 0.0) t1 = min(t1, ground.x);
    float ds = (t1 - t0) / float(VIEW_STEPS);
    float sun_len = length(u_sun_dir_world);
    vec3 l = sun_len > 0.0 ? u_sun_dir_world / sun_len : vec3(0.0, 0.0, 1.0);
    for (int i = 0; i < VIEW_STEPS; ++i) {
      vec3 p = o + d * (t0 + (float(i) + 0.5) * ds);
      vec3 step_tau = u_orb_beta * density_at(p) * ds;
#ifdef ORB_INSCATTER
      float sd = sun_len > 0.0 ? sun_depth(p, l) : -1.0;
      if (sd >= 0.0) inscatter += exp(-(tau + 0.5 * step_tau + u_orb_beta * sd)) * step_tau;
#endif
      tau += step_tau;
    }
#ifdef ORB_INSCATTER
    // Rayleigh's lobe scaled to average 1 over the sphere.
    float mu = dot(d, l);
    inscatter *= 0.75 * (1.0 + mu * mu) * u_sun_color * u_orb_intensity;
#endif
  }
#ifdef ORB_INSCATTER
  o_color = vec4(inscatter, 0.0);
#else
  o_color = vec4(exp(-tau), 1.0);
#endif
}
