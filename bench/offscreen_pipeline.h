#pragma once

// An offscreen window (64 x 64 unless asked otherwise) with the render pipeline on it, for
// benchmarks that draw or register nodes: no multisampling, GL 3.2, the clock reading `now`
// (0 unless a benchmark moves it).

#include <memory>
#include <string>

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
    Pages(int width, int height) {
      engine::config_pages().load_page("bench", "gl-version 3 2");
      pages.load_page("bench", "window-type offscreen\nwin-size " + std::to_string(width) + " " +
                                   std::to_string(height) + "\nframebuffer-multisample 0\nmultisamples 0");
    }
  };

  explicit OffscreenPipeline(int width = 64, int height = 64) : setup(width, height) {}

  double now = 0.0;
  Pages setup;
  engine::MainOutput out{setup.pages};
  engine::SceneRenderer scene{out};
  engine::Clock clock{[this] { return now; }};
  engine::TaskManager tasks{clock};
  qorlume::Pipeline pipeline{scene, tasks};
};
