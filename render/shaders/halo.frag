#version 330
// Light halo: an additive radial glow; values above 1 feed bloom. It follows the emission
// factor it inherits, so a halo under a blinking or dimmed node dims with it.

uniform vec3 u_halo_color;
uniform float u_halo_intensity;
uniform vec3 u_emission_factor;

in vec2 v_offset;
#ifdef LOG_DEPTH
uniform float u_log_depth_coef;
in float v_log_w;
#endif

out vec4 frag_color;

void main() {
  float r = length(v_offset);
  if (r >= 1.0) discard;
  float glow = pow(1.0 - r, 2.2);
  frag_color = vec4(u_halo_color * u_halo_intensity * u_emission_factor * glow, 1.0);
#ifdef LOG_DEPTH
  gl_FragDepth = log2(max(1e-6, v_log_w)) * u_log_depth_coef;
#endif
}
