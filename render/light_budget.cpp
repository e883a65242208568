/*
 * Chooses which lights are enabled on each budgeted root, and separately switches a model's own
 * lights on and off. Setting a budget stores an entry and runs a step; a step scores the
 * candidates, sorts them and applies just the difference from the entry's `bound` list, which
 * records what the budget enabled. Model lights are kept in their own list with their earlier
 * colour and receiver, so that deactivation can put both back.
 */
#include "render/light_budget.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "engine/scene/light.h"
#include "util/console.h"

namespace qorlume {

using engine::Light;
using engine::NodePath;

namespace {

bool contains(const std::vector<NodePath>& v, const NodePath& np) {
  return std::find(v.begin(), v.end(), np) != v.end();
}

}  // namespace

void LightBudgets::set_light_budget(const NodePath& root, const std::vector<NodePath>& lights,
                                    std::optional<int> budget, const NodePath& anchor, double radius,
                                    double hysteresis) {
  // All candidates are checked before the entry is built, so a throw leaves the existing budgets
  // untouched. Empty nodes pass this check.
  for (const auto& l : lights) {
    if (l.is_empty()) continue;
    const Light* light = engine::light_of(l);
    if (!light) throw std::invalid_argument("set_light_budget: '" + l.get_name() + "' is not a light");
    if (light->type == Light::Type::directional || light->type == Light::Type::ambient)
      throw std::invalid_argument(
          "set_light_budget: '" + l.get_name() +
          "' is directional/ambient — pass point/spot lights only (the pipeline owns the sun)");
  }
  Budget entry{root, lights, budget, anchor.is_empty() ? root : anchor, radius, hysteresis, {}};
  auto it = std::find_if(_light_budgets.begin(), _light_budgets.end(),
                         [&](const Budget& b) { return b.root == root; });
  // A root has at most one entry, so setting it again replaces the settings. A light enabled
  // earlier but no longer a candidate cannot be chosen, so the step below clears it from the root.
  if (it != _light_budgets.end()) {
    // Keeping the enabled set lets hysteresis hold those lights at once.
    entry.bound = std::move(it->bound);
    *it = std::move(entry);
  } else {
    _light_budgets.push_back(std::move(entry));
  }
  _step_light_budgets();
}

void LightBudgets::clear_light_budget(const NodePath& root) {
  auto it = std::find_if(_light_budgets.begin(), _light_budgets.end(),
                         [&](const Budget& b) { return b.root == root; });
  if (it == _light_budgets.end()) return;
  // The entry is moved out first because the erase destroys the element, while its `bound` list is
  // still needed.
  const Budget entry = std::move(*it);
  _light_budgets.erase(it);
  if (entry.root.is_empty()) return;
  for (const auto& l : entry.bound) entry.root.clear_light(l);
}

void LightBudgets::_step_light_budgets() {
  std::erase_if(_light_budgets, [](const Budget& b) { return b.root.is_empty(); });
  for (auto& b : _light_budgets) _step_budget(b);
}

void LightBudgets::_step_budget(Budget& b) {
  const NodePath& scene = _scene_root();
  const NodePath& anchor = b.anchor.is_empty() ? b.root : b.anchor;
  const glm::vec3 centre = anchor.get_pos(scene);
  // An explicit budget is taken as it stands. Without one the sun costs a slot: a maximum of 8
  // leaves 7 with a sun and 8 without.
  const int slots = b.budget.value_or(_has_sun_light() ? _max_lights() - 1 : _max_lights());

  struct Scored {
    NodePath light;
    double score;
  };
  std::vector<Scored> scored;
  scored.reserve(b.lights.size());
  for (const auto& l : b.lights) {
    const Light* light = engine::light_of(l);
    if (!light) continue;
    // A blinking light is scored by its steady colour; its current one would make it lose and
    // regain its slot with every blink.
    const glm::vec4 c = _steady_light_color(l).value_or(light->color);
    const double luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    // Distance is measured from the edge of a sphere of `radius` around the anchor, so lights
    // inside it all count as distance 0.
    const double d = std::max(0.0, static_cast<double>(glm::length(l.get_pos(scene) - centre)) - b.radius);
    const glm::dvec3 k(light->attenuation);
    // A white light with attenuation (1, 0, 0.25) scores 1 / (1 + 0.25 * 16) = 0.2 at distance 4
    // and 0.5 at distance 2. The floor avoids dividing by zero when all terms are 0.
    double score = luma / std::max(1e-6, k.x + k.y * d + k.z * d * d);
    // Favours lights already enabled, so near-equal ones don't swap every frame. At 1.25 a bound
    // light scoring 0.4 counts as 0.5, and a newcomer must beat that. Ties keep candidate order
    // through the stable sort.
    if (contains(b.bound, l)) score *= b.hysteresis;
    scored.push_back({l, score});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& x, const Scored& y) { return x.score > y.score; });
  std::vector<NodePath> want;
  for (const auto& s : scored) {
    if (static_cast<int>(want.size()) >= std::max(0, slots)) break;
    // A black light scores 0 and takes no slot, so fewer lights than slots may be enabled.
    if (s.score > 0.0) want.push_back(s.light);
  }

  const bool same =
      want.size() == b.bound.size() &&
      std::all_of(want.begin(), want.end(), [&](const NodePath& l) { return contains(b.bound, l); });
  if (same) return;
  // Losers are cleared before winners are set, so the root does not carry the old and new
  // selections together.
  for (const auto& l : b.bound)
    if (!l.is_empty() && !contains(want, l)) b.root.clear_light(l);
  for (const auto& l : want)
    if (!contains(b.bound, l)) b.root.set_light(l);
  b.bound = std::move(want);
}

std::vector<NodePath> LightBudgets::activate_model_lights(const NodePath& model_np, const NodePath& root,
                                                          double scale, bool include_directional) {
  std::vector<NodePath> result;
  if (model_np.is_empty()) return result;
  const NodePath receiver = root.is_empty() ? model_np : root;
  // Separate passes put point lights first, then spots, then directional ones; activation and the
  // returned list follow that order.
  std::vector<NodePath> found;
  for (const auto& l : model_np.find_all_matches("**/+light")) {
    const Light* light = engine::light_of(l);
    if (light && light->type == Light::Type::point) found.push_back(l);
  }
  for (const auto& l : model_np.find_all_matches("**/+light")) {
    const Light* light = engine::light_of(l);
    if (light && light->type == Light::Type::spot) found.push_back(l);
  }
  if (include_directional)
    for (const auto& l : model_np.find_all_matches("**/+light")) {
      const Light* light = engine::light_of(l);
      if (light && light->type == Light::Type::directional) found.push_back(l);
    }
  for (const auto& l : found) {
    const bool active = std::any_of(_model_lights.begin(), _model_lights.end(),
                                    [&](const ModelLight& m) { return m.light == l; });
    // A light already active is skipped, even for another receiver. Scaling it again would
    // compound the factor and record the scaled colour as the original.
    if (active) continue;
    Light* light = engine::light_of(l);
    const glm::vec4 old = light->color;
    if (scale != 1.0) light->color = glm::vec4(glm::vec3(old) * static_cast<float>(scale), old.a);
    receiver.set_light(l);
    _model_lights.push_back({l, old, receiver});
    result.push_back(l);
  }
  if (_debug_enabled() && static_cast<int>(result.size()) > _max_lights())
    util::say(
        fmt::format("[QorlumeRender] activate_model_lights: {} lights on one root exceeds max_lights={} — "
                    "the shader will drop the excess",
                    result.size(), _max_lights()));
  return result;
}

void LightBudgets::deactivate_model_lights(const NodePath& model_np) {
  // The predicate does the undoing itself and returns true to drop the record. An empty model
  // matches nothing.
  std::erase_if(_model_lights, [&](const ModelLight& m) {
    if (m.light.is_empty() || model_np.is_empty()) return false;
    if (!(m.light == model_np) && !model_np.is_ancestor_of(m.light)) return false;
    if (!m.receiver.is_empty()) m.receiver.clear_light(m.light);
    // The colour is restored even if the receiver is gone, and it overwrites any change made since
    // activation.
    if (Light* light = engine::light_of(m.light)) light->color = m.color;
    return true;
  });
}

}  // namespace qorlume
