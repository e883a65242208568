#version 330 core
// The flare card covers the whole screen; the fragment stage works in screen coordinates.
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
out vec2 v_ndc;
void main() {
  gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex;
  v_ndc = gl_Position.xy / gl_Position.w;
}
