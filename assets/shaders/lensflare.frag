#version 330 core
// The sun's flare, added over the finished picture: a soft glow around the sun, a few
// ghosts mirrored through the screen centre and faint rays, all in the sun disc's hue.
uniform sampler2D u_noiseTex;
uniform vec2 u_texel;
uniform vec2 u_aspect;
uniform vec2 u_sunPosNDC;
uniform float u_scale;
uniform float u_time;
uniform float u_ray_intensity;
uniform float u_occlusion;
// Declared for an occluder shape; nothing drives them yet.
uniform vec2 u_occluder_pos;
uniform vec2 u_occluder_radii;
uniform float u_occluder_angle;
uniform vec3 u_tint;
in vec2 v_ndc;
out vec4 o_color;

float disc(vec2 d, float radius, float softness) {
  return 1.0 - smoothstep(radius * (1.0 - softness), radius, length(d));
}

void main() {
  float open = clamp(1.0 - u_occlusion, 0.0, 1.0);
  if (open <= 0.0) {
    o_color = vec4(0.0);
    return;
  }
  // Distances measured in screen heights, so the glow stays round on a wide window.
  vec2 d = (v_ndc - u_sunPosNDC) * u_aspect;
  float r = length(d) / max(u_scale, 0.001);

  float glow = 0.35 * exp(-r * r * 2.5) + 0.15 * exp(-r * 1.5);

  float angle = atan(d.y, d.x);
  float streaks = texture(u_noiseTex, vec2(angle * 2.5, u_time * 0.01) + u_texel * 0.5).r;
  streaks = pow(streaks, 6.0) * 1.6 + 0.25 * pow(max(cos(angle * 6.0), 0.0), 24.0);
  float rays = u_ray_intensity * streaks * exp(-r * 2.4) * 0.45;

  float ghosts = 0.0;
  vec3 ghost_colour = vec3(0.0);
  const float place[4] = float[4](-0.35, -0.7, -1.1, 0.45);
  const float size[4] = float[4](0.05, 0.09, 0.14, 0.035);
  const vec3 hue[4] = vec3[4](vec3(0.6, 0.9, 1.0), vec3(1.0, 0.75, 0.5), vec3(0.55, 1.0, 0.7), vec3(1.0, 1.0, 0.9));
  for (int i = 0; i < 4; ++i) {
    vec2 at = u_sunPosNDC * place[i];
    float g = disc((v_ndc - at) * u_aspect, size[i] * u_scale * 2.2, 0.6) * 0.2;
    ghost_colour += hue[i] * g;
  }
  // Ghosts fade as the sun nears the centre, where they would pile onto the glow.
  ghosts = clamp(length(u_sunPosNDC) * 1.5, 0.0, 1.0);

  float grain = 0.94 + 0.06 * texture(u_noiseTex, v_ndc * 3.0 + vec2(u_time * 0.003, 0.0)).r;
  vec3 colour = u_tint * ((glow + rays) * grain) + u_tint * ghost_colour * ghosts;
  o_color = vec4(colour * open, 1.0);
}
