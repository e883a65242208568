/*
 * Owns the GL context and the framebuffer the scene is drawn into, and runs registered callbacks
 * around each frame. The constructor settles size and sample count before create_targets
 * allocates, since both are fixed in the renderbuffers' storage; resize therefore deletes and
 * rebuilds them. render_frame then draws, resolves and presents, with hooks run between those
 * steps. GL calls need the context current, which the destructor, resize and render_frame see to
 * themselves.
 */
#include "engine/gfx/output.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/core/config_pages.h"
#include "engine/gfx/context.h"
#include "engine/gfx/gl_objects.h"
#include "engine/gfx/sample_counts.h"
#include "util/console.h"

namespace engine {

struct MainOutput::HookRegistry {
  struct Entry {
    unsigned id;
    FrameStage stage;
    int sort;
    // Shared, so a snapshot in run_hooks copies pointers rather than callables, and a hook that
    // removes itself while running stays alive until it returns.
    std::shared_ptr<std::function<void()>> fn;
  };
  std::vector<Entry> entries;  // sorted by (stage, sort, id)
  unsigned next_id = 1;

  void remove(unsigned id) {
    std::erase_if(entries, [&](const Entry& e) { return e.id == id; });
  }
};

MainOutput::MainOutput(const ConfigPages& pages) : _hooks(std::make_shared<HookRegistry>()) {
  OutputConfig config = read_output_config(pages);
  for (const auto& line : config.warnings) util::say(line);
  _context = std::make_unique<GLContext>(config);
  _depth = config.depth;
  _context->drawable_size(_width, _height);
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_size);
  // One side over the limit replaces both: with a limit of 4096, 5000x800 becomes the default
  // size, not 4096x800.
  if (_width > max_size || _height > max_size) {
    util::say("[engine] " + std::to_string(_width) + "x" + std::to_string(_height) +
              " is larger than the driver's " + std::to_string(max_size) + "; using " +
              std::to_string(OutputConfig::DEFAULT_WIDTH) + "x" +
              std::to_string(OutputConfig::DEFAULT_HEIGHT));
    _width = OutputConfig::DEFAULT_WIDTH;
    _height = OutputConfig::DEFAULT_HEIGHT;
    if (SDL_Window* window = sdl_window()) SDL_SetWindowSize(window, _width, _height);
  }

  // A count the driver lacks becomes the nearest it offers; `multisamples()` tells the caller,
  // who knows what the count came from and says so.
  int samples = nearest_sample_count(config.multisamples, offered_sample_counts(false));
  bool ok = create_targets(samples);
  if (!ok && samples > 0) {
    util::say("[engine] a " + std::to_string(samples) + "-sample framebuffer was refused; multisampling off");
    // The names must go before the retry, because create_targets overwrites them and the old
    // objects would leak.
    destroy_targets();
    ok = create_targets(0);
  }
  if (!ok) {
    // A constructor that throws gets no destructor call, so the targets are deleted here while the
    // context still exists.
    destroy_targets();
    throw std::runtime_error("could not create the main output's framebuffer");
  }
}

MainOutput::~MainOutput() {
  // Deleting GL names needs their context current; the member itself is destroyed only after this
  // body.
  _context->make_current();
  destroy_targets();
}

bool MainOutput::is_window() const { return _context->is_window(); }

void MainOutput::set_title(const std::string& title) {
  if (SDL_Window* window = sdl_window()) SDL_SetWindowTitle(window, title.c_str());
}

SDL_Window* MainOutput::sdl_window() const { return _context->is_window() ? _context->window() : nullptr; }

void MainOutput::make_current() { _context->make_current(); }

bool MainOutput::create_targets(int samples) {
  // An error left by earlier calls would be read by the glGetError below and fail this attempt.
  drop_gl_errors();
  _samples = samples;
  glGenFramebuffers(1, &_draw_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
  glGenRenderbuffers(1, &_draw_colour);
  glBindRenderbuffer(GL_RENDERBUFFER, _draw_colour);
  // With 0 samples this call makes ordinary single-sample storage, so one path serves both cases.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, _width, _height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _draw_colour);
  if (_depth) {
    glGenRenderbuffers(1, &_draw_depth);
    glBindRenderbuffer(GL_RENDERBUFFER, _draw_depth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, _width, _height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, _draw_depth);
  }
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // Pixels cannot be read straight from a multisampled framebuffer, so a single-sample one
  // receives the resolved picture. It has no depth, as only colour is copied to it.
  if (samples > 0) {
    glGenFramebuffers(1, &_resolve_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, _resolve_fbo);
    glGenRenderbuffers(1, &_resolve_colour);
    glBindRenderbuffer(GL_RENDERBUFFER, _resolve_colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, _width, _height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _resolve_colour);
    ok = ok && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  // Some drivers answer a storage request they cannot meet with an error, not a bad status.
  ok = ok && glGetError() == GL_NO_ERROR;
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
  return ok;
}

// Also works on a half-made set: GL ignores the name 0 when deleting, and zeroing the fields
// afterwards makes a second call harmless.
void MainOutput::destroy_targets() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const GLuint fbos[] = {_draw_fbo, _resolve_fbo};
  const GLuint rbos[] = {_draw_colour, _draw_depth, _resolve_colour};
  glDeleteFramebuffers(2, fbos);
  glDeleteRenderbuffers(3, rbos);
  _draw_fbo = _resolve_fbo = _draw_colour = _draw_depth = _resolve_colour = 0;
}

FrameHook MainOutput::add_hook(FrameStage stage, int sort, std::function<void()> hook) {
  auto& entries = _hooks->entries;
  const unsigned id = _hooks->next_id++;
  HookRegistry::Entry entry{id, stage, sort, std::make_shared<std::function<void()>>(std::move(hook))};
  // The upper bound puts a new hook after its equals: adding sort 5 to 0, 5, 9 gives 0, 5, 5, 9
  // with the new one third.
  const auto at = std::upper_bound(entries.begin(), entries.end(), entry, [](const auto& a, const auto& b) {
    return std::pair(static_cast<int>(a.stage), a.sort) < std::pair(static_cast<int>(b.stage), b.sort);
  });
  entries.insert(at, std::move(entry));
  // The handle holds the registry weakly, so one destroyed after the output does nothing.
  return FrameHook([registry = std::weak_ptr<HookRegistry>(_hooks), id] {
    if (auto r = registry.lock()) r->remove(id);
  });
}

void MainOutput::run_hooks(FrameStage stage) {
  // A copy, since a hook may add or drop hooks; a hook dropped meanwhile does not run.
  const auto snapshot = _hooks->entries;
  for (const auto& e : snapshot) {
    if (e.stage != stage) continue;
    // Looked up in the live list, not the snapshot. A hook added during this run is missing from
    // the snapshot and waits for the stage's next run.
    const bool still_there = std::any_of(_hooks->entries.begin(), _hooks->entries.end(),
                                         [&](const auto& x) { return x.id == e.id; });
    if (still_there) (*e.fn)();
  }
}

void MainOutput::resize() {
  int w = 0;
  int h = 0;
  _context->drawable_size(w, h);
  // An empty drawable keeps the old targets, since storage of zero size cannot make a complete
  // framebuffer.
  if (w <= 0 || h <= 0 || (w == _width && h == _height)) return;
  _context->make_current();
  const int samples = _samples;
  destroy_targets();
  _width = w;
  _height = h;
  // A fallback lasts: create_targets sets _samples to 0, and later resizes start from that.
  if (!create_targets(samples) && samples > 0) {
    destroy_targets();
    create_targets(0);
  }
}

void MainOutput::render_frame() {
  _context->make_current();
  run_hooks(FrameStage::begin);
  if (!_active) {
    run_hooks(FrameStage::end);
    glFlush();
    // Begin and end hooks may have bound framebuffers of their own.
    glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
    return;
  }

  glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
  glViewport(0, 0, _width, _height);
  // The scissor test and the write masks also limit glClear, so state left by a hook could keep
  // part of the old frame.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(_clear_color.r, _clear_color.g, _clear_color.b, _clear_color.a);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | (_depth ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : 0));
  run_hooks(FrameStage::draw);

  if (_samples > 0) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _draw_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _resolve_fbo);
    // A multisample resolve needs source and destination rectangles of equal size, hence no
    // scaling here.
    glBlitFramebuffer(0, 0, _width, _height, 0, 0, _width, _height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  run_hooks(FrameStage::end);

  if (_context->is_window()) {
    // Bound again because end hooks may have changed it. Copying leaves the frame in the output's
    // own framebuffer, where it can still be read after the swap.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved_framebuffer());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, _width, _height, 0, 0, _width, _height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    _context->swap();
  } else {
    // Offscreen there is no swap to submit the frame; without this a driver may queue
    // frames without bound.
    glFlush();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, _draw_fbo);
}

}  // namespace engine
