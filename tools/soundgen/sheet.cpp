/*
 * Draws clips as pictures: spectrogram turns one into an RGB tile of fixed size, with time across
 * and frequency down, and contact_sheet pastes such tiles into a grid and saves it as a PNG. A
 * clip of any length is spread over the full tile width, so equal widths in two tiles need not
 * mean equal times.
 */
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>

#include "tools/soundgen/soundgen.h"
#include "util/image.h"

namespace soundgen {

namespace {

constexpr int TILE_W = 256, TILE_H = 112, GAP = 4, COLUMNS = 6, FFT = 1024;
constexpr double LOW_HZ = 30.0, HIGH_HZ = 18000.0, FLOOR_DB = -96.0;

// Black through blue and orange to white: quiet is dark, loud is bright.
void colour(double v, std::uint8_t rgb[3]) {
  v = std::clamp(v, 0.0, 1.0);
  const double r = std::clamp(v * 2.2 - 0.6, 0.0, 1.0), g = std::clamp(v * 1.8 - 0.8, 0.0, 1.0);
  const double b =
      std::clamp(v < 0.5 ? v * 1.6 : 0.8 - (v - 0.5) * 0.8 + std::max(0.0, v - 0.85) * 4.0, 0.0, 1.0);
  rgb[0] = static_cast<std::uint8_t>(r * 255.0);
  rgb[1] = static_cast<std::uint8_t>(g * 255.0);
  rgb[2] = static_cast<std::uint8_t>(b * 255.0);
}

}  // namespace

// Rows run from the highest frequency (top) to the lowest on a logarithmic scale.
util::Image spectrogram(const Clip& clip) {
  util::Image tile(TILE_W, TILE_H, 3);
  kiss_fftr_cfg cfg = kiss_fftr_alloc(FFT, 0, nullptr, nullptr);
  Buf mono(clip.channels.front().size(), 0.0f);
  for (const Buf& c : clip.channels)
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] += c[i] / static_cast<float>(clip.channels.size());
  std::vector<float> frame(FFT);
  std::vector<kiss_fft_cpx> bins(FFT / 2 + 1);
  for (int col = 0; col < TILE_W; ++col) {
    // The middle of this column's window. For 48000 samples, column 128 is centred on 24000 and
    // reads 23488 to 24511; positions outside the clip count as silence.
    const auto centre = static_cast<std::ptrdiff_t>(static_cast<double>(col) / TILE_W * mono.size());
    for (int i = 0; i < FFT; ++i) {
      const std::ptrdiff_t j = centre - FFT / 2 + i;
      const double hann = 0.5 - 0.5 * std::cos(6.283185307179586 * i / (FFT - 1));
      frame[i] = j >= 0 && j < static_cast<std::ptrdiff_t>(mono.size())
                     ? static_cast<float>(mono[static_cast<std::size_t>(j)] * hann)
                     : 0.0f;
    }
    kiss_fftr(cfg, frame.data(), bins.data());
    for (int row = 0; row < TILE_H; ++row) {
      // Sampled at the middle of the row: the top row is about 17.5 kHz, and each row below is
      // some 5.5% lower.
      const double hz = LOW_HZ * std::pow(HIGH_HZ / LOW_HZ, 1.0 - (row + 0.5) / TILE_H);
      const int bin = std::clamp(static_cast<int>(hz / RATE * FFT), 1, FFT / 2);
      // A full-scale sine under a Hann window peaks at FFT / 4, so this scales it to 1, or 0 dB.
      // The 1e-9 below keeps the logarithm finite for silence, which ends up under FLOOR_DB and is
      // drawn black.
      const double mag = std::hypot(bins[bin].r, bins[bin].i) / (FFT / 4.0);
      const double db = 20.0 * std::log10(std::max(mag, 1e-9));
      std::uint8_t rgb[3];
      colour((db - FLOOR_DB) / -FLOOR_DB, rgb);
      for (int c = 0; c < 3; ++c) tile.set(col, row, c, rgb[c]);
    }
  }
  kiss_fftr_free(cfg);
  return tile;
}

void contact_sheet(const std::filesystem::path& png, const std::vector<util::Image>& tiles) {
  const int n = static_cast<int>(tiles.size());
  // Rounds up, so 13 tiles take 3 rows; an empty list still gets one blank row.
  const int rows = std::max(1, (n + COLUMNS - 1) / COLUMNS);
  util::Image sheet(COLUMNS * (TILE_W + GAP) + GAP, rows * (TILE_H + GAP) + GAP, 3);
  for (int k = 0; k < n; ++k) {
    const int x0 = GAP + (k % COLUMNS) * (TILE_W + GAP), y0 = GAP + (k / COLUMNS) * (TILE_H + GAP);
    for (int y = 0; y < TILE_H; ++y)
      for (int x = 0; x < TILE_W; ++x)
        for (int c = 0; c < 3; ++c)
          sheet.set(x0 + x, y0 + y, c, tiles[static_cast<std::size_t>(k)].at(x, y, c));
  }
  util::png_save(png, sheet);
}

}  // namespace soundgen
