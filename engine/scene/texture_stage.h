#pragma once

#include <memory>
#include <string>

namespace engine {

// A named slot for a texture; shaders find their sampler by the stage's mode.
class TextureStage {
 public:
  enum class Mode {
    modulate,
    emission,
    normal,
    normal_height,
    selector,  // metal-roughness
    occlusion_metallic_roughness,
  };

  TextureStage(std::string name, Mode mode = Mode::modulate, int sort = 0)
      : _name(std::move(name)), _mode(mode), _sort(sort) {}
  static std::shared_ptr<TextureStage> make(std::string name, Mode mode = Mode::modulate, int sort = 0) {
    return std::make_shared<TextureStage>(std::move(name), mode, sort);
  }
  // The stage a plain `set_texture(tex)` uses.
  static const std::shared_ptr<TextureStage>& default_stage();

  const std::string& name() const { return _name; }
  Mode mode() const { return _mode; }
  int sort() const { return _sort; }

 private:
  std::string _name;
  Mode _mode;
  int _sort;
};

// The sampler uniform a shader declares for a stage mode.
const char* sampler_name_for(TextureStage::Mode mode);

}  // namespace engine
