#include "engine/scene/transform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/scene/node_path.h"

namespace engine {
namespace {

void expect_near(const glm::vec3& got, const glm::vec3& want, float eps = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

TEST(Transform, hpr_rule_maps_axes_as_the_coordinate_rule_says) {
  struct Case {
    glm::vec3 hpr;
    glm::vec3 in;
    glm::vec3 out;
  };
  const Case cases[] = {
      {{90, 0, 0}, {0, 1, 0}, {-1, 0, 0}},  // heading 90 looks along -X
      {{0, 90, 0}, {0, 1, 0}, {0, 0, 1}},   // pitch 90 looks up
      {{0, 0, 90}, {1, 0, 0}, {0, 0, -1}},  // roll about +Y
      {{-90, 0, 0}, {0, 1, 0}, {1, 0, 0}},
      // roll first, then pitch, then heading: +X rolled to -Z, pitched (about X) stays -Z,
      // headed stays -Z
      {{90, 0, 90}, {1, 0, 0}, {0, 0, -1}},
      // pitch first, then heading: +Y -> +Z; heading leaves +Z alone
      {{90, 90, 0}, {0, 1, 0}, {0, 0, 1}},
      // +Z pitched 90 goes to -Y; heading 90 then maps -Y to +X
      {{90, 90, 0}, {0, 0, 1}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hpr " << c.hpr.x << "," << c.hpr.y << "," << c.hpr.z);
    expect_near(quat_from_hpr(c.hpr) * c.in, c.out);
    expect_near(rotation_from_hpr(c.hpr) * c.in, c.out);
  }
}

TEST(Transform, forward_and_heading_toward_agree) {
  expect_near(forward_from_hpr(0, 0), {0, 1, 0});
  expect_near(forward_from_hpr(90, 0), {-1, 0, 0});
  expect_near(forward_from_hpr(30, 20), quat_from_hpr({30, 20, 0}) * glm::vec3(0, 1, 0));
  EXPECT_NEAR(heading_toward(-1, 0), 90.0f, 1e-5f);
  EXPECT_NEAR(heading_toward(1, 0), -90.0f, 1e-5f);
  EXPECT_NEAR(std::abs(heading_toward(0, -1)), 180.0f, 1e-5f);
  const float h = heading_toward(3, 4);
  expect_near(forward_from_hpr(h, 0), glm::normalize(glm::vec3(3, 4, 0)));
}

TEST(Transform, hpr_survives_a_round_trip_through_the_quaternion) {
  const glm::vec3 cases[] = {{10, 20, 30}, {-170, 45, -60}, {90, -80, 5}, {0, 0, 0}, {135, 0, 179}};
  for (const glm::vec3& hpr : cases) {
    SCOPED_TRACE(testing::Message() << hpr.x << "," << hpr.y << "," << hpr.z);
    expect_near(hpr_from_quat(quat_from_hpr(hpr)), hpr, 1e-3f);
  }
  // Straight up: the direction is what matters, heading and roll share an axis.
  const glm::quat up = quat_from_hpr({40, 90, 0});
  expect_near(quat_from_hpr(hpr_from_quat(up)) * glm::vec3(1, 0, 0), up * glm::vec3(1, 0, 0), 1e-3f);
}

TEST(Transform, matrix_scales_then_rotates_then_translates_and_splits_back) {
  Transform t;
  t.pos = {1, 2, 3};
  t.quat = quat_from_hpr({90, 0, 0});
  t.scale = {2, 3, 4};
  const glm::vec3 p = glm::vec3(t.matrix() * glm::vec4(0, 1, 0, 1));
  expect_near(p, {1 - 3, 2, 3});
  const Transform back = Transform::from_matrix(t.matrix());
  expect_near(back.pos, t.pos);
  expect_near(back.scale, t.scale);
  expect_near(back.quat * glm::vec3(0, 1, 0), {-1, 0, 0});
}

TEST(Transform, relative_placement_and_look_at) {
  NodePath root("root");
  NodePath a = root.attach_new_node("a");
  NodePath b = root.attach_new_node("b");
  a.set_pos(10, 0, 0);
  a.set_hpr(90, 0, 0);
  b.set_pos(a, {0, 2, 0});  // two units ahead of a, which looks along -X
  expect_near(b.get_pos(), {8, 0, 0});
  expect_near(b.get_pos(a), {0, 2, 0});
  b.set_hpr(a, {0, 0, 0});
  expect_near(b.get_hpr(), {90, 0, 0}, 1e-4f);

  NodePath c = root.attach_new_node("c");
  c.set_pos(1, 1, 0);
  c.look_at({1, 5, 4});
  expect_near(c.get_hpr(), {0, 45, 0}, 1e-4f);
  c.look_at({-3, 1, 0});
  EXPECT_NEAR(c.get_hpr().x, 90.0f, 1e-4f);

  NodePath child = a.attach_new_node("child");
  child.set_pos(0, 1, 0);
  expect_near(glm::vec3(child.get_net_transform()[3]), {9, 0, 0});
  child.wrt_reparent_to(b);
  expect_near(glm::vec3(child.get_net_transform()[3]), {9, 0, 0});
}

}  // namespace
}  // namespace engine
