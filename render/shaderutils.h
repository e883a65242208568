#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace engine {
class Shader;
}

namespace qorlume {

// A define's value: true writes a bare "#define NAME ", false, zero and the empty text write
// nothing, anything else writes its value as text.
using DefineValue = std::variant<bool, long long, double, std::string>;
// Defines in the order their lines are written.
using Defines = std::vector<std::pair<std::string, DefineValue>>;

// Sets `name` in place when present, else appends it.
void set_define(Defines& defines, const std::string& name, DefineValue value);
const DefineValue* find_define(const Defines& defines, std::string_view name);

// A float as a GLSL literal that reads back exactly, always with a decimal point or an
// exponent: 0.5 -> "0.5", 1 -> "1.0".
std::string float_literal(float value);
// The shortest general form for labels: 0.5 -> "0.5", 1 -> "1".
std::string general_number(double value);

// The folder the shader files are read from (the package's "shaders" folder unless moved).
std::filesystem::path shaders_folder();
void set_shaders_folder(std::filesystem::path folder);
// The package's "textures" folder (the BRDF table).
std::filesystem::path textures_folder();
// Where the package's data folders ("shaders", "textures") lie; the game sets it from its
// root before it builds a pipeline.
void set_package_folder(std::filesystem::path folder);

// The text of one shader file with the defines put after its version line, followed by
// "#line 1". Throws std::runtime_error "Failed to find GLSL version string" without one.
std::string preprocess_shader(std::string_view text, const Defines& defines);

// Reads both files from the shaders folder with the same defines (plus the texture-name
// aliases) and returns one shader named `name`. A missing or unreadable file throws
// std::system_error naming the path.
std::shared_ptr<engine::Shader> make_shader(const std::string& name, const std::string& vertex,
                                            const std::string& fragment, Defines defines);

}  // namespace qorlume
