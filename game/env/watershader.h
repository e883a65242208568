#pragma once
// The voxel water of the chunk meshes' water pass: a body colour that darkens with depth, a
// Fresnel-weighted sky and sun reflection, glints, ripples on top faces, a shimmer on water
// walls, the pipeline's height haze, and opacity that fades out at the shore. Baked vertex
// light dims all of it, so a cave pool does not mirror a bright sky. It samples no textures:
// everything comes from the vertex rows and the game uniforms the chunk root carries.

#include <memory>

namespace engine {
class Shader;
}

namespace qorvale::watershader {

// The GLSL 330 pair, made on the first call and shared for the life of the process (it
// survives world switches); the engine compiles it once, at its first draw.
const std::shared_ptr<engine::Shader>& get_shader();

}  // namespace qorvale::watershader
