#pragma once

// The benchmarks' offscreen window with the render pipeline on it, 64 x 64 unless asked
// otherwise, its settings in the config page "bench" (which a benchmark removes when done).

#include "render/offscreen_pipeline.h"

struct OffscreenPipeline : qorlume::OffscreenPipeline {
  explicit OffscreenPipeline(int width = 64, int height = 64)
      : qorlume::OffscreenPipeline("bench", width, height) {}
};
