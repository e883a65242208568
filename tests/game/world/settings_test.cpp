/*
 * Exercises loading and saving of the game settings against real files in a temporary folder.
 * Loading fills the process-wide SETTINGS, MSAA and VSYNC, and the save functions turn SETTINGS
 * back into text, so the tests talk to the code through those globals as much as through calls.
 * Because that state outlives a test, the fixture resets it before and after, and loops reset it
 * again between inputs. The last two tests drive SettingsWriter, where save() hands over a
 * snapshot and flush() waits for the result.
 */
#include "game/world/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "game/world/config.h"
#include "tests/support/console_capture.h"
#include "util/fs.h"
#include "util/json.h"

namespace {
namespace fs = std::filesystem;
using qorvale::MSAA;
using qorvale::SETTINGS;
using qorvale::VSYNC;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("qorvale_settings_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = dir_ / "settings.json";
    reset();
    ::unsetenv("QORVALE_TRAFFIC");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ::unsetenv("QORVALE_TRAFFIC");
    reset();
  }
  // Must put back each global a load can change; otherwise a value from one input would pass for
  // the default of the next.
  static void reset() {
    SETTINGS = nlohmann::ordered_json::object();
    MSAA = 4;
    VSYNC = true;
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // caller loads it.
  void write(const std::string& text) { std::ofstream(file_) << text; }
  fs::path dir_, file_;
};

TEST_F(Settings, bad_files_leave_defaults) {
  // In order: valid JSON that is not an object (twice), an object cut short, bytes that are not
  // UTF-8, and an empty file.
  for (const char* text : {"[1, 2]", "42", "{\"msaa\": 0", "\xff\xfe{}", ""}) {
    reset();
    write(text);
    qorvale::load_settings_from(file_, true);
    EXPECT_TRUE(SETTINGS.empty()) << text;
    EXPECT_EQ(MSAA, 4) << text;
    EXPECT_TRUE(VSYNC) << text;
  }
  reset();
  qorvale::load_settings_from(dir_ / "missing.json", true);
  EXPECT_TRUE(SETTINGS.empty());
}

// The boot values are read as the overlay's rows read them, by value, so that a row's
// "(next launch)" is what the next launch does.
TEST_F(Settings, boot_values_are_read_by_value_as_their_rows_show_them) {
  write(R"({"msaa": 0, "vsync": false, "bloom": true})");
  qorvale::load_settings_from(file_, true);
  EXPECT_EQ(MSAA, 0);
  EXPECT_FALSE(VSYNC);
  // The bloom key has no global here, yet it stays in SETTINGS beside the two boot values.
  EXPECT_EQ(SETTINGS.size(), 3u);

  struct Case {
    const char* text;
    long long msaa;
    bool vsync;
  };
  // Numbers and booleans are interchangeable when the value fits exactly: 2.0 gives 2 and false
  // gives 0. A string, a fraction or 1e300 leaves msaa at 4. For vsync just 0 and 1 count, so 2
  // leaves the default true.
  const Case cases[] = {
      {R"({"msaa": 2.0, "vsync": 0})", 2, false},   {R"({"msaa": false, "vsync": 1.0})", 0, true},
      {R"({"msaa": 16, "vsync": 0.0})", 16, false}, {R"({"msaa": "8", "vsync": 2})", 4, true},
      {R"({"msaa": 2.5, "vsync": "no"})", 4, true}, {R"({"msaa": 1e300, "vsync": null})", 4, true},
  };
  for (const Case& c : cases) {
    reset();
    write(c.text);
    qorvale::load_settings_from(file_, true);
    EXPECT_EQ(MSAA, c.msaa) << c.text;
    EXPECT_EQ(VSYNC, c.vsync) << c.text;
  }
  reset();
  write(R"({"msaa": 16})");
  qorvale::load_settings_from(file_, false);  // a --selftest or --offscreen run never reads it
  EXPECT_EQ(MSAA, 4);
}

TEST_F(Settings, traffic_override_from_environment) {
  ::setenv("QORVALE_TRAFFIC", "12", 1);
  // No file exists yet and reading is switched off, so the 12 can come from the environment alone.
  qorvale::load_settings_from(file_, false);
  EXPECT_EQ(SETTINGS["traffic"], 12);
  for (const char* bad : {"many", "1.5", "", "12x"}) {
    reset();
    ::setenv("QORVALE_TRAFFIC", bad, 1);
    // The file supplies 3, which shows that a rejected override falls back to the stored value and
    // does not erase it.
    write(R"({"traffic": 3})");
    qorvale::load_settings_from(file_, true);
    EXPECT_EQ(SETTINGS["traffic"], 3) << bad;
  }
}

TEST_F(Settings, save_writes_sorted_indented_ascii_and_reloads) {
  // Keys go in unsorted, and ordered_json keeps insertion order, so the sorted output below has to
  // come from the save.
  SETTINGS["vsync"] = false;
  SETTINGS["bloom"] = true;
  SETTINGS["minimap"] = {{"size", 2}, {"layers", {"roads"}}};
  SETTINGS["name"] = "Zoë";
  const fs::path nested = dir_ / "deep" / "settings.json";
  // The folder "deep" does not exist yet; the save creates it.
  ASSERT_TRUE(qorvale::save_settings_to(nested));
  EXPECT_EQ(util::read_text(nested),
            "{\n \"bloom\": true,\n \"minimap\": {\n  \"layers\": [\n   \"roads\"\n  ],\n  \"size\": 2\n },\n"
            " \"name\": \"Zo\\u00eb\",\n \"vsync\": false\n}");
  reset();
  qorvale::load_settings_from(nested, true);
  EXPECT_FALSE(VSYNC);
  EXPECT_EQ(SETTINGS["name"], "Zoë");
}

TEST_F(Settings, failed_save_prints_a_line_and_keeps_the_values) {
  // A folder standing where the file should be makes the final rename fail, even as root.
  fs::create_directories(file_);
  SETTINGS["bloom"] = true;
  testsupport::ConsoleCapture console_1;
  const bool saved = qorvale::save_settings_to(file_);
  const std::string out = console_1.text();
  EXPECT_FALSE(saved);
  EXPECT_EQ(out.rfind("[qorvale] could not save settings: ", 0), 0u) << out;
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(SETTINGS["bloom"], true);
  int leftovers = 0;
  // Counts whatever lies beside the blocking folder, so a temporary file under any name is caught.
  for (const auto& entry : fs::directory_iterator(dir_)) leftovers += entry.path() != file_;
  EXPECT_EQ(leftovers, 0) << "the temporary file was left behind";
}

TEST_F(Settings, writer_puts_the_last_text_given_on_disk_and_writes_the_rest_before_it_goes) {
  {
    qorvale::SettingsWriter writer(file_);
    EXPECT_TRUE(writer.flush()) << "nothing given is nothing to fail";
    // Saves may be merged while a write is under way, so 200 calls can end in anything from 1 to
    // 200 writes; what is fixed is that the last text, 199, wins.
    for (int i = 0; i < 200; ++i) {
      SETTINGS["traffic"] = i;
      writer.save();
    }
    // Taken at the call: a change after it is not part of the write.
    SETTINGS["traffic"] = -1;
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(util::loads(util::read_text(file_))["traffic"], 199);
    EXPECT_GE(writer.writes(), 1);
    EXPECT_LE(writer.writes(), 200);
    SETTINGS["bloom"] = false;
    // This snapshot covers the whole of SETTINGS, so it also carries the -1 that the earlier flush
    // left out.
    writer.save();
  }
  // Gone without a flush of its own: the destructor wrote the text first.
  const auto on_disk = util::loads(util::read_text(file_));
  EXPECT_EQ(on_disk["traffic"], -1);
  EXPECT_EQ(on_disk["bloom"], false);
}

TEST_F(Settings, writer_reports_a_failed_write_at_the_flush_and_keeps_the_values) {
  fs::create_directories(file_);
  SETTINGS["bloom"] = true;
  testsupport::ConsoleCapture console;
  qorvale::SettingsWriter writer(file_);
  writer.save();
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(console.text().rfind("[qorvale] could not save settings: ", 0), 0u) << console.text();
  EXPECT_EQ(SETTINGS["bloom"], true);
  // With the folder gone the same writer can succeed, which shows that a failure does not stick to
  // it.
  fs::remove_all(file_);
  writer.save();
  EXPECT_TRUE(writer.flush()) << "a later write that lands clears the failure";
  EXPECT_EQ(util::loads(util::read_text(file_))["bloom"], true);
}

}  // namespace
