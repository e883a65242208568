#pragma once

// Every input the engine supplies to shaders by name. A shader declares what it reads;
// anything it does not declare is simply not set.

namespace engine::standard_inputs {

// Transforms. "View" space here is GL eye space (x right, y up, -z forward).
inline constexpr const char* MODEL_VIEW_PROJECTION = "p3d_ModelViewProjectionMatrix";
inline constexpr const char* MODEL_VIEW = "p3d_ModelViewMatrix";
inline constexpr const char* MODEL = "p3d_ModelMatrix";
inline constexpr const char* VIEW = "p3d_ViewMatrix";
inline constexpr const char* PROJECTION = "p3d_ProjectionMatrix";
inline constexpr const char* VIEW_PROJECTION = "p3d_ViewProjectionMatrix";
inline constexpr const char* NORMAL_MATRIX = "p3d_NormalMatrix";  // mat3 of the model-view
// The four matrices above may instead be members of a uniform block of this name, declared
// without an instance name so the shader reads them by the same names:
//   layout(std140) uniform p3d_ItemTransforms { mat4 p3d_ModelViewProjectionMatrix; ... };
// The engine fills one record per item in a buffer once per pass and binds the item's record
// for its draw. Setting plain uniforms instead makes a software driver upload the vertex
// stage's whole default block again for every draw. Members of other names read zero.
inline constexpr const char* ITEM_TRANSFORMS = "p3d_ItemTransforms";

// Vertex inputs and the columns they read; any other vertex input reads the column of its
// own name ("tangent", "blocklight", "morph_index", and the joint columns "transform_index"
// and "transform_weight" of skinned vertex data).
inline constexpr const char* VERTEX = "p3d_Vertex";            // "vertex"
inline constexpr const char* NORMAL = "p3d_Normal";            // "normal", else up (0, 0, 1)
inline constexpr const char* COLOR = "p3d_Color";              // "color", else the flat colour or white
inline constexpr const char* TEXCOORD = "p3d_MultiTexCoord0";  // "texcoord"
// Joint columns of skinned rows: four palette rows (as floats) and their weights.
inline constexpr const char* TRANSFORM_INDEX = "transform_index";
inline constexpr const char* TRANSFORM_WEIGHT = "transform_weight";
// Per-instance vertex input (mat4) of geoms drawn under the hardware-instancing flag: the
// instance's matrix between the geom node's transform and the vertex. Identity elsewhere.
inline constexpr const char* INSTANCE_MATRIX = "p3d_InstanceMatrix";

// State.
inline constexpr const char* COLOR_SCALE = "p3d_ColorScale";
// float: the point-size attribute's pixels, 1 without one. A program whose vertex stage
// writes gl_PointSize sizes its points itself (the built-in shaders write this input); any
// other draws them at the attribute's size.
inline constexpr const char* POINT_SIZE = "p3d_PointSize";
inline constexpr const char* ALPHA_TEST = "p3d_AlphaTest";  // vec2: mode (0 off, 1 >=, 2 >), reference
inline constexpr const char* TEXTURE_MATRIX = "p3d_TextureMatrix";  // the modulate stage's offset and scale
inline constexpr const char* MATERIAL_BASE_COLOR = "p3d_Material.baseColor";
inline constexpr const char* MATERIAL_EMISSION = "p3d_Material.emission";
inline constexpr const char* MATERIAL_ROUGHNESS = "p3d_Material.roughness";
inline constexpr const char* MATERIAL_METALLIC = "p3d_Material.metallic";
// Samplers by stage mode: p3d_TextureModulate, p3d_TextureEmission, p3d_TextureNormal,
// p3d_TextureSelector (see sampler_name_for).
inline constexpr const char* TEXTURE_PREFIX = "p3d_Texture";

// Lights: the array p3d_LightSource[i] with members color, position (view space; w = 0 and
// the direction toward the light for directional lights), spotDirection, spotCosCutoff (-2
// for lights that are not spots), spotExponent, attenuation, and for a light with a shadow
// map shadowMap (sampler2DShadow) and shadowViewMatrix (view space to shadow texture space).
inline constexpr const char* LIGHT_SOURCE = "p3d_LightSource";
inline constexpr const char* LIGHT_COUNT = "p3d_LightCount";
inline constexpr const char* LIGHT_MODEL_AMBIENT = "p3d_LightModel.ambient";  // sum of ambient lights
inline constexpr int MAX_LIGHTS = 16;

// Arrays of 4x4 matrices go to a uniform block of the input's name, holding `mat4 name[N]`
// in std140 layout; the block's size comes from the program.
// The joint palette: a block `p3d_TransformTable { mat4 joints[N]; }`, filled from the
// character posing the geom when the composed shader attribute sets the hardware-skinning
// flag, and identity otherwise. N is 4 to MAX_BLOCK_MATRICES; 1024 matrices are 64 KB, the
// uniform-block limit measured on llvmpipe.
inline constexpr const char* TRANSFORM_TABLE = "p3d_TransformTable";
inline constexpr int MAX_BLOCK_MATRICES = 1024;

}  // namespace engine::standard_inputs
