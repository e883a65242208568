// Reading a model ahead of its load, on another thread: the load builds what was read, reads for
// itself a file whose read is under way, and still reports a bad file or notices a changed one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "engine/model/gltf_fixture.h"
#include "engine/model/model.h"
#include "engine/model/model_folder.h"
#include "tests/support/console_capture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

class ModelAhead : public test::ModelFolderTest {
 protected:
  // The bar with its marker at (x, 2, 3): the same number of bytes for any one-digit x.
  fs::path write_bar(const std::string& name, int marker_x) {
    auto g = test::two_bone_bar();
    g.doc["nodes"][4]["translation"] = {marker_x, 2, 3};
    const fs::path path = dir / name;
    g.write_glb(path);
    return path;
  }

  static void ahead_on_a_worker(const std::vector<fs::path>& paths) {
    std::thread worker([&paths] {
      for (const fs::path& p : paths) read_model_ahead(p);
    });
    worker.join();
  }
};

TEST_F(ModelAhead, a_load_builds_what_was_read_ahead_and_a_changed_file_afresh) {
  const fs::path bar = write_bar("bar.glb", 1);
  const fs::path other = write_bar("other.glb", 4);
  ahead_on_a_worker({bar, other});

  // The file now holds a marker at 7 with the same size and time: a load that builds from the
  // read ahead still sees 1, one that read the file again would see 7.
  const auto when = fs::last_write_time(bar);
  write_bar("bar.glb", 7);
  fs::last_write_time(bar, when);
  testsupport::ConsoleCapture console;
  const NodePath model = load_model(bar);
  ASSERT_FALSE(model.is_empty());
  EXPECT_EQ(model.find("**/Marker").get_pos(), glm::vec3(1, -3, 2));
  EXPECT_FALSE(model.find("**/Bar").is_empty());
  EXPECT_EQ(console.text(), "");

  // Reading ahead again is nothing for a file already loaded; a second load is the cached copy.
  ahead_on_a_worker({bar});
  EXPECT_EQ(load_model(bar).find("**/Marker").get_pos(), glm::vec3(1, -3, 2));

  // A file written again since its read ahead (a new time) is read by the load.
  write_bar("other.glb", 5);
  fs::last_write_time(other, fs::last_write_time(other) + std::chrono::seconds(2));
  EXPECT_EQ(load_model(other).find("**/Marker").get_pos(), glm::vec3(5, -3, 2));
}

TEST_F(ModelAhead, once_the_most_wait_the_first_asked_are_kept) {
  std::vector<fs::path> files;
  for (size_t i = 0; i <= MODEL_READS_AHEAD; ++i)
    files.push_back(write_bar("bar" + std::to_string(i) + ".glb", 1));
  ahead_on_a_worker(files);
  // Both files change under the same size and time: the first asked was read ahead, the one
  // past the limit is read by its load.
  for (const fs::path& p : {files.front(), files.back()}) {
    const auto when = fs::last_write_time(p);
    write_bar(p.filename().string(), 7);
    fs::last_write_time(p, when);
  }
  EXPECT_EQ(load_model(files.front()).find("**/Marker").get_pos(), glm::vec3(1, -3, 2));
  EXPECT_EQ(load_model(files.back()).find("**/Marker").get_pos(), glm::vec3(7, -3, 2));
}

TEST_F(ModelAhead, a_bad_file_read_ahead_is_reported_by_its_load_as_without) {
  const fs::path bad = dir / "bad.glb";
  std::ofstream(bad, std::ios::binary) << "glTF not really";
  std::string plain_why;
  ASSERT_TRUE(load_model(bad, {}, &plain_why).is_empty());
  ASSERT_FALSE(plain_why.empty());

  clear_model_cache();
  ahead_on_a_worker({bad, dir / "missing.glb", dir / "notes.txt"});
  std::string why;
  EXPECT_TRUE(load_model(bad, {}, &why).is_empty());
  EXPECT_EQ(why, plain_why);
  std::string missing;
  EXPECT_TRUE(load_model(dir / "missing.glb", {}, &missing).is_empty());
  EXPECT_FALSE(missing.empty());
}

TEST_F(ModelAhead, loads_on_the_main_thread_while_a_worker_reads_ahead_agree) {
  std::vector<fs::path> files;
  for (int i = 0; i < 24; ++i) files.push_back(write_bar("bar" + std::to_string(i) + ".glb", i % 10));
  std::thread worker([&files] {
    for (const fs::path& p : files) read_model_ahead(p);
  });
  // Loads race the worker: each takes a finished read or reads the file itself.
  for (int i = static_cast<int>(files.size()) - 1; i >= 0; --i) {
    const NodePath m = load_model(files[i]);
    ASSERT_FALSE(m.is_empty()) << i;
    EXPECT_EQ(m.find("**/Marker").get_pos(), glm::vec3(float(i % 10), -3, 2)) << i;
  }
  worker.join();
  for (int i = 0; i < static_cast<int>(files.size()); ++i)
    EXPECT_EQ(load_model(files[i]).find("**/Marker").get_pos(), glm::vec3(float(i % 10), -3, 2)) << i;
}

}  // namespace
}  // namespace engine
