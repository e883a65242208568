/*
 * Turns GLSL source files into engine shaders, with a list of defines written into their text.
 * make_shader reads both stages from the shaders folder and passes each through preprocess_shader,
 * which takes its literals from value_text and float_literal. The two folder overrides are statics
 * that live for the whole process and have no lock, so they must be set before the first shader
 * whose files should come from the new place.
 */
#include "render/shaderutils.h"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

#include "engine/gfx/shader.h"
#include "util/fs.h"

namespace qorlume {

namespace {

// The package's data lies beside its code in a source tree.
std::filesystem::path& folder_override() {
  static std::filesystem::path folder;
  return folder;
}

std::filesystem::path& package_override() {
  static std::filesystem::path folder;
  return folder;
}

// Beside its code unless the program says where it lies (an installed copy, a moved tree).
std::filesystem::path package_folder() {
  // __FILE__ is the path the compiler was given, so a relative one resolves against the working
  // directory.
  return package_override().empty() ? std::filesystem::path(__FILE__).parent_path() : package_override();
}

bool is_set(const DefineValue& v) {
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return !x.empty();
        } else {
          return x != T{};
        }
      },
      v);
}

std::string value_text(const DefineValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, double>) {
          return float_literal(static_cast<float>(x));
        } else if constexpr (std::is_same_v<T, bool>) {
          // Not reached from preprocess_shader, which writes a bool itself; the branch gives the
          // visitor a result for that alternative.
          return {};
        } else {
          return std::to_string(x);
        }
      },
      v);
}

}  // namespace

void set_define(Defines& defines, const std::string& name, DefineValue value) {
  for (auto& [n, v] : defines) {
    if (n == name) {
      // Replacing in place keeps the define's position, and so the order of the written lines.
      v = std::move(value);
      return;
    }
  }
  defines.emplace_back(name, std::move(value));
}

// The pointer goes into the vector, so a later set_define that appends may leave it dangling.
const DefineValue* find_define(const Defines& defines, std::string_view name) {
  for (const auto& [n, v] : defines)
    if (n == name) return &v;
  return nullptr;
}

std::string float_literal(float value) {
  // GLSL floats are 32-bit: the shortest text that reads back as this float, with a point
  // so that it never reads as an integer.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, res.ptr);
  // The "n" catches "inf" and "nan", which get no suffix; "1e+20" already has its exponent, while
  // "3" becomes "3.0".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string general_number(double value) { return fmt::format("{:g}", value); }

std::filesystem::path shaders_folder() {
  return folder_override().empty() ? package_folder() / "shaders" : folder_override();
}

void set_shaders_folder(std::filesystem::path folder) { folder_override() = std::move(folder); }

void set_package_folder(std::filesystem::path folder) { package_override() = std::move(folder); }

std::filesystem::path textures_folder() { return package_folder() / "textures"; }

std::string preprocess_shader(std::string_view text, const Defines& defines) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    // The lines are views into `text`, not copies. Text that ends in a newline yields one last
    // empty line.
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  size_t version = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("#version") != std::string_view::npos) {
      version = i;
      break;
    }
  }
  if (version == lines.size()) throw std::runtime_error("Failed to find GLSL version string");

  std::string out(lines[version]);
  for (const auto& [name, value] : defines) {
    if (!is_set(value)) continue;
    if (std::holds_alternative<bool>(value)) {
      out += "\n#define " + name + " ";
    } else {
      out += "\n#define " + name + " " + value_text(value);
    }
  }
  out += "\n#line 1";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == version) continue;
    out += '\n';
    out += lines[i];
  }
  return out;
}

std::shared_ptr<engine::Shader> make_shader(const std::string& name, const std::string& vertex,
                                            const std::string& fragment, Defines defines) {
  // `defines` is a copy, so the caller's list stays as it was; an entry of the same name is
  // overwritten by the alias.
  set_define(defines, "p3d_TextureBaseColor", std::string("p3d_TextureModulate"));
  set_define(defines, "p3d_TextureMetalRoughness", std::string("p3d_TextureSelector"));
  const std::string vs = util::read_text(shaders_folder() / vertex);
  const std::string fs = util::read_text(shaders_folder() / fragment);
  return engine::Shader::make(name, preprocess_shader(vs, defines), preprocess_shader(fs, defines));
}

}  // namespace qorlume
