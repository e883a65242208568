/*
 * Checks the audit that compares each character's joint count with the pipeline's skinning
 * palette. One character is loaded from a model file and others are built without geometry, all
 * under the scene's render node, where the audit finds them. The audit both returns its findings
 * and prints a warning for rigs that are too big, so the console is captured around the call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/model/character.h"
#include "engine/model/gltf_fixture.h"
#include "engine/model/model.h"
#include "render/pipeline.h"
#include "tests/render/pipeline_fixture.h"
#include "tests/support/console_capture.h"

namespace qorlume {
namespace {

using testing_support::PipelineGl;

// A rig of `joints` joints in a chain, with no geometry.
engine::NodePath rig(const engine::NodePath& parent, const std::string& name, int joints) {
  auto bundle = std::make_shared<engine::PartBundle>();
  // Joint 0 gets parent -1 and becomes the root; each later joint hangs from the one before it.
  for (int j = 0; j < joints; ++j)
    bundle->joints.push_back({"j" + std::to_string(j), j - 1, glm::mat4(1.0f), {}});
  return parent.attach_new_node(
      std::make_unique<engine::Character>(bundle, std::vector<std::shared_ptr<const engine::AnimClip>>{}),
      name);
}

TEST_F(PipelineGl, the_skinning_audit_counts_every_character_in_the_scene) {
  // A folder of this process's own: parallel test runs must not delete each other's model.
  const auto dir =
      std::filesystem::temp_directory_path() / ("qorlume_skin_audit_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  engine::test::two_bone_bar().write_glb(dir / "bar.glb");
  PipelineSettings s;
  // A palette of 4 lies between the two rigs: the bar's 2 joints fit and the 5 of "big" do not.
  s.max_skinning_bones = 4;
  Pipeline& p = make(s);
  engine::NodePath bar = engine::load_model(dir / "bar.glb");
  ASSERT_FALSE(bar.is_empty());
  bar.reparent_to(scene->render);
  const engine::NodePath big = rig(scene->render, "big", 5);

  testsupport::ConsoleCapture console;
  const auto audit = p.audit_skinning_budget();
  const std::string printed = console.text();
  // Asserted, not expected, because the entries are indexed right below.
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0].name, "BarRig");
  EXPECT_EQ(audit[0].joints, 2);
  EXPECT_TRUE(audit[0].fits);
  EXPECT_EQ(audit[1].name, "big");
  EXPECT_EQ(audit[1].joints, 5);
  EXPECT_FALSE(audit[1].fits);
  EXPECT_NE(printed.find("Character \"big\" has 5 joints > palette 4"), std::string::npos) << printed;
  // A rig that fits is returned in the audit but not mentioned on the console.
  EXPECT_EQ(printed.find("BarRig"), std::string::npos);

  // Auto sizing follows the largest rig.
  rig(scene->render, "huge", 129);
  p.set_max_skinning_bones(std::string("auto"));
  // The palette is rounded up rather than set to the exact joint count: 129 joints give 160, the
  // next multiple of 32.
  EXPECT_EQ(std::get<int>(p.settings().max_skinning_bones), 160);
  engine::clear_model_cache();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qorlume
