#version 330
// Vertex stage of every full-screen pass: a card covering the output, texcoords 0..1.

uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
in vec2 p3d_MultiTexCoord0;
out vec2 v_uv;

void main() {
  gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex;
  v_uv = p3d_MultiTexCoord0;
}
