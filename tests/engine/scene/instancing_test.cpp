#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/gfx/scene_renderer.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/flatten.h"
#include "engine/scene/geom.h"
#include "engine/scene/instanced_node.h"
#include "engine/scene/render_attribs.h"

namespace engine {
namespace {

// Three rocks ahead of a camera at the origin looking along +Y, one far behind it.
struct Field {
  NodePath render{"render"};
  NodePath cam = make_camera(render, "cam");
  NodePath rocks = render.attach_new_node(std::make_unique<InstancedNode>(), "rocks");
  NodePath rock = make_box("rock", 0.5f);
  Field() {
    rock.reparent_to(rocks);
    rocks.set_pos(0, 10, 0);
    instanced().set_instances({{{-2, 0, 0}, glm::quat(1, 0, 0, 0), 1.0f},
                               {{0, 0, 0}, glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1)), 2.0f},
                               {{2, 0, 0}, glm::quat(1, 0, 0, 0), 1.0f},
                               {{0, -30, 0}, glm::quat(1, 0, 0, 0), 1.0f}});
  }
  InstancedNode& instanced() { return *rocks.node()->payload_as<InstancedNode>(); }
};

TEST(Instancing, instances_are_culled_one_by_one_and_drawn_once_each_without_the_flag) {
  Field f;
  const CullResult r = cull_camera(f.cam, 1.0f);
  ASSERT_EQ(r.items.size(), 3u);  // the one behind the camera is culled
  for (const DrawItem& item : r.items) EXPECT_EQ(item.instances, nullptr);
  EXPECT_EQ(glm::vec3(r.items[0].model[3]), glm::vec3(-2, 10, 0));
  EXPECT_EQ(glm::vec3(r.items[2].model[3]), glm::vec3(2, 10, 0));
  // The middle one turned and scaled: its +X axis points along +Y, two long.
  const glm::vec3 x_axis(r.items[1].model[0]);
  EXPECT_NEAR(x_axis.y, 2.0f, 1e-5f);
  EXPECT_NEAR(x_axis.x, 0.0f, 1e-5f);
}

TEST(Instancing, the_flag_draws_one_item_per_geom_with_the_visible_instances) {
  Field f;
  f.rocks.set_shader_flag(ShaderAttrib::F_hardware_instancing, true);
  const CullResult r = cull_camera(f.cam, 1.0f);
  ASSERT_EQ(r.items.size(), 1u);
  ASSERT_NE(r.items[0].instances, nullptr);
  ASSERT_EQ(r.items[0].instances->size(), 3u);
  EXPECT_EQ(glm::vec3((*r.items[0].instances)[0][3]), glm::vec3(-2, 0, 0));
  // The geom's own transform; the instance goes between it and the vertex.
  EXPECT_EQ(glm::vec3(r.items[0].model[3]), glm::vec3(0, 10, 0));

  f.instanced().clear_instances();
  EXPECT_TRUE(cull_camera(f.cam, 1.0f).items.empty());
}

TEST(Instancing, a_list_wholly_in_view_is_drawn_as_the_node_holds_it_and_a_culled_one_is_not) {
  Field f;
  f.rocks.set_shader_flag(ShaderAttrib::F_hardware_instancing, true);
  const uint64_t first = f.instanced().revision();
  // One rock behind the camera: the cull's own list of the three in view, with no revision.
  CullResult r = cull_camera(f.cam, 1.0f);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_NE(r.items[0].instances, &f.instanced().matrices());
  EXPECT_EQ(r.items[0].instances_revision, 0u);

  // All in view: the node's own matrices at its revision, in the node's order.
  auto list = f.instanced().instances();
  list.pop_back();
  f.instanced().set_instances(list);
  EXPECT_NE(f.instanced().revision(), first);
  r = cull_camera(f.cam, 1.0f);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].instances, &f.instanced().matrices());
  EXPECT_EQ(r.items[0].instances_revision, f.instanced().revision());
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ((*r.items[0].instances)[i], list[i].matrix());

  // Every change, on any node or copy, gives a revision never seen before.
  const uint64_t before_add = f.instanced().revision();
  f.instanced().add_instance(list[0]);
  const uint64_t after_add = f.instanced().revision();
  EXPECT_NE(after_add, before_add);
  EXPECT_EQ(f.instanced().matrices().size(), list.size() + 1);
  const auto copy = f.instanced().clone();
  const uint64_t copied = static_cast<const InstancedNode&>(*copy).revision();
  EXPECT_NE(copied, after_add);
  EXPECT_NE(copied, 0u);
  EXPECT_NE(InstancedNode().revision(), copied);
}

TEST(Instancing, subtree_bounds_cover_every_instance) {
  Field f;
  const auto b = f.render.node()->subtree_bounds();
  ASSERT_TRUE(b);
  // The rock behind the camera at y = -20 lies inside the bounds.
  EXPECT_GE(b->radius, glm::length(glm::vec3(0, -20, 0) - b->center));
}

TEST(Instancing, flatten_bakes_child_transforms_and_joins_equal_states) {
  NodePath proto("proto");
  NodePath a = make_box("a", 0.5f);
  a.reparent_to(proto);
  a.set_pos(3, 0, 0);
  NodePath group = proto.attach_new_node("group");
  group.set_scale(2);
  NodePath b = make_box("b", 0.5f);
  b.reparent_to(group);
  b.set_pos(0, 1, 0);
  NodePath lamp = proto.attach_new_node("lamp");
  lamp.set_tag("keep", "1");  // tagged: left as it is
  EXPECT_EQ(flatten_geoms(proto), 2);
  ASSERT_EQ(proto.get_num_children(), 2);
  const NodePath flat = proto.find("flattened");
  ASSERT_FALSE(flat.is_empty());
  EXPECT_FALSE(proto.find("lamp").is_empty());
  const auto* gn = flat.node()->payload_as<GeomNode>();
  ASSERT_EQ(gn->get_num_geoms(), 1);  // equal states joined
  const auto& data = *gn->get_geom(0)->vertex_data();
  glm::vec3 lo(1e9f), hi(-1e9f);
  for (size_t r = 0; r < data.num_rows(); ++r) {
    const glm::vec3 p(*data.get_value("vertex", r));
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
    const glm::vec3 n(*data.get_value("normal", r));
    EXPECT_NEAR(glm::length(n), 1.0f, 1e-5f);
  }
  // Box a at x 2.5..3.5; box b scaled by 2 around (0, 2, 0): x -1..1, y 1..3.
  EXPECT_NEAR(lo.x, -1.0f, 1e-5f);
  EXPECT_NEAR(hi.x, 3.5f, 1e-5f);
  EXPECT_NEAR(hi.y, 3.0f, 1e-5f);
}

}  // namespace
}  // namespace engine
