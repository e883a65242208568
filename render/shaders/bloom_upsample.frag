#version 330
// One level up: the source level plus the enlarged accumulation (a 3x3 tent), tinted.

uniform sampler2D src_tex;
uniform sampler2D bloom_accum_tex;
uniform vec2 texel_size;  // texel of the accumulated (smaller) texture
uniform vec3 mip_tint;
in vec2 v_uv;
out vec4 o_color;

void main() {
  vec3 acc = vec3(0.0);
  acc += texture(bloom_accum_tex, v_uv + vec2(-1.0, -1.0) * texel_size).rgb;
  acc += texture(bloom_accum_tex, v_uv + vec2(0.0, -1.0) * texel_size).rgb * 2.0;
  acc += texture(bloom_accum_tex, v_uv + vec2(1.0, -1.0) * texel_size).rgb;
  acc += texture(bloom_accum_tex, v_uv + vec2(-1.0, 0.0) * texel_size).rgb * 2.0;
  acc += texture(bloom_accum_tex, v_uv).rgb * 4.0;
  acc += texture(bloom_accum_tex, v_uv + vec2(1.0, 0.0) * texel_size).rgb * 2.0;
  acc += texture(bloom_accum_tex, v_uv + vec2(-1.0, 1.0) * texel_size).rgb;
  acc += texture(bloom_accum_tex, v_uv + vec2(0.0, 1.0) * texel_size).rgb * 2.0;
  acc += texture(bloom_accum_tex, v_uv + vec2(1.0, 1.0) * texel_size).rgb;
  acc /= 16.0;
  vec3 src = texture(src_tex, v_uv).rgb;
  o_color = vec4(src * mip_tint + acc, 1.0);
}
