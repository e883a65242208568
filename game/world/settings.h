#pragma once

// The machine-level settings dictionary and its file. Its keys belong to the performance
// overlay and the minimap; this module itself handles only "msaa", "vsync" and "traffic".

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <thread>

namespace qorvale {

extern nlohmann::ordered_json SETTINGS;

// Fills SETTINGS from SETTINGS_FILE (unless `use_file` is false) and applies the boot-time
// values MSAA and VSYNC and the QORVALE_TRAFFIC override. A missing or bad file is passed
// over silently. Returns SETTINGS.
nlohmann::ordered_json& load_settings(bool use_file);
nlohmann::ordered_json& load_settings_from(const std::filesystem::path& file, bool use_file);

// Writes SETTINGS to SETTINGS_FILE with sorted keys; a failure prints one line and the
// values keep acting for the rest of the run. Returns whether the file was written.
bool save_settings();
bool save_settings_to(const std::filesystem::path& file);

// Writes the settings file on a thread of its own, so that whoever changes a setting does not
// wait for the disk. `save` takes the text of SETTINGS as it stands and returns at once; the
// thread picks it up within LOOK_EVERY, and a text still waiting when the next one comes is
// replaced by it, so the last write wins. `flush` returns once the last text given is on disk
// (or its failure printed); the destructor flushes, so nothing given is lost at exit.
class SettingsWriter {
 public:
  // `bind` runs first on the thread (registering it with the engine); empty does nothing.
  explicit SettingsWriter(std::filesystem::path file, std::function<void()> bind = {});
  ~SettingsWriter();
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;

  static constexpr std::chrono::milliseconds LOOK_EVERY{100};

  void save();
  // Whether the last text given was written; true when none was given.
  bool flush();
  // Texts written to disk so far (a replaced text is never written).
  long long writes() const;

 private:
  void run();

  std::filesystem::path _file;
  mutable std::mutex _mutex;
  std::condition_variable _cv;
  std::optional<std::string> _waiting;
  long long _given = 0, _done = 0, _writes = 0;
  int _flushing = 0;
  bool _last_ok = true, _stopping = false;
  std::thread _thread;
};

}  // namespace qorvale
