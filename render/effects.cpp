/*
 * Reads the grid sidecar of a flipbook atlas and computes the texture transform that shows one of
 * its frames.
 */
#include "render/effects.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qorlume {

namespace {

std::optional<double> finite_number(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<FlipbookMeta> read_flipbook_sidecar(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // No callback and no exceptions: malformed text yields a discarded value, which the next line
  // turns into nullopt.
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  FlipbookMeta meta;
  meta.cols = finite_number(doc, "cols");
  meta.rows = finite_number(doc, "rows");
  if (!meta.cols || !meta.rows || *meta.cols <= 0.0 || *meta.rows <= 0.0) return std::nullopt;
  meta.frames = finite_number(doc, "frames");
  meta.fps = finite_number(doc, "fps");
  return meta;
}

glm::vec4 flipbook_frame_transform(int f, int cols, int rows) {
  // Frame 5 of a 4 x 2 grid is column 1, row 1, giving offset (0.25, 0) and scale (0.25, 0.5);
  // cols and rows must not be 0.
  const int col = f % cols, row = f / cols;
  return {float(col) / float(cols), 1.0f - float(row + 1) / float(rows), 1.0f / float(cols),
          1.0f / float(rows)};
}

}  // namespace qorlume
