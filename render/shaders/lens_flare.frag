#version 330
// Ghosts of the bright extract mirrored through the screen centre, with a halo ring,
// modulated by the lens dirt (a white texture at strength 0 is an exact identity).

uniform sampler2D src_tex;
uniform sampler2D u_dirt_tex;
uniform float u_dirt_strength;
in vec2 v_uv;
out vec4 o_color;

const int GHOSTS = 5;
const float GHOST_SPACING = 0.37;
const float HALO_RADIUS = 0.45;

void main() {
  vec2 uv = vec2(1.0) - v_uv;
  vec2 to_centre = (vec2(0.5) - uv) * GHOST_SPACING;
  vec3 result = vec3(0.0);
  for (int i = 0; i < GHOSTS; ++i) {
    vec2 p = fract(uv + to_centre * float(i));
    // Ghosts fade toward the edges, where the lens has less glass.
    float w = pow(1.0 - clamp(length(vec2(0.5) - p) / 0.7071, 0.0, 1.0), 8.0);
    result += texture(src_tex, p).rgb * w;
  }
  vec2 halo_dir = normalize(to_centre + vec2(1e-6)) * HALO_RADIUS;
  vec2 hp = uv + halo_dir;
  float hw = pow(1.0 - clamp(length(vec2(0.5) - fract(hp)) / 0.7071, 0.0, 1.0), 5.0);
  result += texture(src_tex, hp).rgb * hw * 0.5;
  vec3 dirt = texture(u_dirt_tex, v_uv).rgb;
  result *= mix(vec3(1.0), dirt, u_dirt_strength);
  o_color = vec4(result, 1.0);
}
