#include "game/world/settings.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "game/world/config.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorvale {
namespace fs = std::filesystem;

nlohmann::ordered_json SETTINGS = nlohmann::ordered_json::object();

namespace {

// QORVALE_TRAFFIC as a decimal integer (Python's int(): blanks around it and a sign allowed).
std::optional<long long> traffic_override() {
  const char* raw = std::getenv("QORVALE_TRAFFIC");
  if (raw == nullptr) return std::nullopt;
  std::string text(raw);
  const auto a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::nullopt;
  text = text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1);
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (std::size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  }
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// A stored value as the settings rows compare it: by value, so 2.0 is 2 and a boolean is 1
// or 0. The boot rows show what the next launch reads, so it reads them the same way.
std::optional<long long> whole_value(const nlohmann::ordered_json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    const auto u = v.get<unsigned long long>();
    return u > INT64_MAX ? INT64_MAX : static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.2e18) return static_cast<long long>(d);
  }
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json& load_settings(bool use_file) { return load_settings_from(SETTINGS_FILE, use_file); }

nlohmann::ordered_json& load_settings_from(const fs::path& file, bool use_file) {
  if (use_file) {
    try {
      util::Json parsed = util::loads(util::read_text(file));
      if (parsed.is_object()) SETTINGS = std::move(parsed);
    } catch (const std::exception&) {
      // A missing, unreadable or malformed file leaves the defaults, without a message.
    }
  }
  if (const auto traffic = traffic_override()) SETTINGS["traffic"] = *traffic;
  if (const auto it = SETTINGS.find("msaa"); it != SETTINGS.end())
    if (const auto samples = whole_value(*it)) MSAA = *samples;
  if (const auto it = SETTINGS.find("vsync"); it != SETTINGS.end())
    if (const auto on = whole_value(*it); on == 0 || on == 1) VSYNC = *on == 1;
  return SETTINGS;
}

bool save_settings() { return save_settings_to(SETTINGS_FILE); }

namespace {

std::string settings_text() { return util::dumps(SETTINGS, 1, /*sort_keys=*/true); }

// Through a temporary file and a rename, so a crash mid-write keeps the old file.
bool write_settings_text(const fs::path& file, const std::string& text) {
  try {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    util::atomic_write(file, text);
    return true;
  } catch (const std::exception& e) {
    util::say(std::string("[qorvale] could not save settings: ") + e.what());
    return false;
  }
}

}  // namespace

bool save_settings_to(const fs::path& file) { return write_settings_text(file, settings_text()); }

SettingsWriter::SettingsWriter(fs::path file, std::function<void()> bind) : _file(std::move(file)) {
  _thread = std::thread([this, bind = std::move(bind)] {
    if (bind) bind();
    run();
  });
}

SettingsWriter::~SettingsWriter() {
  flush();
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _cv.notify_all();
  _thread.join();
}

void SettingsWriter::save() {
  std::string text = settings_text();
  std::lock_guard lock(_mutex);
  _waiting = std::move(text);
  ++_given;
}

bool SettingsWriter::flush() {
  std::unique_lock lock(_mutex);
  ++_flushing;
  _cv.notify_all();
  _cv.wait(lock, [this] { return _done == _given; });
  --_flushing;
  return _last_ok;
}

long long SettingsWriter::writes() const {
  std::lock_guard lock(_mutex);
  return _writes;
}

void SettingsWriter::run() {
  std::unique_lock lock(_mutex);
  for (;;) {
    // The hand-off never wakes this thread: on a busy machine a wake-up can cost the waker
    // its core for a scheduler slice, which is the hitch this thread is here to take away.
    // It looks for a new text every so often instead; flush and stop do wake it.
    _cv.wait_for(lock, LOOK_EVERY, [this] { return _stopping || (_flushing > 0 && _waiting); });
    if (!_waiting) {
      if (_stopping) return;
      continue;
    }
    const std::string text = std::move(*_waiting);
    _waiting.reset();
    const long long upto = _given;
    lock.unlock();
    const bool ok = write_settings_text(_file, text);
    lock.lock();
    ++_writes;
    // Every text given up to this one is settled by it: the ones it replaced never go out.
    if (upto == _given) _last_ok = ok;
    _done = upto;
    _cv.notify_all();
  }
}

}  // namespace qorvale
