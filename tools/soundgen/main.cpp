// qorvale-soundgen: synthesises the shipped sounds and music into the assets folder and a
// spectrogram contact sheet of every file into the build folder.
//   qorvale-soundgen [--assets DIR] [--sheet FILE.png]
// WAV bytes are the same on every run; an Ogg file is rewritten only when its decoded samples
// differ from the new ones, so a rerun leaves committed files alone.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/world/config.h"
#include "tools/soundgen/soundgen.h"
#include "tools/toolcli.h"
#include "util/crc32.h"
#include "util/fs.h"
#include "util/parallel.h"

namespace fs = std::filesystem;

namespace {

bool writable_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

struct Result {
  util::Image tile;
  std::size_t bytes = 0;
  bool written = false;
};

std::vector<std::uint8_t> existing(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  return util::read_file(path);
}

Result make(const soundgen::Recipe& r, const fs::path& assets) {
  soundgen::Gen g(r.rel);
  const soundgen::Clip clip = r.make(g);
  Result out{soundgen::spectrogram(clip)};
  const fs::path path = assets / r.rel;
  std::error_code ec;  // another worker may make the same folder at once
  fs::create_directories(path.parent_path(), ec);
  const std::vector<std::uint8_t> old = existing(path);
  std::vector<std::uint8_t> bytes;
  bool same = false;
  if (r.format == soundgen::Format::wav) {
    bytes = soundgen::wav_bytes(clip.channels.front());
    same = bytes == old;
  } else {
    const float quality =
        r.format == soundgen::Format::music ? soundgen::MUSIC_QUALITY : soundgen::LOOP_QUALITY;
    bytes = soundgen::ogg_bytes(clip, quality, util::crc32(r.rel));
    if (!old.empty()) {
      const auto was = soundgen::decode(old);
      same = was && was == soundgen::decode(bytes);
    }
  }
  out.bytes = same ? old.size() : bytes.size();
  if (!same) {
    util::atomic_write(path, bytes, /*durable=*/false);
    out.written = true;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path assets = qorvale::ASSETS;
  fs::path sheet = fs::path(QORVALE_SOUNDGEN_SHEET_DIR) / "soundgen_sheet.png";
  CLI::App cli{"Synthesizes the shipped sounds and music, and a spectrogram contact sheet of them.",
               "qorvale-soundgen"};
  toolcli::add_path(cli, "--assets", assets, "DIR",
                    "the assets folder to write into (default: the shipped one)");
  toolcli::add_path(cli, "--sheet", sheet, "FILE.png",
                    "where the contact sheet goes (default: the build folder)");
  if (const auto status = toolcli::parse(cli, argc, argv)) return *status;
  if (!writable_folder(assets)) {
    std::fprintf(stderr, "qorvale-soundgen: cannot write the assets folder %s\n", assets.string().c_str());
    return 2;
  }

  std::vector<soundgen::Recipe> recipes = soundgen::oneshot_recipes();
  for (auto* more : {soundgen::loop_recipes, soundgen::bed_recipes, soundgen::music_recipes,
                     soundgen::traffic_recipes, soundgen::animal_recipes})
    for (soundgen::Recipe& r : more()) recipes.push_back(std::move(r));

  std::vector<Result> results(recipes.size());
  try {
    // Every recipe draws from its own generator, so the order of the work does not matter: the
    // long music and beds (at the end of the list) go first.
    const std::size_t n = recipes.size();
    util::parallel_for(n, 3, [&](std::size_t k) { results[n - 1 - k] = make(recipes[n - 1 - k], assets); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qorvale-soundgen: %s\n", e.what());
    return 1;
  }

  std::size_t total = 0, written = 0;
  std::vector<util::Image> tiles;
  std::string index;
  for (std::size_t i = 0; i < recipes.size(); ++i) {
    total += results[i].bytes;
    written += results[i].written;
    tiles.push_back(std::move(results[i].tile));
    index += std::to_string(i + 1) + " " + recipes[i].rel + "\n";
  }
  std::printf("qorvale-soundgen: %zu files under %s (%zu written, %zu unchanged), %.1f MB\n", recipes.size(),
              assets.string().c_str(), written, recipes.size() - written, static_cast<double>(total) / 1e6);
  try {
    if (sheet.has_parent_path()) fs::create_directories(sheet.parent_path());
    soundgen::contact_sheet(sheet, tiles);
    fs::path list = sheet;
    util::atomic_write(list.replace_extension(".txt"), index, /*durable=*/false);
    std::printf("qorvale-soundgen: contact sheet at %s (tiles in the order of %s)\n", sheet.string().c_str(),
                list.string().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qorvale-soundgen: contact sheet: %s\n", e.what());
    return 1;
  }
  return 0;
}
