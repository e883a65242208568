#pragma once

#include <glm/glm.hpp>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/scene/node.h"

namespace engine {

class Geom;

// A payload that poses the geoms below it: an animated character. The cull asks it to pose
// (at most once a frame, and only when a camera draws something below it); the draw then
// takes its joint palette on the hardware-skinning path, or its posed vertex copies on the
// engine (CPU) path.
class SkinnedPayload : public NodePayload {
 public:
  static constexpr std::string_view KIND = "Character";
  std::string_view kind() const override { return KIND; }

  virtual void prepare_pose() = 0;
  // Joint matrices in the payload node's space; row i serves transform index i.
  virtual const std::vector<glm::mat4>& palette() const = 0;
  // The posed (skinned and morphed) copy of a geom below, or nullptr when the geom is not
  // animated by this payload.
  virtual Geom* cpu_posed(const Geom& geom) = 0;
};

}  // namespace engine
