#version 330
// Bright extract: what rises above a soft knee of luminance 1, scaled by the strength.

uniform sampler2D scene_tex;
uniform float bloom_strength;
in vec2 v_uv;
out vec4 o_color;

void main() {
  vec3 c = max(texture(scene_tex, v_uv).rgb, vec3(0.0));
  float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
  // A quadratic knee between 0.5 and 1.5 avoids a hard edge where pixels cross the threshold.
  float knee = clamp(luma - 0.5, 0.0, 1.0);
  float soft = knee * knee * 0.5;
  float weight = max(soft, luma - 1.0) / max(luma, 1e-4);
  // Keep single fireflies from flooding the pyramid.
  vec3 bright = min(c * weight, vec3(64.0));
  o_color = vec4(bright * bloom_strength, 1.0);
}
