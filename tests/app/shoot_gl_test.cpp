// The photo tour through the real command line of an installed copy: its children are the
// copy's own game, started offscreen, and the save must come out of it as it went in.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/app/game_copies.h"
#include "util/fs.h"
#include "util/image.h"
#include "util/json.h"

namespace {
namespace fs = std::filesystem;
using gamecopy::quoted;

// Every file of a save but the tour's own log and the lock, with its bytes.
std::map<std::string, std::string> save_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name == "shoot_child.log" || name == "LOCK.json") continue;
    out[fs::relative(e.path(), dir).string()] = util::read_text(e.path());
  }
  return out;
}

// Processes whose program is `program`.
int running(const fs::path& program) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && exe == program) ++n;
  }
  return n;
}

// The command line of the copy's offline tool in `dir`, run from there, with the copy's user
// folder under `dir`.
std::string buildapi(const fs::path& dir, const std::string& args) {
  return "cd " + quoted(dir) + " && LOCALAPPDATA=" + quoted(dir / "appdata") + " SDL_VIDEODRIVER=offscreen " +
         quoted(dir / "program" / "qorvale-buildapi") + " " + args;
}

// Mean channel values of a band of rows.
std::array<double, 3> box(const util::Image& img, int x0, int y0, int x1, int y1);
std::array<double, 3> band(const util::Image& img, int y0, int y1) {
  return box(img, 0, y0, img.width(), y1);
}

// Mean channel values of a box [x0, x1) x [y0, y1).
std::array<double, 3> box(const util::Image& img, int x0, int y0, int x1, int y1) {
  std::array<double, 3> sum{0, 0, 0};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += img.at(x, y, c);
  for (double& s : sum) s /= double((y1 - y0) * (x1 - x0));
  return sum;
}

TEST(ShootCommand, two_boots_photograph_a_world_and_leave_its_save_byte_identical) {
  const fs::path dir = gamecopy::fresh_dir("shoot");
  const fs::path program = gamecopy::install_copy(dir / "program");
  ASSERT_FALSE(program.empty()) << "the install step failed";
  const fs::path user = dir / "appdata" / "Qorvale";
  // A small built world: a stone tower, applied (so its chunks are saved).
  std::ofstream(dir / "tower.json")
      << R"({"anchor": [0, 0, 150], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [4, 4, 14], "block": "stone"}]})";
  ASSERT_EQ(gamecopy::run(buildapi(dir, "--world tiny --seed 5 build tower.json >/dev/null 2>&1")), 0);
  ASSERT_FALSE(fs::is_empty(user / "saves" / "tiny" / "chunks"));
  const fs::path save = user / "saves" / "tiny";
  ASSERT_TRUE(fs::exists(save / "meta.json"));
  const auto before = save_files(save);

  std::ofstream(dir / "v.json") << R"({"vantages": [
      {"pos": [2, -30, 168], "look_at": [2, 2, 157], "hour": 10.5},
      {"pos": [2, -30, 168], "look_at": [2, 2, 157], "hour": 12.0, "name": "noon"}]})";
  const fs::path answer = dir / "answer.json";
  const int code = gamecopy::run(buildapi(
      dir, "--world tiny shoot v.json --size 320x180 --settle 1 > " + quoted(answer) + " 2>/dev/null"));
  const std::string text = gamecopy::read_or_empty(answer);
  ASSERT_EQ(code, 0) << text << gamecopy::read_or_empty(save / "shoot_child.log");
  const auto result = util::loads(text);
  EXPECT_EQ(result["status"], "ok");
  EXPECT_EQ(result["boots"], 2);
  ASSERT_EQ(result["shots"].size(), 2u);
  EXPECT_EQ(fs::path(result["shots"][0].get<std::string>()), user / "screenshots" / "tiny_00_h10.5.png");
  EXPECT_EQ(fs::path(result["shots"][1].get<std::string>()), user / "screenshots" / "tiny_noon_h12.0.png");
  for (const auto& shot : result["shots"]) {
    const util::Image img = util::png_load(shot.get<std::string>());
    ASSERT_EQ(img.width(), 320);
    ASSERT_EQ(img.height(), 180);
    // A bright day sky over the top rows (hazed far land and clouds stand in it, so it is not
    // read as pure blue), and the grey stone tower, darker, in the middle of the frame.
    const auto sky = band(img, 0, 20), tower = box(img, 150, 80, 170, 100);
    EXPECT_GT((sky[0] + sky[1] + sky[2]) / 3.0, 150.0) << shot;
    EXPECT_GT(sky[2], 110) << shot;
    EXPECT_LT(tower[2] - tower[0], 12) << shot;
    EXPECT_LT(tower[2], sky[2] - 20) << shot;
  }
  EXPECT_EQ(save_files(save), before) << "meta.json and the chunk files come out as they went in";
  EXPECT_FALSE(fs::exists(save / "LOCK.json"));
  const std::string log = gamecopy::read_or_empty(save / "shoot_child.log");
  EXPECT_NE(log.find("--- boot 2: hour 12.0, 1 vantage(s), port "), std::string::npos) << log;
  EXPECT_EQ(running(dir / "program" / "qorvale"), 0) << "a child outlived the tour";
  // Kept for a look when something failed.
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

// Mean absolute channel difference of two pictures of one size over the rows [y0, height).
double mean_difference(const util::Image& a, const util::Image& b, int y0) {
  double sum = 0.0;
  for (int y = y0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(double(a.at(x, y, c)) - double(b.at(x, y, c)));
  return sum / double((a.height() - y0) * a.width() * 3);
}

// Views of one hour inside two furnished rooms of one building and inside a bare shell of the
// same form: one boot, parked between the buildings and in none of them, so no room wakes
// from the player's eye. Each furnished room must come out furnished, unlike the bare one.
TEST(ShootCommand, views_of_one_hour_inside_several_rooms_show_each_room_furnished) {
  const fs::path dir = gamecopy::fresh_dir("shoot_rooms");
  const fs::path program = gamecopy::install_copy(dir / "program");
  ASSERT_FALSE(program.empty()) << "the install step failed";
  const fs::path user = dir / "appdata" / "Qorvale";
  // Two rooms side by side under a glass roof, each behind a closed door, and the same shell
  // 80 blocks east with nothing registered in it.
  const std::string shell = R"("ops": [
      {"op": "hollow", "pos": [0, 0, 0], "size": [22, 15, 7], "block": "stone"},
      {"op": "fill", "pos": [1, 1, 6], "size": [20, 13, 1], "block": "glass"},
      {"op": "fill", "pos": [10, 1, 1], "size": [2, 13, 5], "block": "stone"},
      {"op": "blocks", "blocks": [[0, 7, 1, "door_wood"], [0, 7, 2, "door_wood"],
                                  [21, 7, 1, "door_wood"], [21, 7, 2, "door_wood"]]}]})";
  std::ofstream(dir / "house.json") << R"({"anchor": [0, 0, 170], )" << shell;
  std::ofstream(dir / "bare.json") << R"({"anchor": [80, 0, 170], )" << shell;
  std::ofstream(dir / "rooms.json")
      << R"([{"building": "house", "bbox": [[0, 0, 170], [21, 14, 176]], "rooms": [
      {"room": "library", "anchor": [1, 1, 171], "box": [9, 13, 5], "doors": [[0, 7, 171]], "gate": "door"},
      {"room": "kitchen", "anchor": [12, 1, 171], "box": [9, 13, 5], "doors": [[21, 7, 171]], "gate": "door"}]}])";
  ASSERT_EQ(gamecopy::run(buildapi(dir, "--world rooms --seed 5 build house.json >/dev/null 2>&1")), 0);
  ASSERT_EQ(gamecopy::run(buildapi(dir, "--world rooms build bare.json >/dev/null 2>&1")), 0);
  ASSERT_EQ(gamecopy::run(buildapi(dir, "--world rooms furnish-install --plan rooms.json >/dev/null 2>&1")),
            0);

  // From the south-west corner of each room toward the north-east one.
  std::ofstream(dir / "v.json") << R"({"hour": 12.0, "vantages": [
      {"name": "library", "pos": [2, 2, 174], "look_at": [7, 11, 172]},
      {"name": "kitchen", "pos": [13, 2, 174], "look_at": [18, 11, 172]},
      {"name": "bare room", "pos": [82, 2, 174], "look_at": [87, 11, 172]}]})";
  const fs::path answer = dir / "answer.json";
  const int code = gamecopy::run(buildapi(
      dir, "--world rooms shoot v.json --size 320x180 --settle 1 > " + quoted(answer) + " 2>/dev/null"));
  const fs::path save = user / "saves" / "rooms";
  const std::string text = gamecopy::read_or_empty(answer);
  ASSERT_EQ(code, 0) << text << gamecopy::read_or_empty(save / "shoot_child.log");
  const auto result = util::loads(text);
  EXPECT_EQ(result["boots"], 1);
  ASSERT_EQ(result["shots"].size(), 3u);
  EXPECT_EQ(fs::path(result["shots"][2].get<std::string>()),
            user / "screenshots" / "rooms_bare room_h12.0.png");
  const util::Image library = util::png_load(result["shots"][0].get<std::string>());
  const util::Image kitchen = util::png_load(result["shots"][1].get<std::string>());
  const util::Image bare = util::png_load(result["shots"][2].get<std::string>());
  // The lower two thirds hold the furniture; a room photographed bare matches the bare shell
  // to within a level (its door aside), a furnished one differs by 8 to 10.
  EXPECT_GT(mean_difference(library, bare, 60), 4.0);
  EXPECT_GT(mean_difference(kitchen, bare, 60), 4.0);
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
