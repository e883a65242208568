#pragma once

// The machine-level settings dictionary and its file. Its keys belong to the performance
// overlay and the minimap; this module itself handles only "msaa", "vsync" and "traffic".

#include <filesystem>
#include <nlohmann/json_fwd.hpp>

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

}  // namespace qorvale
