#version 330
// One axis of a depth-aware blur of the occlusion: taps across a depth edge count less.

uniform sampler2D ao_tex;
uniform sampler2D depth_tex;
uniform vec2 u_axis;  // one texel along the blur axis
uniform vec2 u_proj_tan;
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

const float WEIGHTS[5] = float[](0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216);

void main() {
  float z = view_depth(v_uv);
  float sum = texture(ao_tex, v_uv).r * WEIGHTS[0];
  float total = WEIGHTS[0];
  for (int i = 1; i < 5; ++i) {
    for (int s = -1; s <= 1; s += 2) {
      vec2 uv = v_uv + u_axis * float(i * s);
      float dz = abs(view_depth(uv) - z) / max(z, 1e-3);
      float w = WEIGHTS[i] * max(0.0, 1.0 - dz * 20.0);
      sum += texture(ao_tex, uv).r * w;
      total += w;
    }
  }
  float ao = sum / total;
  o_color = vec4(ao, ao, ao, 1.0);
}
