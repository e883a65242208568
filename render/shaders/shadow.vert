#version 330
// Depth pass of shadow-casting lights: position only, skinned and instanced like the visible
// pass.

layout(std140) uniform p3d_ItemTransforms {
  mat4 p3d_ModelViewProjectionMatrix;
};
in vec4 p3d_Vertex;

#ifdef ENABLE_SKINNING
layout(std140) uniform p3d_TransformTable {
  mat4 joints[MAX_SKINNING_BONES];
};
in vec4 transform_weight;
in vec4 transform_index;
#endif

#ifdef INSTANCING
in mat4 p3d_InstanceMatrix;
#endif

// Morph targets are left out: casters keep their unmorphed silhouette.
void main() {
  vec4 position = p3d_Vertex;
#ifdef ENABLE_SKINNING
  float total = dot(transform_weight, vec4(1.0));
  if (total > 0.0) {
    mat4 skin = mat4(0.0);
    for (int i = 0; i < 4; ++i)
      skin += transform_weight[i] * joints[clamp(int(transform_index[i] + 0.5), 0, MAX_SKINNING_BONES - 1)];
    position = (skin / total) * position;
  }
#endif
#ifdef INSTANCING
  position = p3d_InstanceMatrix * position;
#endif
  gl_Position = p3d_ModelViewProjectionMatrix * position;
}
