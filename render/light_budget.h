#pragma once

#include <glm/glm.hpp>
#include <optional>
#include <vector>

#include "engine/scene/node_path.h"

namespace qorlume {

// Per-root light selection for the shader's fixed light array: of a root's candidate point
// and spot lights only the best-scoring ones (brightness over attenuation at an anchor, with
// hysteresis) are enabled on it, rescored every frame. Beside it, the lights a loaded model
// carries can be switched on. Part of the pipeline; main thread only.
class LightBudgets {
 public:
  // Registers or reconfigures the budget of `root` and scores at once. `budget` none: the
  // shader's array less the sun's slot. Throws std::invalid_argument for a directional or
  // ambient candidate (or a node that is no light), before any change.
  void set_light_budget(const engine::NodePath& root, const std::vector<engine::NodePath>& lights,
                        std::optional<int> budget = std::nullopt, const engine::NodePath& anchor = {},
                        double radius = 0.0, double hysteresis = 1.25);
  // Disables on the root what its budget enabled and forgets the budget.
  void clear_light_budget(const engine::NodePath& root);

  // Enables the point and spot lights (and, if asked, directional ones) under a model on
  // `root` (the model when empty), their colours times `scale`; returns the newly enabled.
  std::vector<engine::NodePath> activate_model_lights(const engine::NodePath& model_np,
                                                      const engine::NodePath& root = {}, double scale = 1.0,
                                                      bool include_directional = false);
  // Undoes the activation of every light at or under `model_np`.
  void deactivate_model_lights(const engine::NodePath& model_np);

 protected:
  LightBudgets() = default;
  virtual ~LightBudgets() = default;
  LightBudgets(const LightBudgets&) = delete;
  LightBudgets& operator=(const LightBudgets&) = delete;

  virtual const engine::NodePath& _scene_root() const = 0;
  virtual int _max_lights() const = 0;
  virtual bool _has_sun_light() const = 0;
  virtual bool _debug_enabled() const = 0;
  // A colour to score a light by instead of its current one (a blinking light's steady one).
  virtual std::optional<glm::vec4> _steady_light_color(const engine::NodePath& light) const = 0;

  bool _has_light_budgets() const { return !_light_budgets.empty(); }
  void _step_light_budgets();

 private:
  struct Budget {
    engine::NodePath root;
    std::vector<engine::NodePath> lights;
    std::optional<int> budget;
    engine::NodePath anchor;
    double radius = 0.0;
    double hysteresis = 1.25;
    std::vector<engine::NodePath> bound;
  };
  struct ModelLight {
    engine::NodePath light;
    glm::vec4 color{1.0f};
    engine::NodePath receiver;
  };

  void _step_budget(Budget& b);

  std::vector<Budget> _light_budgets;
  std::vector<ModelLight> _model_lights;
};

}  // namespace qorlume
