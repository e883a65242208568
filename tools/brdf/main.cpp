// Writes the split-sum environment BRDF table that the material shader reads:
// u = n.v, v = roughness (row 0 of the texture, the image's bottom row, is roughness 0),
// red = scale and green = bias applied to F0. Deterministic: a Hammersley point set.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <glm/glm.hpp>
#include <iostream>
#include <string>

#include "tools/toolcli.h"
#include "util/image.h"

namespace {

constexpr int SIZE = 128;
constexpr int SAMPLES = 1024;
constexpr double PI = 3.14159265358979323846;

double radical_inverse(uint32_t bits) {
  bits = (bits << 16u) | (bits >> 16u);
  bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
  bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
  bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
  bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
  return static_cast<double>(bits) * 2.3283064365386963e-10;
}

// GGX half vectors around +Z for a = roughness squared, the shader's convention.
glm::dvec3 sample_ggx(double u, double v, double a) {
  const double phi = 2.0 * PI * u;
  const double cos_theta = std::sqrt((1.0 - v) / (1.0 + (a * a - 1.0) * v));
  const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
  return {sin_theta * std::cos(phi), sin_theta * std::sin(phi), cos_theta};
}

glm::dvec2 integrate(double n_dot_v, double roughness) {
  const double a = roughness * roughness;
  const double k = a / 2.0;  // Smith k for image-based light
  const glm::dvec3 v(std::sqrt(1.0 - n_dot_v * n_dot_v), 0.0, n_dot_v);
  glm::dvec2 sum(0.0);
  for (int i = 0; i < SAMPLES; ++i) {
    const glm::dvec3 h =
        sample_ggx(static_cast<double>(i) / SAMPLES, radical_inverse(static_cast<uint32_t>(i)), a);
    const glm::dvec3 l = 2.0 * glm::dot(v, h) * h - v;
    const double n_dot_l = l.z;
    if (n_dot_l <= 0.0) continue;
    const double n_dot_h = std::max(h.z, 0.0);
    const double v_dot_h = std::max(glm::dot(v, h), 0.0);
    const double g = (n_dot_v / (n_dot_v * (1.0 - k) + k)) * (n_dot_l / (n_dot_l * (1.0 - k) + k));
    const double g_vis = g * v_dot_h / std::max(n_dot_h * n_dot_v, 1e-12);
    const double fc = std::pow(1.0 - v_dot_h, 5.0);
    sum += glm::dvec2((1.0 - fc) * g_vis, fc * g_vis);
  }
  return sum / static_cast<double>(SAMPLES);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out;
  CLI::App cli{"Writes the render package's BRDF lookup table (render/textures/brdf_lut.png).",
               "qorvale-brdf"};
  toolcli::add_path(cli, "output", out, "FILE.png", "the picture to write")->required();
  if (const auto status = toolcli::parse(cli, argc, argv)) return *status;
  util::Image image(SIZE, SIZE, 3, 16);
  for (int y = 0; y < SIZE; ++y) {
    // Image rows run top first; the top row is roughness 1.
    const double roughness = 1.0 - (y + 0.5) / SIZE;
    for (int x = 0; x < SIZE; ++x) {
      const double n_dot_v = (x + 0.5) / SIZE;
      const glm::dvec2 r = integrate(n_dot_v, roughness);
      image.set(x, y, 0, static_cast<uint32_t>(std::lround(std::clamp(r.x, 0.0, 1.0) * 65535.0)));
      image.set(x, y, 1, static_cast<uint32_t>(std::lround(std::clamp(r.y, 0.0, 1.0) * 65535.0)));
      image.set(x, y, 2, 0);
    }
  }
  try {
    util::png_save(out, image, 9);
  } catch (const std::exception& e) {
    std::cerr << "qorvale-brdf: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
