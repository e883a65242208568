#version 330
// Physically based material shader, vertex stage. Lighting happens in GL eye space; the
// world-space position and normal feed the ambient, environment and haze terms.

// The item's matrices come from a record of a buffer bound per draw, not from uniforms a
// software driver would upload its whole default block again for.
layout(std140) uniform p3d_ItemTransforms {
  mat4 p3d_ModelViewProjectionMatrix;
  mat4 p3d_ModelViewMatrix;
  mat4 p3d_ModelMatrix;
  mat3 p3d_NormalMatrix;
};
uniform mat4 p3d_TextureMatrix;
uniform vec4 u_uv_transform;  // offset u, v and scale u, v

in vec4 p3d_Vertex;
in vec3 p3d_Normal;
in vec4 p3d_Color;
in vec2 p3d_MultiTexCoord0;

#ifdef ENABLE_SKINNING
// Joint palette; vertex data without joint columns reads the default (0, 0, 0, 1) for
// both, which picks one joint at full weight, the identity under an identity palette.
layout(std140) uniform p3d_TransformTable {
  mat4 joints[MAX_SKINNING_BONES];
};
in vec4 transform_weight;
in vec4 transform_index;
#endif

#ifdef INSTANCING
// The instance's rotation, uniform scale and offset below the node's transform.
in mat4 p3d_InstanceMatrix;
#endif

#ifdef GPU_MORPHS
// Live sliders as (delta row, weight); deltas of vertex row `morph_index` sit at texel
// columns 2 * row (position) and 2 * row + 1 (normal).
uniform vec2 u_morphs[MORPH_LIVE];
uniform sampler2D u_morph_tex;
uniform vec2 u_morph_texel;
in float morph_index;
#endif

#ifdef USE_NORMAL_MAP
in vec4 tangent;
out vec3 v_view_tangent;
out float v_tangent_sign;
#endif

#ifdef VERTEX_IRRADIANCE
in vec3 blocklight;
out vec3 v_blocklight;
#endif

out vec3 v_view_pos;
out vec3 v_view_normal;
out vec3 v_world_pos;
out vec3 v_world_normal;
out vec4 v_color;
out vec2 v_uv;
#ifdef TERRAIN_SPLAT
out vec2 v_terrain_uv;  // the mesh's own coordinates: the splat ignores u_uv_transform
#endif
#ifdef LOG_DEPTH
out float v_log_w;
#endif

mat4 joint(float index) {
#ifdef ENABLE_SKINNING
  return joints[clamp(int(index + 0.5), 0, MAX_SKINNING_BONES - 1)];
#else
  return mat4(1.0);
#endif
}

void main() {
  vec4 position = p3d_Vertex;
  vec3 normal = p3d_Normal;
#ifdef USE_NORMAL_MAP
  vec3 tangent_dir = tangent.xyz;
#endif
#ifdef GPU_MORPHS
  // Morph targets apply before skinning, as glTF defines them; tangents keep their rest value.
  float morph_v = (morph_index + 0.5) * u_morph_texel.y;
  for (int i = 0; i < MORPH_LIVE; ++i) {
    float weight = u_morphs[i].y;
    if (weight == 0.0) continue;
    float column = 2.0 * u_morphs[i].x;
    position.xyz += weight * textureLod(u_morph_tex, vec2((column + 0.5) * u_morph_texel.x, morph_v), 0.0).xyz;
    normal += weight * textureLod(u_morph_tex, vec2((column + 1.5) * u_morph_texel.x, morph_v), 0.0).xyz;
  }
#endif
#ifdef ENABLE_SKINNING
  float total = dot(transform_weight, vec4(1.0));
  if (total > 0.0) {
    mat4 skin = (transform_weight.x * joint(transform_index.x) + transform_weight.y * joint(transform_index.y) +
                 transform_weight.z * joint(transform_index.z) + transform_weight.w * joint(transform_index.w)) /
                total;
    position = skin * position;
    normal = mat3(skin) * normal;
#ifdef USE_NORMAL_MAP
    tangent_dir = mat3(skin) * tangent_dir;
#endif
  }
#endif
#ifdef INSTANCING
  // Rotation and uniform scale only, so the matrix itself turns the normals.
  position = p3d_InstanceMatrix * position;
  normal = normalize(mat3(p3d_InstanceMatrix) * normal);
#ifdef USE_NORMAL_MAP
  tangent_dir = mat3(p3d_InstanceMatrix) * tangent_dir;
#endif
#endif

  gl_Position = p3d_ModelViewProjectionMatrix * position;
  v_view_pos = (p3d_ModelViewMatrix * position).xyz;
  v_view_normal = p3d_NormalMatrix * normal;
  v_world_pos = (p3d_ModelMatrix * position).xyz;
  v_world_normal = transpose(inverse(mat3(p3d_ModelMatrix))) * normal;
  v_color = p3d_Color;
  vec2 uv = (p3d_TextureMatrix * vec4(p3d_MultiTexCoord0, 0.0, 1.0)).xy;
  v_uv = uv * u_uv_transform.zw + u_uv_transform.xy;
#ifdef TERRAIN_SPLAT
  v_terrain_uv = uv;
#endif
#ifdef USE_NORMAL_MAP
  v_view_tangent = mat3(p3d_ModelViewMatrix) * tangent_dir;
  v_tangent_sign = tangent.w < 0.0 ? -1.0 : 1.0;
#endif
#ifdef VERTEX_IRRADIANCE
  v_blocklight = blocklight;
#endif
#ifdef LOG_DEPTH
  v_log_w = 1.0 + gl_Position.w;
#endif
}
