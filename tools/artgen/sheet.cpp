// The contact sheet: every tile of the atlas at atlas scale, wrapped a little past its
// edges so a seam shows, with its name under it.
#include <algorithm>
#include <cmath>

#include "engine/text/font.h"
#include "engine/text/stamp.h"
#include "game/world/config.h"
#include "tools/artgen/artgen.h"

namespace artgen {

namespace {

constexpr int ART = 128;
constexpr int WRAP = 16;
constexpr int LABEL = 18;
// A tile is drawn at ART plus WRAP on both sides, so a cell is 128 + 32 + 8 = 168 pixels wide and
// 128 + 32 + 18 + 6 = 184 high.
constexpr int PITCH_X = ART + 2 * WRAP + 8;
constexpr int PITCH_Y = ART + 2 * WRAP + LABEL + 6;
constexpr int COLUMNS = 12;

// Blends toward rgb by alpha, so 0 keeps the old pixel and 1 replaces it. Pixels outside the sheet
// are skipped.
void put(util::Image& sheet, int x, int y, const std::array<float, 3>& rgb, float alpha) {
  if (x < 0 || y < 0 || x >= sheet.width() || y >= sheet.height()) return;
  for (int c = 0; c < 3; ++c) {
    const float old = static_cast<float>(sheet.at(x, y, c));
    sheet.set(
        x, y, c,
        static_cast<std::uint32_t>(std::lround(old + (rgb[static_cast<std::size_t>(c)] - old) * alpha)));
  }
}

}  // namespace

util::Image contact_sheet(const std::map<std::string, util::Image, std::less<>>& tiles) {
  const int count = static_cast<int>(tiles.size());
  // Rounds up, so 13 tiles take 2 rows. An empty map gives 0, and the max below still leaves one
  // blank row.
  const int rows = (count + COLUMNS - 1) / COLUMNS;
  util::Image sheet(COLUMNS * PITCH_X, std::max(rows, 1) * PITCH_Y, 3);
  for (auto& s : sheet.samples8()) s = 28;
  std::shared_ptr<engine::Font> font =
      engine::Font::load((qorvale::ROOT / "assets/fonts/DejaVuSans.ttf").string(), 26);

  int i = 0;
  for (const auto& [name, native] : tiles) {
    const int x0 = (i % COLUMNS) * PITCH_X + 4, y0 = (i / COLUMNS) * PITCH_Y + 4;
    ++i;
    // Enlarged with nearest sampling, as the atlas does.
    const util::Image art =
        native.width() == ART
            ? native
            : util::resize(native, ART, ART,
                           native.width() < ART ? util::Resample::nearest : util::Resample::box);
    for (int y = 0; y < ART + 2 * WRAP; ++y)
      for (int x = 0; x < ART + 2 * WRAP; ++x) {
        // Adding ART before the modulo keeps the operand from going negative: x = 0 reads column
        // 112, and x = 144 wraps back to column 0.
        const int ax = (x - WRAP + ART) % ART, ay = (y - WRAP + ART) % ART;
        // Transparency shows as a checker; the wrapped margin is a little darker.
        const bool check = ((x / 8) + (y / 8)) % 2 == 0;
        const bool margin = x < WRAP || y < WRAP || x >= ART + WRAP || y >= ART + WRAP;
        const float bg = (check ? 150.0f : 110.0f) * (margin ? 0.6f : 1.0f);
        // The background must go down first, because the art is then blended over whatever the
        // sheet holds.
        put(sheet, x0 + x, y0 + y, {bg, bg, bg}, 1.0f);
        // Art without a fourth channel counts as opaque.
        const float a = art.channels() == 4 ? static_cast<float>(art.at(ax, ay, 3)) / 255.0f : 1.0f;
        put(sheet, x0 + x, y0 + y,
            {static_cast<float>(art.at(ax, ay, 0)), static_cast<float>(art.at(ax, ay, 1)),
             static_cast<float>(art.at(ax, ay, 2))},
            a);
      }
    // With no font loaded the sheet is still made, only without names.
    if (font)
      engine::stamp_text(sheet, *font, name, x0, y0 + ART + 2 * WRAP + LABEL - 4, ART + 2 * WRAP,
                         {235, 235, 235});
  }
  return sheet;
}

}  // namespace artgen
