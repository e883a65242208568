#pragma once

// An offscreen window with the render pipeline on it, for the programs and benchmarks that
// draw without a screen: no multisampling, GL 3.2, the clock reading `now` (0 unless the
// caller moves it). The window's settings go in a config page of the caller's name, which the
// caller may remove when done.

#include <cstddef>
#include <exception>
#include <memory>
#include <string>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/tasks.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/texture.h"
#include "render/pipeline.h"
#include "util/image.h"

namespace qorlume {

struct OffscreenPipeline {
  // Loaded before the output opens: members are made in order.
  struct Pages {
    engine::ConfigPages pages;
    Pages(const std::string& page, int width, int height) {
      engine::config_pages().load_page(page, "gl-version 3 2");
      pages.load_page(page, "window-type offscreen\nwin-size " + std::to_string(width) + " " +
                                std::to_string(height) + "\nframebuffer-multisample 0\nmultisamples 0");
    }
  };

  OffscreenPipeline(const std::string& page, int width, int height, PipelineSettings settings = {})
      : setup(page, width, height), pipeline{scene, tasks, std::move(settings)} {}

  // The same, or none when no GL context can be had (the constructor throws then).
  static std::unique_ptr<OffscreenPipeline> try_open(const std::string& page, int width, int height,
                                                     PipelineSettings settings = {}) {
    try {
      return std::make_unique<OffscreenPipeline>(page, width, height, std::move(settings));
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  double now = 0.0;
  Pages setup;
  engine::MainOutput out{setup.pages};
  engine::SceneRenderer scene{out};
  engine::Clock clock{[this] { return now; }};
  engine::TaskManager tasks{clock};
  Pipeline pipeline;
};

// Copies a snapshot (8-bit RGBA, bottom row first) into an RGB picture with its top left
// corner at (x0, y0), the right way up.
inline void paste_snapshot(const engine::Texture& shot, util::Image& into, int x0, int y0) {
  const auto& ram = shot.ram_image();
  const int w = shot.width(), h = shot.height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        into.set(x0 + x, y0 + y, c,
                 ram[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4 + static_cast<std::size_t>(c)]);
}

}  // namespace qorlume
