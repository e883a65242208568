#pragma once

#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "engine/scene/node_path.h"
#include "engine/scene/render_state.h"

namespace engine {
class Texture;
class TextureStage;
}  // namespace engine

namespace qorlume {

// One lit window of a blink cycle, in seconds from the cycle's start.
struct Pulse {
  double start = 0.0;
  double duration = 0.1;
};

// Per-node control of the material shader's emission: a scale and colour override, a blink
// that gates emission (and real lights) in a repeating pulse train, and screens that show a
// texture as base colour and emission. Every opt-in is undone exactly by its clear. Part of
// the pipeline; main thread only.
class EmissionControls {
 public:
  // 0 turns the subtree's emission off.
  void set_emission_scale(const engine::NodePath& np, double scale);
  void set_emission_color(const engine::NodePath& np, const glm::vec3& rgb);
  void clear_emission(const engine::NodePath& np);

  // `lights` follow the blink; they get their colours back from clear_blink.
  void set_blink(const engine::NodePath& np, double period = 1.0,
                 std::vector<Pulse> pulses = {Pulse{0.0, 0.1}}, double phase = 0.0,
                 const std::vector<engine::NodePath>& lights = {}, double off_scale = 0.0);
  void clear_blink(const engine::NodePath& np);

  void set_screen(const engine::NodePath& np, const std::shared_ptr<engine::Texture>& texture,
                  bool albedo = true, double emission_scale = 1.0,
                  const glm::vec3& emission_color = {1.0f, 1.0f, 1.0f}, double roughness = 1.0,
                  double metallic = 0.0);
  void clear_screen(const engine::NodePath& np);

  // The colour a blinking light had when its blink was set, so a budget scores it steadily.
  std::optional<glm::vec4> blink_steady_color(const engine::NodePath& light) const;

 protected:
  EmissionControls() = default;
  virtual ~EmissionControls() = default;
  EmissionControls(const EmissionControls&) = delete;
  EmissionControls& operator=(const EmissionControls&) = delete;

  virtual double _frame_time() const = 0;
  virtual bool _use_emission_maps() const = 0;
  virtual bool _use_normal_maps() const = 0;

  bool _has_blinks() const { return !_blinks.empty(); }
  // Drops blinks whose node is gone, then writes each factor that changed.
  void _step_blinks(double now);
  // Forgets the overrides and screens of removed nodes.
  void _prune_removed();

 private:
  struct Override {
    engine::NodePath np;
    double scale = 1.0;
    glm::vec3 color{1.0f};
  };
  struct BlinkLight {
    engine::NodePath light;
    glm::vec4 color{1.0f};
  };
  struct Blink {
    engine::NodePath np;
    double period = 1.0;
    std::vector<Pulse> pulses;
    double phase = 0.0;
    double off_scale = 0.0;
    std::vector<BlinkLight> lights;
    std::optional<double> last;
  };
  struct ScreenRecord {
    engine::NodePath np;
    std::optional<engine::AttribEntry> texture;
    std::optional<engine::AttribEntry> material;
  };
  struct ScreenResources {
    std::shared_ptr<engine::TextureStage> base, emission, metal_roughness, normal;
    std::shared_ptr<engine::Texture> white, flat_normal;
  };

  Override& _override_of(const engine::NodePath& np);
  const Override* _find_override(const engine::NodePath& np) const;
  Blink* _find_blink(const engine::NodePath& np);
  void _write_override(const Override& o);
  void _step_blink(Blink& b, double now);
  static void _restore_lights(const Blink& b);
  const ScreenResources& _screen_resources();

  std::vector<Override> _emission_overrides;
  std::vector<Blink> _blinks;
  std::vector<ScreenRecord> _screen_nodes;
  std::optional<ScreenResources> _screen;
  bool _screen_warned = false;
};

}  // namespace qorlume
