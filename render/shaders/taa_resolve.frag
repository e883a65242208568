#version 330
// Temporal resolve: the jittered frame blended into the history, the history clamped to the
// current neighbourhood so moving edges do not ghost.

uniform sampler2D current_frame;
uniform sampler2D history;
uniform vec2 u_resolution;
uniform float u_taa_frame;  // 0 right after a build, when the history holds nothing yet
uniform float u_debug_taa;
in vec2 v_uv;
out vec4 o_color;

const float CURRENT_WEIGHT = 0.1;

void main() {
  vec2 texel = 1.0 / max(u_resolution, vec2(1.0));
  vec3 cur = texture(current_frame, v_uv).rgb;
  if (u_taa_frame < 0.5) {
    o_color = vec4(cur, 1.0);
    return;
  }
  vec3 lo = cur;
  vec3 hi = cur;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      vec3 c = texture(current_frame, v_uv + vec2(x, y) * texel).rgb;
      lo = min(lo, c);
      hi = max(hi, c);
    }
  vec3 hist = clamp(texture(history, v_uv).rgb, lo, hi);
  vec3 result = mix(hist, cur, CURRENT_WEIGHT);
  if (u_debug_taa > 0.5) result = abs(cur - hist) * 4.0;
  o_color = vec4(result, 1.0);
}
