#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/scene/gpu_resource.h"

namespace engine {

// A GLSL 330 vertex and fragment pair. Compiled on the main thread at its first draw; a
// failed compile or link is reported once on stderr and the geoms using it are skipped.
class Shader {
 public:
  Shader(std::string name, std::string vertex, std::string fragment)
      : _name(std::move(name)), _vertex(std::move(vertex)), _fragment(std::move(fragment)) {}
  static std::shared_ptr<Shader> make(std::string name, std::string vertex, std::string fragment) {
    return std::make_shared<Shader>(std::move(name), std::move(vertex), std::move(fragment));
  }
  // Reads both files; nothing when one cannot be read.
  static std::shared_ptr<Shader> load(const std::string& vertex_path, const std::string& fragment_path);

  const std::string& name() const { return _name; }
  const std::string& vertex_source() const { return _vertex; }
  const std::string& fragment_source() const { return _fragment; }

  // Compiles now (main thread, GL current). False with the log in `error()` on failure.
  bool compile();
  bool failed() const { return _failed; }
  const std::string& error() const { return _error; }

  // The engine's built-in shaders: the unlit path of "shader off" nodes and the default for
  // nodes that set none.
  static const std::shared_ptr<Shader>& unlit();
  static const std::shared_ptr<Shader>& default_shader();

  std::shared_ptr<GpuResource> gpu;

 private:
  std::string _name;
  std::string _vertex;
  std::string _fragment;
  bool _failed = false;
  std::string _error;
};

}  // namespace engine
