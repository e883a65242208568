/*
 * Exercises rigid node animation from parsing to playback: clips are read out of glTF JSON, loaded
 * from .gltf and .glb files, or built in code, and then played onto a small node tree. Clip data
 * is sampled through its channels, and a RigidClipPlayer bound to a clip and a model writes the
 * sampled pose to the nodes, where the tests read it back. Loaded files are shared through a cache
 * that notices a changed modification time, so tests that write files do so in a directory of
 * their own.
 */
#include "render/rigid_clips.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <glm/gtc/quaternion.hpp>
#include <nlohmann/json.hpp>

#include "engine/model/model.h"
#include "engine/scene/transform.h"
#include "tests/render/model_fixtures.h"
#include "util/base64.h"
#include "util/fs.h"

namespace qorlume {
namespace {

namespace fs = std::filesystem;
using engine::NodePath;
using testing_support::door;

// Access through at() makes a sample with fewer than three components throw and fail the test
// instead of reading past its end.
glm::vec3 vec3(const std::vector<float>& v) { return {v.at(0), v.at(1), v.at(2)}; }

// Compares axis by axis, so a failure shows which component is off. The reported position is
// inside this helper, not at the calling test.
void expect_near(const glm::vec3& a, const glm::vec3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// Gives each test a scratch directory that exists before the body runs and is deleted with its
// contents afterwards, even when an assertion ends the body early.
class RigidClips_ : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and process id keep the path unique, so tests running in parallel cannot
    // overwrite or delete each other's files.
    dir = fs::temp_directory_path() /
          ("qor_rigid_clips_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
           "_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(RigidClips_, animations_of_joints_and_weights_give_no_clip) {
  auto bar = engine::test::two_bone_bar();  // "Bend" moves a joint and weights, "Stand" a joint
  // The fixture's document is dumped to text and parsed again to turn it into util::Json. The
  // binary buffer travels inside it as a base64 data URI, so no file is needed.
  util::Json doc = util::Json::parse(
      bar.finished("data:application/octet-stream;base64," + util::base64_encode(bar.bin)).dump());
  EXPECT_TRUE(parse_rigid_clips(doc).empty());

  auto d = door();
  // An animation without a name is keyed by its index, which makes this first one "anim0".
  d.doc["animations"][0].erase("name");
  util::Json with_door = util::Json::parse(
      d.finished("data:application/octet-stream;base64," + util::base64_encode(d.bin)).dump());
  const RigidClips clips = parse_rigid_clips(with_door);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips.begin()->first, "anim0");
  EXPECT_EQ(clips.begin()->second.target_names(), std::vector<std::string>{"Leaf"});
  EXPECT_FLOAT_EQ(clips.begin()->second.duration(), 1.0f);
}

TEST_F(RigidClips_, channels_hold_both_ends_and_sample_between_keys) {
  struct Case {
    const char* interpolation;
    std::vector<std::vector<float>> values;
    float t;
    glm::vec3 expected;
  };
  const std::vector<std::vector<float>> linear = {{0, 0, 0}, {2, 0, 0}};
  // Cubic keys are (in-tangent, value, out-tangent); zero tangents meet half-way at u = 0.5.
  const std::vector<std::vector<float>> cubic = {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 2, 0, 0, 0, 0, 0}};
  // The keys stand at times 1 and 2, so 0.0, 3.0 and 5.0 lie outside and hold the nearest end. At
  // 1.5 the fraction is 0.5, and linear gives 0 + 0.5 * 2 = 1. STEP keeps the earlier key at 1.9
  // and switches exactly at 2.0.
  const Case cases[] = {
      {"LINEAR", linear, 0.0f, {0, 0, 0}},     {"LINEAR", linear, 3.0f, {2, 0, 0}},
      {"LINEAR", linear, 1.5f, {1, 0, 0}},     {"STEP", linear, 1.9f, {0, 0, 0}},
      {"STEP", linear, 2.0f, {2, 0, 0}},       {"CUBICSPLINE", cubic, 1.5f, {1, 0, 0}},
      {"CUBICSPLINE", cubic, 5.0f, {2, 0, 0}},
  };
  for (const Case& c : cases) {
    const RigidChannel ch("translation", {1.0f, 2.0f}, c.values, c.interpolation);
    const auto v = ch.value_at(c.t);
    ASSERT_TRUE(v) << c.interpolation;
    expect_near(vec3(*v), c.expected);
  }
  // A channel without keys is legal: it yields no value and ends at 0. A key time with no value to
  // match is refused on construction.
  EXPECT_FALSE(RigidChannel("translation", {}, {}).value_at(0.0f));
  EXPECT_FLOAT_EQ(RigidChannel("translation", {}, {}).end_time(), 0.0f);
  EXPECT_THROW(RigidChannel("translation", {0.0f}, {}), std::invalid_argument);
}

TEST_F(RigidClips_, rotation_takes_the_short_way_round) {
  const glm::quat far = engine::quat_from_hpr({350.0f, 0.0f, 0.0f});  // dot with identity < 0
  // Quaternions are stored w first here, the order in which glm::quat is rebuilt below.
  const RigidChannel ch("rotation", {0.0f, 1.0f}, {{1, 0, 0, 0}, {far.w, far.x, far.y, far.z}});
  const auto v = ch.value_at(0.5f);
  ASSERT_TRUE(v);
  const glm::vec3 hpr = engine::hpr_from_quat(glm::quat((*v)[0], (*v)[1], (*v)[2], (*v)[3]));
  // A heading of 350 degrees is the same as -10, so half the short way is -5. Interpolating
  // without flipping the sign of one quaternion would go the long way and give 175.
  EXPECT_NEAR(hpr.x, -5.0f, 1e-3f);
}

TEST_F(RigidClips_, relative_clip_composes_on_the_rest_pose_and_resets) {
  NodePath model("model");
  NodePath lid = model.attach_new_node("lid");
  lid.set_pos(5, 0, 0);
  // The clip is 2 long, yet seek(1.0) below gives the whole lift and seek(0.5) half of it: seek
  // takes a fraction of the clip, not a time. The offset is added to the rest position, 5 on X.
  RigidClip clip = RigidClip::from_delta("Lift", "lid", 2.0f, {.pos = glm::vec3(0, 0, 1)});
  EXPECT_TRUE(clip.relative());
  RigidClipPlayer player(clip, model);
  player.seek(1.0f);
  expect_near(lid.get_pos(), {5, 0, 1});
  player.seek(0.5f);
  expect_near(lid.get_pos(), {5, 0, 0.5f});
  player.seek(7.0f);  // clamped to the end
  expect_near(lid.get_pos(), {5, 0, 1});
  player.reset();
  expect_near(lid.get_pos(), {5, 0, 0});

  // A clip made from a name alone is absolute, and adding an offset to it throws.
  RigidClip absolute("Plain");
  EXPECT_THROW(absolute.add_delta("lid", 1.0f, {.pos = glm::vec3(1.0f)}), std::invalid_argument);
}

TEST_F(RigidClips_, relative_rotation_turns_in_the_nodes_own_frame) {
  // Pitched up 90 degrees the node's own up axis is world -Y: a heading delta about it turns
  // its forward (world +Z at rest) toward -X, not about the world's Z.
  NodePath model("model");
  NodePath flap = model.attach_new_node("flap");
  flap.set_hpr(0, 90, 0);
  RigidClipPlayer player(RigidClip::from_delta("Turn", "flap", 1.0f, {.hpr = glm::vec3(90, 0, 0)}), model);
  player.seek(1.0f);
  expect_near(flap.get_quat() * glm::vec3(0, 1, 0), {-1, 0, 0});
  // The node goes back to its pitched rest pose before the second player is built, so Spin does
  // not start from the end of Turn.
  player.reset();
  const glm::quat q(0.0f, 0.0f, 0.0f, 1.0f);  // half a turn about Z, given as a quaternion
  RigidClipPlayer spin(RigidClip::from_delta("Spin", "flap", 1.0f, {.hpr = glm::vec3(10, 0, 0), .quat = q}),
                       model);
  spin.seek(1.0f);
  // The quaternion wins over the angles: half a turn about the own up axis faces world -Z.
  expect_near(flap.get_quat() * glm::vec3(0, 1, 0), {0, 0, -1});
}

TEST_F(RigidClips_, duplicate_names_animate_the_first_node_and_are_listed_once) {
  NodePath model("model");
  NodePath a = model.attach_new_node("arm");
  // This Leaf lies deeper than the two attached straight to the model, yet it is the one expected
  // to move: the search goes depth first, not level by level.
  NodePath first = a.attach_new_node("Leaf");
  NodePath second = model.attach_new_node("Leaf");
  model.attach_new_node("Leaf");
  RigidClip clip("Swing");
  // No node is called Ghost. The player reports such a target as missing and still plays the other
  // channels.
  clip.add_channel("Ghost", "translation", {0.0f}, {{1, 1, 1}});
  clip.add_channel("Leaf", "translation", {0.0f, 1.0f}, {{0, 0, 0}, {0, 0, 3}});
  clip.add_channel("Leaf", "weights", {0.0f}, {{1}});  // kept, never applied
  RigidClipPlayer player(clip, model);
  EXPECT_EQ(player.missing(), std::vector<std::string>{"Ghost"});
  EXPECT_EQ(player.duplicates(), std::vector<std::string>{"Leaf"});
  EXPECT_EQ(player.targets().at("Leaf"), first);
  player.apply(1.0f);
  expect_near(first.get_pos(), {0, 0, 3});
  expect_near(second.get_pos(), {0, 0, 0});
}

TEST_F(RigidClips_, files_are_cached_until_touched_and_glb_chunks_are_walked) {
  const fs::path gltf = dir / "door.gltf";
  door().write_gltf(gltf, "door.bin");
  const auto first = load_rigid_clips(gltf);
  // Comparing the returned pointers, not the contents, shows that the second call did not parse
  // the file again.
  EXPECT_EQ(load_rigid_clips(gltf), first);  // the same map object
  ASSERT_TRUE(first->contains("Open"));

  auto renamed = door();
  renamed.doc["animations"][0]["name"] = "Swing";
  renamed.write_gltf(gltf, "door.bin");
  // The time is pushed forward by hand because the rewrite may fall within the file system's time
  // resolution, and the cache would then keep the old clips.
  fs::last_write_time(gltf, fs::last_write_time(gltf) + std::chrono::seconds(2));
  const auto second = load_rigid_clips(gltf);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->contains("Swing"));

  // A GLB whose last chunk claims more bytes than the file holds: the walk ends before it.
  std::vector<uint8_t> glb = door().glb();
  // The chunk length is little-endian, so these bytes claim 65535 bytes of payload, while the file
  // ends right after the chunk type.
  glb.insert(glb.end(), {0xff, 0xff, 0, 0, 'X', 'T', 'R', 'A'});
  std::ofstream(dir / "door.glb", std::ios::binary)
      .write(reinterpret_cast<const char*>(glb.data()), static_cast<std::streamsize>(glb.size()));
  const auto from_glb = load_rigid_clips(dir / "door.glb");
  ASSERT_TRUE(from_glb->contains("Open"));
  const auto key1 = from_glb->at("Open").channel("Leaf", "rotation")->value_at(1.0f);
  ASSERT_TRUE(key1);
  EXPECT_NEAR(engine::hpr_from_quat(glm::quat((*key1)[0], (*key1)[1], (*key1)[2], (*key1)[3])).x, 110.0f,
              1e-3f);

  // Only the GLB header: the magic, version 2 and a total length of 12, which leaves no room for a
  // chunk.
  const std::vector<uint8_t> header = {'g', 'l', 'T', 'F', 2, 0, 0, 0, 12, 0, 0, 0};
  std::ofstream(dir / "empty.glb", std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 12);
  // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too.
  try {
    load_rigid_clips(dir / "empty.glb");
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "load_rigid_clips: no JSON chunk in " + util::path_text(dir / "empty.glb"));
  }
  try {
    load_rigid_clips(dir / "missing.glb");
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    // Only the start is compared; what follows the path is the reason for the failed read, which
    // may differ between systems.
    EXPECT_TRUE(std::string(e.what()).starts_with("load_rigid_clips: cannot read " +
                                                  util::path_text(dir / "missing.glb") + ": "))
        << e.what();
  }
}

TEST_F(RigidClips_, model_clips_come_from_the_model_root_and_key_zero_is_the_rest_pose) {
  door().write_glb(dir / "door.glb");
  const NodePath model = engine::load_model(dir / "door.glb");
  ASSERT_FALSE(model.is_empty());
  NodePath holder("holder");
  model.reparent_to(holder);
  const NodePath leaf = model.find("**/Leaf");
  ASSERT_FALSE(leaf.is_empty());
  // Found from the model itself, from a node below it and from a parent above it.
  for (const NodePath& from : {model, leaf, holder}) {
    const auto clips = get_model_clips(from);
    ASSERT_TRUE(clips->contains("Open")) << from.get_name();
  }
  const auto clips = get_model_clips(leaf);
  // This refers into the loaded map, so clips has to stay in scope while it is used.
  const RigidClip& open = clips->at("Open");
  const engine::Transform rest = leaf.get_transform();
  RigidClipPlayer player(open, model);
  player.seek(0.0f);
  expect_near(leaf.get_pos(), rest.pos);
  // A quaternion and its negative are the same rotation, hence the absolute value of the dot
  // product.
  EXPECT_NEAR(std::abs(glm::dot(leaf.get_quat(), rest.quat)), 1.0f, 1e-5f);
  player.seek(0.5f);
  // The door's last key has a heading of 110 degrees, so 65 at half-way means a start at 20 and a
  // swing of 90.
  EXPECT_NEAR(leaf.get_hpr().x, 65.0f, 1e-3f);

  try {
    get_model_clips(NodePath("bare"));
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "get_model_clips: no ModelRoot with a recorded source path under/above bare; pass path= explicitly");
  }
  // With an explicit path, the same bare node is accepted, since no ModelRoot has to be found.
  EXPECT_TRUE(get_model_clips(NodePath("bare"), dir / "door.glb")->contains("Open"));
}

}  // namespace
}  // namespace qorlume
