#version 330
// Light halo: a card spanning -1..1 expanded in view space around its node's origin, as wide
// as the halo's world diameter but never narrower than its pixel minimum.

uniform mat4 p3d_ModelViewMatrix;
uniform mat4 p3d_ProjectionMatrix;
uniform float u_halo_size;
uniform float u_halo_min_px;
uniform float u_halo_vp_h;

in vec4 p3d_Vertex;

out vec2 v_offset;
#ifdef LOG_DEPTH
out float v_log_w;
#endif

void main() {
  vec4 centre = p3d_ModelViewMatrix * vec4(0.0, 0.0, 0.0, 1.0);
  // World units per pixel at the centre's depth: the projection's vertical scale over depth.
  float depth = max(1e-4, -centre.z);
  float units_per_px = 2.0 * depth / (p3d_ProjectionMatrix[1][1] * max(1.0, u_halo_vp_h));
  float radius = max(0.5 * u_halo_size, 0.5 * u_halo_min_px * units_per_px);
  v_offset = p3d_Vertex.xz;
  gl_Position = p3d_ProjectionMatrix * (centre + vec4(p3d_Vertex.x * radius, p3d_Vertex.z * radius, 0.0, 0.0));
#ifdef LOG_DEPTH
  v_log_w = 1.0 + gl_Position.w;
#endif
}
