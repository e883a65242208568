#version 330
// Orbital atmosphere card: a camera-facing quad over the planet; the fragment stage
// marches the view ray through the shell.

uniform mat4 p3d_ModelViewProjectionMatrix;
uniform mat4 p3d_ModelMatrix;

in vec4 p3d_Vertex;

out vec3 v_world_pos;
#ifdef LOG_DEPTH
out float v_log_w;
#endif

void main() {
  gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex;
  v_world_pos = (p3d_ModelMatrix * p3d_Vertex).xyz;
#ifdef LOG_DEPTH
  v_log_w = 1.0 + gl_Position.w;
#endif
}
