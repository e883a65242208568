/*
 * Tests extra cameras that draw into the pipeline's scene buffer beside the main one: backgrounds,
 * overlays and a viewmodel camera for held objects. The tests register cameras, render frames
 * through the fixture, and then inspect display regions, camera masks, pixels or printed text.
 * Registering a background changes how the main region clears, and registering a viewmodel changes
 * the main camera's mask and what the render node shows, so much of the checking is that
 * unregistering puts the shared state back. Bad arguments must fail before any of that state is
 * touched.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/gfx/filter_manager.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "render/pipeline.h"
#include "tests/render/pipeline_fixture.h"
#include "tests/support/console_capture.h"

namespace qorlume {
namespace {

using engine::NodePath;
using testing_support::make_quad;
using testing_support::PipelineGl;

// The camera mask bit that separates held objects from the world. It is taken from the pipeline's
// constant so that the two cannot drift apart.
constexpr uint32_t VM_BIT = 1u << Pipeline::VIEWMODEL_BIT;

// A camera with a scene of its own holding one flat-coloured card straight ahead.
NodePath backdrop_camera(const std::string& name, glm::vec4 colour) {
  NodePath scene(name + "_scene");
  NodePath card = make_quad(name + "_card", 50.0f);
  card.reparent_to(scene);
  // The card lies 20 units along +Y, the forward axis, well inside the 0.1 to 100 depth range set
  // below.
  card.set_pos(0, 20, 0);
  // With shading off the card keeps its flat colour, which lets a pixel test recognise it.
  card.set_shader_off();
  card.set_color(colour);
  auto lens = std::make_unique<engine::PerspectiveLens>();
  lens->set_near_far(0.1f, 100.0f);
  NodePath cam = engine::make_camera(scene, name + "_cam", std::move(lens));
  // Points the camera at its private scene, so it draws the card and not the main world.
  engine::camera_of(cam)->scene = scene;
  return cam;
}

class CamerasGl : public PipelineGl {
 protected:
  // Searches the front buffer again on each call, because a rebuild can replace the buffers and
  // their regions and a kept pointer would then describe an old one. Gives null when no region
  // uses the main camera.
  std::shared_ptr<engine::DisplayRegion> main_region() const {
    for (const auto& r : pipeline->filter_manager()->buffers.front()->display_regions())
      if (r->camera == pipeline->settings().camera_node) return r;
    return nullptr;
  }
  // Returns the colour flag first and the depth flag second. It needs the main region to exist,
  // since the pointer is used without a test.
  std::pair<bool, bool> main_clears() const {
    const auto r = main_region();
    return {r->clear_color_active, r->clear_depth_active};
  }
  // The region of a registration, found on the current scene buffer.
  std::shared_ptr<engine::DisplayRegion> region_of(const SceneCameraHandle& reg) const {
    for (const auto& r : pipeline->filter_manager()->buffers.front()->display_regions())
      if (r->camera == reg->camera_np) return r;
    return nullptr;
  }
};

TEST_F(CamerasGl, background_cameras_switch_the_main_clears_and_restore_them) {
  Pipeline& p = make();
  const auto original = main_clears();
  auto sky = p.register_scene_camera(backdrop_camera("sky", {0, 0, 1, 1}), -100, glm::vec4(0, 0, 0.01f, 1),
                                     true, "sky", "hpr");
  // With a background underneath, the main region must stop clearing colour or it would wipe the
  // sky. It still clears depth, so background geometry cannot hide the world.
  EXPECT_EQ(main_clears(), std::make_pair(false, true));
  ASSERT_TRUE(p.saved_main_clears());
  EXPECT_EQ(*p.saved_main_clears(), original);
  auto far_field =
      p.register_scene_camera(backdrop_camera("far", {0, 1, 0, 1}), -50, std::nullopt, true, "far", "pose");
  // The saved flags must still be the ones from before the first background. Saving again here
  // would record (false, true) as the original.
  EXPECT_EQ(main_clears(), std::make_pair(false, true));
  auto overlay =
      p.register_scene_camera(backdrop_camera("overlay", {1, 0, 0, 1}), 10, std::nullopt, false, "overlay");
  // The overlay has sort 10 and draws after the main region, so it has no influence on the main
  // clears.
  EXPECT_EQ(main_clears(), std::make_pair(false, true));
  p.unregister_scene_camera(sky);
  // One background is still registered, so the clears stay switched until the last one goes.
  EXPECT_EQ(main_clears(), std::make_pair(false, true));
  p.unregister_scene_camera(far_field);
  // The overlay is still registered at this point, which shows that the restore counts backgrounds
  // and not cameras in general.
  EXPECT_EQ(main_clears(), original);
  EXPECT_FALSE(p.saved_main_clears());
  // Unregistering again, or something never registered, does nothing.
  p.unregister_scene_camera(far_field);
  p.unregister_scene_camera(nullptr);
  EXPECT_EQ(p.scene_cameras().size(), 1u);
  p.unregister_scene_camera(overlay);
  EXPECT_TRUE(p.scene_cameras().empty());
  EXPECT_FALSE(region_of(overlay));
}

TEST_F(CamerasGl, bad_follow_registers_nothing) {
  Pipeline& p = make();
  try {
    p.register_scene_camera(backdrop_camera("sky", {0, 0, 1, 1}), -100, glm::vec4(0, 0, 0, 1), true, "sky",
                            "orbit");
    FAIL() << "registered with a bad follow";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "follow must be None, \"pose\" or \"hpr\", got 'orbit'");
  }
  EXPECT_TRUE(p.scene_cameras().empty());
  // No saved clears means the main region was not switched either, so the follow mode is checked
  // ahead of the side effects.
  EXPECT_FALSE(p.saved_main_clears());
}

TEST_F(CamerasGl, the_sky_draws_behind_the_world_and_survives_a_rebuild) {
  Pipeline& p = make();
  auto sky = p.register_scene_camera(backdrop_camera("sky", {0, 0, 1, 1}), -100, glm::vec4(0, 0, 0.01f, 1),
                                     true, "sky", "hpr");
  NodePath vm_root = p.settings().camera_node.attach_new_node("held");
  // With "raise" a fallback from range to clear would throw, so getting past this line shows the
  // range mode was accepted.
  auto vm = p.register_viewmodel_camera(vm_root, 0.05, 6.0, std::nullopt, 100, "range", "viewmodel", "raise");
  NodePath wall = make_quad("wall", 0.5f);
  wall.reparent_to(p.settings().render_node);
  wall.set_pos(0, 5, 0);
  // The priority of 10 lets the flat red win over shaders that the pipeline applies higher in the
  // scene.
  wall.set_shader_off(10);
  wall.set_color({1, 0, 0, 1});
  frame();
  // The corner shows the sky's card, the centre the world over it.
  EXPECT_GT(pixel(2, 2).b, 200);
  EXPECT_GT(pixel(W / 2, H / 2).r, 200);
  EXPECT_LT(pixel(W / 2, H / 2).b, 20);

  // Turning on an effect rebuilds the chain. The regions are looked up only afterwards, and must
  // carry the same sort, clears and depth range as were registered.
  p.set_enable_bloom(true);
  const auto sky_region = region_of(sky);
  const auto vm_region = region_of(vm);
  ASSERT_TRUE(sky_region);
  ASSERT_TRUE(vm_region);
  EXPECT_EQ(sky_region->sort, -100);
  EXPECT_TRUE(sky_region->clear_color_active);
  EXPECT_EQ(sky_region->clear_color, glm::vec4(0, 0, 0.01f, 1));
  EXPECT_TRUE(sky_region->clear_depth_active);
  EXPECT_EQ(vm_region->sort, 100);
  // In range mode the held object is kept in front by its own slice of the depth range, so its
  // region clears nothing and the scene depth survives.
  EXPECT_FALSE(vm_region->clear_color_active);
  EXPECT_FALSE(vm_region->clear_depth_active);
  EXPECT_EQ(glm::vec2(vm_region->depth_near, vm_region->depth_far), Pipeline::VIEWMODEL_DEPTH_RANGE);
  EXPECT_EQ(main_clears(), std::make_pair(false, true));
  frame();
  EXPECT_GT(pixel(2, 2).b, 200);
}

TEST_F(CamerasGl, follow_cameras_copy_the_pose_or_only_the_turn) {
  Pipeline& p = make();
  NodePath pose_cam = backdrop_camera("far", {0, 1, 0, 1});
  NodePath hpr_cam = backdrop_camera("sky", {0, 0, 1, 1});
  NodePath fixed_cam = backdrop_camera("fixed", {1, 1, 1, 1});
  p.register_scene_camera(pose_cam, -50, std::nullopt, true, "far", "pose");
  p.register_scene_camera(hpr_cam, -100, glm::vec4(0, 0, 0, 1), true, "sky", "hpr");
  p.register_scene_camera(fixed_cam, -40, std::nullopt, true, "fixed");
  // The main camera moves after the registrations, so the poses checked below must have been
  // copied during the frame and not at registration.
  p.settings().camera_node.set_pos(10, -4, 3);
  p.settings().camera_node.set_hpr(30, -10, 5);
  frame();
  const auto near = [](glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-3f; };
  EXPECT_TRUE(near(pose_cam.get_pos(), {10, -4, 3}));
  // The "hpr" camera turns with the main one but stays at its origin, so its scene never seems to
  // get nearer.
  EXPECT_TRUE(near(hpr_cam.get_pos(), {0, 0, 0}));
  const glm::vec3 fwd_main =
      p.settings().camera_node.get_relative_vector(p.settings().render_node, {0, 1, 0});
  // Both forward vectors are taken by the same kind of query, each in its own scene's space, so
  // they agree when the turn was copied.
  EXPECT_TRUE(near(pose_cam.get_relative_vector(pose_cam.get_parent(), {0, 1, 0}), fwd_main));
  EXPECT_TRUE(near(hpr_cam.get_relative_vector(hpr_cam.get_parent(), {0, 1, 0}), fwd_main));
  EXPECT_TRUE(near(fixed_cam.get_pos(), {0, 0, 0}));
  EXPECT_TRUE(near(fixed_cam.get_hpr(), {0, 0, 0}));
}

TEST_F(CamerasGl, viewmodel_owns_bit_29_and_gives_it_back) {
  Pipeline& p = make();
  auto* main_cam = engine::camera_of(p.settings().camera_node);
  // Sets bit 29 on the main camera on purpose, so that taking it away and giving it back are both
  // visible in the mask.
  main_cam->camera_mask = 0x00ff00ffu | VM_BIT;
  const uint32_t before = main_cam->camera_mask;
  NodePath vm_root = p.settings().camera_node.attach_new_node("held");
  auto vm = p.register_viewmodel_camera(vm_root);
  const auto* vm_cam = engine::camera_of(vm->camera_np);
  ASSERT_TRUE(vm_cam);
  EXPECT_EQ(vm->camera_np.get_name(), "qorlume_viewmodel_camera");
  EXPECT_EQ(vm->camera_np.get_parent(), p.settings().camera_node);
  EXPECT_EQ(vm_cam->camera_mask, VM_BIT);
  EXPECT_EQ(main_cam->camera_mask, before & ~VM_BIT);
  // The bit splits the drawing both ways: the held root shows to the viewmodel camera and is
  // hidden from the main one, while the render node is hidden from the viewmodel camera.
  EXPECT_FALSE(vm_root.is_hidden(VM_BIT));
  EXPECT_TRUE(vm_root.is_hidden(main_cam->camera_mask));
  EXPECT_TRUE(p.settings().render_node.is_hidden(VM_BIT));
  // "clear" clears depth over the scene buffer, so queries could not trust it.
  EXPECT_TRUE(vm->clear_depth);
  EXPECT_FALSE(vm->depth_range);

  auto sky = p.register_scene_camera(backdrop_camera("sky", {0, 0, 1, 1}));
  // A plain scene camera handle is refused here, and the count of 2 shows that neither
  // registration was lost.
  EXPECT_THROW(p.unregister_viewmodel_camera(sky), std::invalid_argument);
  EXPECT_EQ(p.scene_cameras().size(), 2u);

  p.unregister_viewmodel_camera(vm);
  EXPECT_EQ(main_cam->camera_mask, before);
  EXPECT_TRUE(vm->camera_np.is_empty());
  // The held root is left hidden from all cameras. Otherwise the main camera, which has its bit
  // back, would start drawing it.
  EXPECT_TRUE(vm_root.is_hidden(engine::ALL_CAMERAS));
  EXPECT_TRUE(vm_root.is_hidden(VM_BIT));
  EXPECT_FALSE(p.settings().render_node.is_hidden(VM_BIT));
  // A second unregister changes nothing.
  main_cam->camera_mask = 0x1234u;
  p.unregister_viewmodel_camera(vm);
  EXPECT_EQ(main_cam->camera_mask, 0x1234u);
  EXPECT_EQ(p.scene_cameras().size(), 1u);
}

TEST_F(CamerasGl, viewmodel_lens_takes_the_main_field_of_view_or_fifty_degrees) {
  Pipeline& p = make();
  auto* main_cam = engine::camera_of(p.settings().camera_node);
  main_cam->lens_as<engine::PerspectiveLens>()->set_fov(75.0f);
  NodePath root = p.settings().camera_node.attach_new_node("held");
  auto a = p.register_viewmodel_camera(root, 0.05, 6.0);
  const auto* lens = engine::camera_of(a->camera_np)->lens_as<engine::PerspectiveLens>();
  EXPECT_FLOAT_EQ(lens->get_fov().x, 75.0f);
  EXPECT_FLOAT_EQ(lens->get_near(), 0.05f);
  EXPECT_FLOAT_EQ(lens->get_far(), 6.0f);
  p.unregister_viewmodel_camera(a);
  // An orthographic lens has no perspective angle to borrow, so the next viewmodel gets the
  // default of 50 degrees.
  main_cam->set_lens(std::make_unique<engine::OrthographicLens>());
  auto b = p.register_viewmodel_camera(root);
  EXPECT_FLOAT_EQ(engine::camera_of(b->camera_np)->lens_as<engine::PerspectiveLens>()->get_fov().x, 50.0f);
  // An explicit angle wins over both the main lens and the default. The name argument ends up
  // inside the camera node's name.
  auto c_fov = p.register_viewmodel_camera(root, 0.02, 8.0, 60.0, 100, "clear", "second");
  EXPECT_FLOAT_EQ(engine::camera_of(c_fov->camera_np)->lens_as<engine::PerspectiveLens>()->get_fov().x,
                  60.0f);
  EXPECT_EQ(c_fov->camera_np.get_name(), "qorlume_second_camera");
}

TEST_F(CamerasGl, bad_viewmodel_modes_fail_before_anything_changes) {
  Pipeline& p = make();
  NodePath root = p.settings().camera_node.attach_new_node("held");
  const uint32_t mask = engine::camera_of(p.settings().camera_node)->camera_mask;
  const struct {
    std::string depth_mode, on_degrade, message;
  } cases[] = {
      {"fog", "warn", "depth_mode must be \"clear\" or \"range\", got 'fog'"},
      {"range", "shout", "on_depth_degrade must be \"warn\" or \"raise\", got 'shout'"},
  };
  // Each case breaks one argument and keeps the other valid, so the message shows which check
  // fired.
  for (const auto& c : cases) {
    try {
      p.register_viewmodel_camera(root, 0.05, 6.0, std::nullopt, 100, c.depth_mode, "viewmodel",
                                  c.on_degrade);
      FAIL() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(p.scene_cameras().empty());
  EXPECT_EQ(engine::camera_of(p.settings().camera_node)->camera_mask, mask);
  // The single child is the held root, so no camera node was left behind by the failed calls.
  EXPECT_EQ(p.settings().camera_node.get_num_children(), 1);
}

TEST_F(CamerasGl, log_depth_degrades_range_and_blinds_the_queries) {
  PipelineSettings s;
  s.enable_log_depth = true;
  s.enable_visibility_query = true;
  Pipeline& p = make(s);
  NodePath root = p.settings().camera_node.attach_new_node("held");
  const uint32_t mask = engine::camera_of(p.settings().camera_node)->camera_mask;
  const std::string degrade =
      "[QorlumeRender] viewmodel depth_mode=\"range\" incompatible with enable_log_depth (gl_FragDepth is "
      "clamped, "
      "not rescaled, by the region depth range) — degrading to \"clear\". VISIBILITY QUERIES ARE NOW BLIND: "
      "the "
      "viewmodel region clears the scene depth full-screen, so every query fails CLOSED (visibility 0.0, "
      ".valid "
      "False; pipeline.visibility_query_valid False)";
  try {
    p.register_viewmodel_camera(root, 0.05, 6.0, std::nullopt, 100, "range", "viewmodel", "raise");
    FAIL() << "raise registered";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), degrade + " — on_depth_degrade=\"raise\"");
  }
  // The throw must come before the mask, the render node or the list of cameras is changed.
  EXPECT_TRUE(p.scene_cameras().empty());
  EXPECT_EQ(engine::camera_of(p.settings().camera_node)->camera_mask, mask);
  EXPECT_FALSE(p.settings().render_node.is_hidden(VM_BIT));

  NodePath marker = p.settings().render_node.attach_new_node("marker");
  marker.set_pos(0, 20, 0);
  auto q = p.add_visibility_query(marker);
  // Query results arrive some frames after they are asked for, so a few frames pass before the
  // result is read.
  frame();
  frame();
  frame();
  EXPECT_TRUE(q->valid);
  EXPECT_NEAR(q->visibility, 1.0, 0.01);

  testsupport::ConsoleCapture console;
  auto vm = p.register_viewmodel_camera(root, 0.05, 6.0, std::nullopt, 100, "range", "viewmodel", "warn");
  frame();
  frame();
  // The handle keeps both facts: the region really clears depth, and the caller had asked for
  // "range".
  EXPECT_TRUE(vm->clear_depth);
  EXPECT_EQ(vm->requested_depth_mode, "range");
  EXPECT_FALSE(p.visibility_query_valid());
  EXPECT_FALSE(q->valid);
  EXPECT_EQ(q->visibility, 0.0);
  p.unregister_viewmodel_camera(vm);
  frame();
  frame();
  frame();
  const std::string printed = console.text();
  // The whole text is compared, so each message must appear once per change of state and not once
  // per frame.
  EXPECT_EQ(printed,
            degrade + "\n" +
                "[QorlumeRender] visibility queries INVALID: a post-main region clears the scene depth "
                "(viewmodel depth_mode=\"clear\"?) — all queries fail closed (visibility 0.0, .valid False) "
                "until it is unregistered\n"
                "[QorlumeRender] visibility queries valid again — depth source restored\n");
  EXPECT_TRUE(q->valid);
  EXPECT_NEAR(q->visibility, 1.0, 0.01);
}

TEST_F(CamerasGl, cleanup_removes_the_chain_and_every_registration) {
  PipelineSettings s;
  s.enable_taa = true;
  Pipeline& p = make(s);
  p.register_scene_camera(backdrop_camera("sky", {0, 0, 1, 1}));
  frame();
  p.cleanup();
  EXPECT_TRUE(p.scene_cameras().empty());
  EXPECT_TRUE(p.filter_manager()->buffers.empty());
  // TAA shifts the lens by a fraction of a pixel, and cleanup must take that offset off again. The
  // window's sort and the main region's camera must also be back for plain rendering.
  EXPECT_EQ(engine::camera_of(p.settings().camera_node)->lens().get_film_offset(), glm::vec2(0.0f));
  EXPECT_EQ(graphics->window().sort(), 0);
  EXPECT_EQ(scene->main_region()->camera, p.settings().camera_node);
}

}  // namespace
}  // namespace qorlume
