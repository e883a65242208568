/*
 * Hands out frame captures bound to the pipeline's scene and clock, and keeps a shared reference
 * to each so that all of them can be stopped together.
 */
#include "engine/core/tasks.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/scene_renderer.h"
#include "render/capture.h"
#include "render/pipeline.h"
#include "render/pipeline_internal.h"

namespace qorlume {

using namespace detail;

std::shared_ptr<FrameCapture> Pipeline::begin_frame_capture(std::shared_ptr<engine::GraphicsOutput> output,
                                                            int max_in_flight) {
  PipelineState& s = *_state;
  // The window holds the final tonemapped picture, not the scene buffer.
  if (!output) output = borrowed_output(s.scene.graphics().window());
  auto capture = std::make_shared<FrameCapture>(s.scene, std::move(output), max_in_flight, &s.tasks->clock());
  s.frame_captures.push_back(capture);
  return capture;
}

// Each capture is stopped before the list lets go of it, since a caller may still hold a reference
// that keeps the object alive.
void Pipeline::release_frame_captures() {
  PipelineState& s = *_state;
  for (const auto& capture : s.frame_captures) capture->stop();
  s.frame_captures.clear();
}

}  // namespace qorlume
