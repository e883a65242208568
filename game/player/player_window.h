#pragma once

// The player's window on the engine: polled keys and the pointer from the engine's input,
// the window size from the main output and the scene's main camera.

#include "engine/scene/node_path.h"
#include "game/player/player.h"

namespace engine {
class Input;
class MainOutput;
}  // namespace engine

namespace qorvale {

class EngineWindow : public PlayerWindow {
 public:
  // `output` may be null (the size then reads 0 × 0); `camera` may be empty.
  EngineWindow(engine::Input& input, const engine::MainOutput* output, engine::NodePath camera);

  bool is_button_down(std::string_view name) const override;
  bool is_real_window() const override;
  bool has_mouse() const override;
  bool foreground() const override;
  std::array<int, 2> size() const override;
  std::array<int, 2> pointer() const override;
  bool move_pointer(int x, int y) override;
  void set_cursor_hidden(bool hidden) override;
  void place_camera(const glm::dvec3& pos, const glm::dvec3& hpr) override;

  const engine::NodePath& camera() const { return _camera; }

 private:
  engine::Input& _input;
  const engine::MainOutput* _output;
  engine::NodePath _camera;
};

}  // namespace qorvale
