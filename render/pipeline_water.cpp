/*
 * Creates a water surface tied to this pipeline; its clock callback captures the raw pipeline
 * pointer, so it may run only while the pipeline is alive.
 */
#include "render/pipeline.h"
#include "render/water.h"

namespace qorlume {

std::unique_ptr<WaterSurface> Pipeline::build_water_surface(const engine::NodePath& parent, double water_z,
                                                            const WaterParams& params,
                                                            const WaterGeometry& geometry) {
  return std::make_unique<WaterSurface>(*this, parent, water_z, params, geometry,
                                        [this] { return _frame_time(); });
}

}  // namespace qorlume
