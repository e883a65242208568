// Scene cameras drawn into the scene buffer (the sky, the far field) and the held-item
// viewmodel camera. Regions belong to the chain; registrations outlive every rebuild.

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "engine/gfx/filter_manager.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/scene/camera.h"
#include "render/pipeline_internal.h"
#include "util/console.h"

namespace qorlume {

using engine::NodePath;

using namespace detail;

namespace {

// Puts single quotes round a rejected argument, so that an empty string still shows up in the
// error text as ''.
std::string written(const std::string& value) { return "'" + value + "'"; }

constexpr uint32_t VIEWMODEL_MASK = 1u << Pipeline::VIEWMODEL_BIT;

}  // namespace

// An unknown follow value throws before anything is stored. The registration is kept even if there
// is no scene buffer yet: attach_scene_camera then only warns, and reattach_scene_cameras can give
// the camera a region later.
SceneCameraHandle Pipeline::register_scene_camera(const NodePath& camera_np, int sort,
                                                  std::optional<glm::vec4> clear_color, bool clear_depth,
                                                  const std::string& name,
                                                  std::optional<std::string> follow) {
  if (follow && *follow != "pose" && *follow != "hpr")
    throw std::invalid_argument("follow must be None, \"pose\" or \"hpr\", got " + written(*follow));
  auto reg = std::make_shared<SceneCameraRegistration>();
  reg->camera_np = camera_np;
  reg->sort = sort;
  reg->clear_color = clear_color;
  reg->clear_depth = clear_depth;
  reg->name = name;
  reg->follow = std::move(follow);
  // The record must be in the list before it is attached, because attaching ends in
  // update_main_region_clears, which scans the list for negative sorts. Attached first, a sky
  // camera with sort -10 would not be counted and the main region would keep its own clears.
  _state->scene_cameras.push_back(reg);
  _state->attach_scene_camera(*reg);
  return reg;
}

// A null handle, or one that is no longer in the list, is ignored, so calling this twice is
// harmless.
void Pipeline::unregister_scene_camera(const SceneCameraHandle& reg) {
  PipelineState& s = *_state;
  const auto it = std::find(s.scene_cameras.begin(), s.scene_cameras.end(), reg);
  if (!reg || it == s.scene_cameras.end()) return;
  s.scene_cameras.erase(it);
  s.detach_scene_camera(*reg);
  // Runs after the erase, so that removing the last camera with a negative sort gives the main
  // region its saved clear flags back.
  s.update_main_region_clears();
}

// Builds a second camera under the main one, splits visibility between the two with
// VIEWMODEL_MASK, then stores and attaches the registration as for any scene camera. Both string
// arguments are checked first, and the "raise" case throws before any camera is made or mask
// changed, so a failed call leaves the scene as it was.
SceneCameraHandle Pipeline::register_viewmodel_camera(const NodePath& vm_root, double near, double far,
                                                      std::optional<double> fov, int sort,
                                                      const std::string& depth_mode, const std::string& name,
                                                      const std::string& on_depth_degrade) {
  if (depth_mode != "clear" && depth_mode != "range")
    throw std::invalid_argument("depth_mode must be \"clear\" or \"range\", got " + written(depth_mode));
  if (on_depth_degrade != "warn" && on_depth_degrade != "raise")
    throw std::invalid_argument("on_depth_degrade must be \"warn\" or \"raise\", got " +
                                written(on_depth_degrade));
  PipelineState& s = *_state;
  const NodePath& root = s.settings.render_node;
  const NodePath& main_camera = s.settings.camera_node;

  // Our display regions always offer a depth range; only log depth defeats it, since the
  // range clamps gl_FragDepth instead of rescaling it.
  std::string mode = depth_mode;
  // With log depth on, a request for "range" becomes "clear", or throws if on_depth_degrade is
  // "raise". The message gains its visibility query part only when those queries are enabled.
  if (mode == "range" && s.settings.enable_log_depth) {
    std::string message =
        std::string(TAG) +
        "viewmodel depth_mode=\"range\" incompatible with enable_log_depth (gl_FragDepth is "
        "clamped, not rescaled, by the region depth range) — degrading to \"clear\"";
    if (s.settings.enable_visibility_query)
      message +=
          ". VISIBILITY QUERIES ARE NOW BLIND: the viewmodel region clears the scene depth full-screen, so "
          "every "
          "query fails CLOSED (visibility 0.0, .valid False; pipeline.visibility_query_valid False)";
    if (on_depth_degrade == "raise") throw std::runtime_error(message + " — on_depth_degrade=\"raise\"");
    util::say(message);
    mode = "clear";
  }
  if (vm_root.is_empty() || !(vm_root == root || root.is_ancestor_of(vm_root)))
    util::say(
        fmt::format("{}WARNING: viewmodel root \"{}\" is not under the pipeline render node — PBR lighting "
                    "inputs will not reach it",
                    TAG, vm_root.is_empty() ? std::string() : vm_root.get_name()));

  auto* main_cam = engine::camera_of(main_camera);
  // The horizontal field of view comes from the argument if given, else from the main camera's
  // lens if that is a perspective one, else it stays at 50 degrees.
  float hfov = 50.0f;
  if (fov) {
    hfov = static_cast<float>(*fov);
  } else if (main_cam) {
    if (const auto* persp = main_cam->lens_as<engine::PerspectiveLens>()) hfov = persp->get_fov().x;
  }
  auto lens = std::make_unique<engine::PerspectiveLens>();
  lens->set_fov(hfov);
  // Both sides are raised to at least 1, so a window reporting zero height cannot cause a division
  // by zero. A 1920 by 1080 window gives about 1.78. The ratio is taken once here, from the window
  // size at registration.
  lens->set_aspect_ratio(static_cast<float>(std::max(1, s.settings.window->width())) /
                         static_cast<float>(std::max(1, s.settings.window->height())));
  lens->set_near_far(static_cast<float>(near), static_cast<float>(far));
  // A child of the main camera with identity transform, so it follows the view.
  NodePath cam = engine::make_camera(main_camera, "qorlume_" + name + "_camera", std::move(lens));
  engine::camera_of(cam)->camera_mask = VIEWMODEL_MASK;

  auto reg = std::make_shared<SceneCameraRegistration>();
  // The mask is remembered before the viewmodel bit is taken out, because
  // unregister_viewmodel_camera writes it back.
  reg->prev_main_camera_mask = main_cam ? main_cam->camera_mask : engine::ALL_CAMERAS;
  if (main_cam) main_cam->camera_mask = reg->prev_main_camera_mask & ~VIEWMODEL_MASK;
  // The viewmodel camera sees the held-item subtree and nothing else; no other camera sees it.
  vm_root.show();
  // The root hides everything from the viewmodel bit, and the held-item subtree hides from all the
  // other bits. The final show_through is needed because the root's hide would otherwise cover the
  // subtree as well. The plain show() comes first, to lift the full hide that an earlier
  // unregister leaves on the same root.
  root.hide(VIEWMODEL_MASK);
  vm_root.hide(~VIEWMODEL_MASK);
  vm_root.show_through(VIEWMODEL_MASK);

  reg->camera_np = cam;
  reg->sort = sort;
  reg->clear_color = std::nullopt;
  // Two ways to keep the held item from sinking into walls: "clear" wipes the scene depth before
  // drawing it, while "range" keeps that depth and squeezes the item into VIEWMODEL_DEPTH_RANGE.
  // Only one of them is set up for a registration.
  reg->clear_depth = mode == "clear";
  reg->name = name;
  if (mode == "range") reg->depth_range = VIEWMODEL_DEPTH_RANGE;
  reg->is_viewmodel = true;
  // Keeps what the caller asked for, not what was used: after a degrade this still says "range"
  // while clear_depth is true.
  reg->requested_depth_mode = depth_mode;
  reg->vm_root = vm_root;
  s.scene_cameras.push_back(reg);
  s.attach_scene_camera(*reg);
  s.log("viewmodel \"" + name + "\" registered (near=" + general_number(near) +
        ", far=" + general_number(far) + ", depth_mode=" + mode + ")");
  return reg;
}

// Throws for a null handle or a plain scene camera, since the steps below undo masks and nodes
// that only a viewmodel registration has.
void Pipeline::unregister_viewmodel_camera(const SceneCameraHandle& reg) {
  if (!reg || !reg->is_viewmodel)
    throw std::invalid_argument(
        "not a viewmodel registration — use unregister_scene_camera for plain aux cameras");
  const PipelineState& s = *_state;
  // A second call finds nothing to undo.
  if (std::find(s.scene_cameras.begin(), s.scene_cameras.end(), reg) == s.scene_cameras.end()) return;
  // Takes the registration out of the list and removes its region first, so the region is gone
  // before the camera node it draws from is removed. The search for remaining viewmodels below
  // also relies on this one having left the list.
  unregister_scene_camera(reg);
  if (!reg->camera_np.is_empty()) reg->camera_np.remove_node();
  if (auto* main_cam = engine::camera_of(s.settings.camera_node))
    main_cam->camera_mask = reg->prev_main_camera_mask;
  // The hide on the render node is shared by all viewmodels, so it is lifted only when none is
  // left. Lifting it earlier would let a remaining viewmodel camera draw the whole world.
  if (std::none_of(s.scene_cameras.begin(), s.scene_cameras.end(),
                   [](const SceneCameraHandle& r) { return r->is_viewmodel; }))
    s.settings.render_node.show(VIEWMODEL_MASK);
  // Leaves the held item hidden; otherwise the world cameras could pick it up once the masks are
  // restored. The caller has to show it again, or register it again.
  if (!reg->vm_root.is_empty()) reg->vm_root.hide();
}

// --- regions ---

void PipelineState::attach_scene_camera(SceneCameraRegistration& reg) {
  // Without a buffer the registration simply stays without a region, and the main region's clears
  // are left alone.
  if (!filters || filters->buffers.empty()) {
    util::say(fmt::format("{}WARNING: no scene buffer for aux camera \"{}\"", TAG, reg.name));
    return;
  }
  const auto& buffer = filters->buffers.front();
  auto region = buffer->make_display_region(reg.camera_np, reg.sort);
  // Without a clear colour the region draws over whatever lower sorts have already put into the
  // buffer.
  if (reg.clear_color) {
    region->set_clear_color(*reg.clear_color);
  } else {
    region->clear_color_active = false;
  }
  region->clear_depth_active = reg.clear_depth;
  if (reg.depth_range) region->set_depth_range(reg.depth_range->x, reg.depth_range->y);
  reg.display_region = region;
  // The buffer is held weakly, as the lock() in detach_scene_camera shows, so a registration does
  // not keep an old buffer alive.
  reg.buffer = buffer;
  update_main_region_clears();
  log("aux camera \"" + reg.name + "\" attached (sort=" + std::to_string(reg.sort) + ")");
}

void PipelineState::detach_scene_camera(SceneCameraRegistration& reg) {
  // If the buffer has already been destroyed, lock() gives null and only the registration's own
  // references are dropped.
  if (auto buffer = reg.buffer.lock(); buffer && reg.display_region)
    buffer->remove_display_region(reg.display_region);
  reg.display_region.reset();
  reg.buffer.reset();
}

std::shared_ptr<engine::DisplayRegion> PipelineState::main_region() const {
  // The main region is recognised by its camera, in the first buffer only. The result is null
  // before the chain exists or when no region there uses the main camera.
  if (!filters || filters->buffers.empty()) return nullptr;
  for (const auto& region : filters->buffers.front()->display_regions())
    if (region->camera == settings.camera_node) return region;
  return nullptr;
}

void PipelineState::update_main_region_clears() {
  const auto main = main_region();
  if (!main) return;
  // A negative sort marks a background camera. With cameras at -10 and 5, the one at -10 is enough
  // to stop the main region clearing colour, which would wipe out the sky just drawn.
  const bool background = std::any_of(scene_cameras.begin(), scene_cameras.end(),
                                      [](const SceneCameraHandle& r) { return r->sort < 0; });
  if (background) {
    // Saved only on the first change. A second background camera would otherwise save the flags
    // already overridden here, and the original colour clear would never come back.
    if (!main_clears_saved)
      main_clears_saved = std::make_pair(main->clear_color_active, main->clear_depth_active);
    // The world draws over the background's pixels with fresh depth.
    main->clear_color_active = false;
    main->clear_depth_active = true;
  } else if (main_clears_saved) {
    main->clear_color_active = main_clears_saved->first;
    main->clear_depth_active = main_clears_saved->second;
    main_clears_saved.reset();
  }
}

void PipelineState::reattach_scene_cameras() {
  // Old regions are dropped without being removed from their buffer, so this expects the chain's
  // buffers to have been replaced. Run against the same buffer, it would add a second region for
  // each camera.
  for (const auto& reg : scene_cameras) {
    reg->display_region.reset();
    reg->buffer.reset();
    attach_scene_camera(*reg);
  }
}

void PipelineState::update_follow_cameras() {
  // A first pass looks for a camera that follows, so that no transforms are worked out when none
  // does. Viewmodel cameras are left out because they already move as children of the main camera.
  bool needed = false;
  for (const auto& reg : scene_cameras)
    if (reg->follow && !reg->is_viewmodel && !reg->camera_np.is_empty()) needed = true;
  if (!needed) return;
  // Computed once per frame, relative to the scene root.
  const glm::quat turn = settings.camera_node.get_quat(settings.render_node);
  const glm::vec3 pos = settings.camera_node.get_pos(settings.render_node);
  for (const auto& reg : scene_cameras) {
    if (!reg->follow || reg->is_viewmodel || reg->camera_np.is_empty()) continue;
    // With the main camera at (10, 5, 2), "pose" moves the follower there and turns it, while
    // "hpr" only turns it and leaves its position alone, which suits a sky that must never come
    // closer.
    if (*reg->follow == "pose") reg->camera_np.set_pos(pos);
    reg->camera_np.set_quat(turn);
  }
}

}  // namespace qorlume
