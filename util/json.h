#pragma once
// JSON text exactly as Python's json module writes and reads it. Values are nlohmann's
// insertion-ordered `ordered_json`; include <nlohmann/json.hpp> where they are built.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace util {

using Json = nlohmann::ordered_json;

// Bad JSON text, or a value that cannot be written (a string that is not UTF-8, binary).
// The message reads like Python's: "Expecting value: line 1 column 1 (char 0)".
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// json.dumps(value, indent=indent, sort_keys=sort_keys, ensure_ascii=ensure_ascii).
// No indent: one line with ", " and ": ". Indent N (0 included): one item per line,
// nested levels indented by N more blanks, "," at line ends and ": " after keys.
// Floats print as Python's repr (1.0, 1e-05, 1e+16), non-finite ones as NaN, Infinity
// and -Infinity. ensure_ascii writes everything outside printable ASCII as \uXXXX
// (surrogate pairs above U+FFFF). No newline at the end.
std::string dumps(const Json& value, std::optional<int> indent = std::nullopt, bool sort_keys = false,
                  bool ensure_ascii = true);

// Python's repr of a float, the form dumps uses for numbers.
std::string float_repr(double x);

// json.loads(text): objects keep their members' order (a repeated key keeps its first place
// and its last value); NaN, Infinity and -Infinity are accepted. Integers too large for
// 64 bits become floats. Throws JsonError.
Json loads(std::string_view text);

}  // namespace util
