#pragma once

// A 64 x 64 offscreen window with the render pipeline on it, for benchmarks that draw or
// register nodes: no multisampling, GL 3.2, the clock reading `now` (0 unless a benchmark
// moves it).

#include <memory>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/tasks.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "render/pipeline.h"

struct OffscreenPipeline {
  // Loaded before the output opens: members are made in order.
  struct Pages {
    engine::ConfigPages pages;
    Pages() {
      engine::config_pages().load_page("bench", "gl-version 3 2");
      pages.load_page("bench",
                      "window-type offscreen\nwin-size 64 64\nframebuffer-multisample 0\nmultisamples 0");
    }
  };

  double now = 0.0;
  Pages setup;
  engine::MainOutput out{setup.pages};
  engine::SceneRenderer scene{out};
  engine::Clock clock{[this] { return now; }};
  engine::TaskManager tasks{clock};
  qorlume::Pipeline pipeline{scene, tasks};
};
