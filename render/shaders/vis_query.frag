#version 330
// Texel i: the fraction of VIS_TAPS taps on the disc of query slot i where the scene depth
// lies beyond the target (or counts as open sky). Empty or off-screen slots give 0.

uniform sampler2D depth_tex;
uniform vec2 u_texel;
uniform vec4 u_queries[VIS_MAX_QUERIES];  // u, v, target view depth (-1: empty), radius px
uniform float u_query_far[VIS_MAX_QUERIES];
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
  if (d >= 1.0) return 1e30;  // nothing drawn: open
  float n = u_near_far.x;
  float f = u_near_far.y;
  return 2.0 * n * f / (f + n - (d * 2.0 - 1.0) * (f - n));
#endif
}

void main() {
  int slot = clamp(int(floor(gl_FragCoord.x)), 0, VIS_MAX_QUERIES - 1);
  vec4 q = u_queries[slot];
  if (q.z < 0.0) {
    o_color = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  float open = 0.0;
  for (int i = 0; i < VIS_TAPS; ++i) {
    // A sunflower disc: even cover with the first tap at the centre.
    float r = sqrt(float(i) / float(VIS_TAPS - 1));
    float a = float(i) * 2.3999632;
    vec2 uv = q.xy + vec2(cos(a), sin(a)) * r * q.w * u_texel;
    float z = view_depth(clamp(uv, vec2(0.0), vec2(1.0)));
    if (z > q.z || z >= u_query_far[slot]) open += 1.0;
  }
  o_color = vec4(open / float(VIS_TAPS), 0.0, 0.0, 1.0);
}
