#version 330
// One level down: a 13-tap filter over the source (texel_size is the source's texel).

uniform sampler2D src_tex;
uniform vec2 texel_size;
in vec2 v_uv;
out vec4 o_color;

vec3 tap(vec2 offset) { return texture(src_tex, v_uv + offset * texel_size).rgb; }

void main() {
  vec3 centre = tap(vec2(0.0));
  vec3 inner = tap(vec2(-1.0, -1.0)) + tap(vec2(1.0, -1.0)) + tap(vec2(-1.0, 1.0)) + tap(vec2(1.0, 1.0));
  vec3 outer_corners = tap(vec2(-2.0, -2.0)) + tap(vec2(2.0, -2.0)) + tap(vec2(-2.0, 2.0)) + tap(vec2(2.0, 2.0));
  vec3 outer_edges = tap(vec2(0.0, -2.0)) + tap(vec2(-2.0, 0.0)) + tap(vec2(2.0, 0.0)) + tap(vec2(0.0, 2.0));
  vec3 c = centre * 0.125 + inner * 0.125 + outer_corners * 0.03125 + outer_edges * 0.0625;
  o_color = vec4(c, 1.0);
}
