/*
 * Turns JSON values into text and back, following the conventions of Python's json module for
 * spacing, float digits, escapes and error positions. Writing recurses through the value and
 * appends to one string, tracking the nesting level for indentation. Reading is a recursive
 * descent over a view of the text with a single shared cursor, where each parsing step starts on
 * the first character of its value and leaves the cursor just past the last. Failures in either
 * direction are thrown as JsonError. Member order is kept both ways unless sorted keys are
 * requested.
 */
#include "util/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "util/utf8.h"

namespace util {

namespace {

// ---- writing ----

void append_hex4(std::string& out, unsigned v) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(v >> shift) & 15];
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Remembers where the character began, since utf8_next moves `i` past it; the raw bytes can
    // then be copied whole.
    const std::size_t start = i;
    const auto next = utf8_next(s, i);
    if (!next) throw JsonError("string is not valid UTF-8");
    const char32_t cp = *next;
    // Inside this switch `continue` goes on to the next character of the string, so just the
    // default case reaches the code below.
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    // Control characters without a short escape are written as hex whatever `ensure_ascii` says,
    // as JSON doesn't allow them raw.
    if (cp < 0x20) {
      append_hex4(out, static_cast<unsigned>(cp));
    } else if (!ensure_ascii || cp < 0x7F) {
      out.append(s.substr(start, i - start));
    } else if (cp < 0x10000) {
      append_hex4(out, static_cast<unsigned>(cp));
    } else {
      // Above 16 bits JSON needs a surrogate pair. U+1F600 leaves 0xF600 after the subtraction;
      // its upper bits give 0xD83D and its low ten bits 0xDE00.
      const char32_t v = cp - 0x10000;
      append_hex4(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      append_hex4(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
  }
  out += '"';
}

// State of one dumps call: the options stay fixed while `out` grows. Without `indent` everything
// goes on a single line.
struct Writer {
  std::optional<int> indent;
  bool sort_keys;
  bool ensure_ascii;
  std::string out;

  // Dereferences `indent`, so call it only when one is set.
  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(*indent) * static_cast<std::size_t>(level), ' ');
  }

  void item_separator(int level) {
    if (indent) {
      out += ',';
      newline(level);
    } else {
      out += ", ";
    }
  }

  // `level` is the depth of `v` itself; containers pass level + 1 to their children and return to
  // `level` for the closing bracket.
  void write(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::null:
        out += "null";
        return;
      case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return;
      // Kept apart from the signed case so that values above the int64 range print correctly.
      case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return;
      case Json::value_t::number_float:
        out += float_repr(v.get<double>());
        return;
      case Json::value_t::string:
        write_string(out, v.get_ref<const std::string&>(), ensure_ascii);
        return;
      case Json::value_t::array:
        write_array(v, level);
        return;
      case Json::value_t::object:
        write_object(v, level);
        return;
      case Json::value_t::binary:
        throw JsonError("binary values have no JSON text");
      case Json::value_t::discarded:
        throw JsonError("a discarded value has no JSON text");
    }
  }

  void write_array(const Json& v, int level) {
    // Empty containers stay on one line even when indenting.
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    // With an indent of 2, [1, 2] puts each number on its own line after two blanks, and the
    // closing bracket back at the container's own level.
    if (indent) newline(level + 1);
    bool first = true;
    for (const auto& item : v) {
      if (!first) item_separator(level + 1);
      first = false;
      write(item, level + 1);
    }
    if (indent) newline(level);
    out += ']';
  }

  void write_object(const Json& v, int level) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    // Sorting works on iterators, so the value itself stays unchanged and no member is copied.
    std::vector<Json::const_iterator> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.push_back(it);
    if (sort_keys) {
      // Byte order of UTF-8 is code point order, which is how Python sorts text.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.key() < b.key(); });
    }
    out += '{';
    if (indent) newline(level + 1);
    bool first = true;
    for (const auto& it : members) {
      if (!first) item_separator(level + 1);
      first = false;
      write_string(out, it.key(), ensure_ascii);
      out += ": ";
      write(it.value(), level + 1);
    }
    if (indent) newline(level);
    out += '}';
  }
};

}  // namespace

std::string float_repr(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Shortest round-trip digits, then laid out the way Python's repr lays them out.
  char buf[64];
  // The scientific form always carries an exponent, such as 1.5e+00, which the split below depends
  // on.
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string_view mant = sci.substr(0, e_at);
  // Copied into a string because atoi needs a terminating zero, which to_chars doesn't write.
  const int exp = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  std::string out;
  if (mant.front() == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  // The digits without the point; the value is digit one, a point, the rest, times ten to `exp`.
  // So 1234.5 gives 12345 with exponent 3.
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;

  // Plain notation covers exponents -4 to 15: 0.0001 stays as it is, 0.00001 becomes 1e-05, and
  // 1e16 becomes 1e+16.
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int a = std::abs(exp);
    // The exponent has at least two digits.
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (exp < 0) {
    out += "0.";
    // 0.00015 has digits 15 and exponent -4, so three zeros go between the point and the digits.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else {
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    // No fraction is left, so zeros fill up the integer part: 100 has the single digit 1 and needs
    // two more. The added .0 makes the text read back as a float and not as an integer.
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len);
    }
  }
  return out;
}

std::string dumps(const Json& value, std::optional<int> indent, bool sort_keys, bool ensure_ascii) {
  if (indent && *indent < 0) indent = 0;  // Python treats a negative indent as zero blanks
  Writer w{indent, sort_keys, ensure_ascii, {}};
  w.write(value, 0);
  // `out` is a member, which a plain return would copy; the move hands the buffer over.
  return std::move(w.out);
}

// ---- reading ----

namespace {

// Bounds the recursion of the parser. Arrays and objects count together: 1000 nested containers
// are accepted, one more is refused.
constexpr int MAX_DEPTH = 1000;

// Good for one document. The text is only viewed, so it must outlive the parser. `_i` is a byte
// offset that never exceeds the text's size.
class Parser {
 public:
  explicit Parser(std::string_view text) : _s(text) {}

  Json parse_document() {
    skip_ws();
    Json v = parse_value(0);
    skip_ws();
    // Anything but whitespace after the value is an error, so two values in a row are rejected.
    if (_i != _s.size()) fail("Extra data", _i);
    return v;
  }

 private:
  std::string_view _s;
  std::size_t _i = 0;

  [[noreturn]] void fail(const std::string& what, std::size_t pos) const {
    // Python counts lines, columns and the position in characters, not bytes.
    std::size_t line = 1, chars = 0, col_chars = 0;
    for (std::size_t k = 0; k < pos && k < _s.size(); ++k) {
      const auto b = static_cast<unsigned char>(_s[k]);
      // Continuation bytes of UTF-8 are skipped, so a multi-byte character counts once.
      if ((b & 0xC0) == 0x80) continue;
      ++chars;
      ++col_chars;
      if (b == '\n') {
        ++line;
        col_chars = 0;
      }
    }
    throw JsonError(what + ": line " + std::to_string(line) + " column " + std::to_string(col_chars + 1) +
                    " (char " + std::to_string(chars) + ")");
  }

  void skip_ws() {
    while (_i < _s.size() && (_s[_i] == ' ' || _s[_i] == '\t' || _s[_i] == '\n' || _s[_i] == '\r')) ++_i;
  }

  // Moves the cursor only on a match. It doesn't check what follows the word, so nullx yields null
  // and the caller then complains about the x.
  bool take(std::string_view word) {
    if (_s.substr(_i, word.size()) == word) {
      _i += word.size();
      return true;
    }
    return false;
  }

  Json parse_value(int depth) {
    if (_i >= _s.size()) fail("Expecting value", _i);
    const char c = _s[_i];
    if (c == '{') return parse_object(depth + 1);
    if (c == '[') return parse_array(depth + 1);
    if (c == '"') return Json(parse_string());
    if (take("null")) return Json(nullptr);
    if (take("true")) return Json(true);
    if (take("false")) return Json(false);
    // These three names aren't standard JSON, but float_repr writes them, so they have to be
    // readable too.
    if (take("NaN")) return Json(std::nan(""));
    if (take("Infinity")) return Json(INFINITY);
    // Must be tried before the number branch, which also begins with a minus sign and would reject
    // it.
    if (take("-Infinity")) return Json(-INFINITY);
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
    fail("Expecting value", _i);
  }

  void check_depth(int depth) const {
    if (depth > MAX_DEPTH) fail("Nesting too deep", _i);
  }

  // Expects the cursor on the opening bracket. A trailing comma isn't accepted: after it
  // parse_value meets the closing bracket and fails.
  Json parse_array(int depth) {
    check_depth(depth);
    ++_i;
    Json arr = Json::array();
    skip_ws();
    if (_i < _s.size() && _s[_i] == ']') {
      ++_i;
      return arr;
    }
    for (;;) {
      skip_ws();
      arr.push_back(parse_value(depth));
      skip_ws();
      if (_i < _s.size() && _s[_i] == ',') {
        ++_i;
        continue;
      }
      if (_i < _s.size() && _s[_i] == ']') {
        ++_i;
        return arr;
      }
      fail("Expecting ',' delimiter", _i);
    }
  }

  Json parse_object(int depth) {
    check_depth(depth);
    ++_i;
    Json obj = Json::object();
    // Members go straight into the ordered storage; the index finds repeated keys
    // without the storage's linear search, so large objects stay linear to read.
    auto& members = obj.get_ref<Json::object_t&>();
    // Maps each key to its position in `members`; positions stay valid when the storage grows,
    // while pointers to elements would not.
    std::unordered_map<std::string, std::size_t> index;
    skip_ws();
    if (_i < _s.size() && _s[_i] == '}') {
      ++_i;
      return obj;
    }
    for (;;) {
      skip_ws();
      if (_i >= _s.size() || _s[_i] != '"') fail("Expecting property name enclosed in double quotes", _i);
      std::string key = parse_string();
      skip_ws();
      if (_i >= _s.size() || _s[_i] != ':') fail("Expecting ':' delimiter", _i);
      ++_i;
      skip_ws();
      Json value = parse_value(depth);
      // A repeated key keeps its first place but takes the last value: a:1, b:2, a:3 results in
      // a:3, b:2. The index holds its own copy of the key, so moving `key` afterwards is fine.
      const auto [at, fresh] = index.try_emplace(key, members.size());
      if (fresh)
        members.emplace_back(std::move(key), std::move(value));
      else
        (members.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(value);
      skip_ws();
      if (_i < _s.size() && _s[_i] == ',') {
        ++_i;
        skip_ws();
        if (_i >= _s.size() || _s[_i] != '"') fail("Expecting property name enclosed in double quotes", _i);
        continue;
      }
      if (_i < _s.size() && _s[_i] == '}') {
        ++_i;
        return obj;
      }
      fail("Expecting ',' delimiter", _i);
    }
  }

  // `at` is the offset of the first digit, and errors point one before it, at the u. The cursor
  // isn't moved; the caller steps over the escape.
  unsigned read_hex4(std::size_t at) const {
    if (at + 4 > _s.size()) fail("Invalid \\uXXXX escape", at - 1);
    unsigned v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char h = _s[k];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        v |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        v |= static_cast<unsigned>(h - 'A' + 10);
      else
        fail("Invalid \\uXXXX escape", at - 1);
    }
    return v;
  }

  // Expects the cursor on the opening quote, whose offset is kept so that an unterminated string
  // is reported at its start. Keys and values both come through here.
  std::string parse_string() {
    const std::size_t begin = _i;
    ++_i;
    std::string out;
    for (;;) {
      if (_i >= _s.size()) fail("Unterminated string starting at", begin);
      const auto c = static_cast<unsigned char>(_s[_i]);
      if (c == '"') {
        ++_i;
        return out;
      }
      if (c < 0x20) fail("Invalid control character at", _i);
      if (c == '\\') {
        if (_i + 1 >= _s.size()) fail("Unterminated string starting at", begin);
        const char e = _s[_i + 1];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            // The cursor is still on the backslash, so the digits start 2 further on and the next
            // character 6 further on.
            unsigned cp = read_hex4(_i + 2);
            std::size_t next = _i + 6;
            if (cp >= 0xD800 && cp <= 0xDBFF && _s.substr(next, 2) == "\\u") {
              const unsigned lo = read_hex4(next + 2);
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // Joins a surrogate pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is
                // U+1F600. If the second escape isn't a low surrogate, `cp` stays as it was and
                // the check below rejects it.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                next += 6;
              }
            }
            // Python keeps a lone surrogate, but UTF-8 text cannot hold one.
            if (cp >= 0xD800 && cp <= 0xDFFF) fail("Unpaired surrogate in \\u escape", _i);
            utf8_append(out, cp);
            _i = next;
            // Skips the two-byte step after the switch, as the cursor has already been set.
            continue;
          }
          default:
            fail("Invalid \\escape", _i);
        }
        _i += 2;
        continue;
      }
      // Unescaped characters are validated one at a time and then copied as bytes, so the result
      // is always valid UTF-8.
      std::size_t j = _i;
      if (!utf8_next(_s, j)) fail("Invalid UTF-8 in string", _i);
      out.append(_s.substr(_i, j - _i));
      _i = j;
    }
  }

  Json parse_number() {
    const std::size_t begin = _i;
    std::size_t j = _i;
    auto digit = [&](std::size_t k) { return k < _s.size() && _s[k] >= '0' && _s[k] <= '9'; };
    if (_s[j] == '-') ++j;
    if (!digit(j)) fail("Expecting value", begin);
    // A leading zero stands alone: in 01 the number ends after the 0, and the 1 left over makes
    // the caller fail.
    if (_s[j] == '0')
      ++j;
    else
      while (digit(j)) ++j;
    bool is_float = false;
    // The point is taken only if a digit follows; otherwise the number ends before it and the
    // point is left for the caller to reject.
    if (j < _s.size() && _s[j] == '.' && digit(j + 1)) {
      is_float = true;
      ++j;
      while (digit(j)) ++j;
    }
    if (j < _s.size() && (_s[j] == 'e' || _s[j] == 'E')) {
      // Looks ahead with a separate index, so that an e without digits after it isn't consumed.
      std::size_t k = j + 1;
      if (k < _s.size() && (_s[k] == '+' || _s[k] == '-')) ++k;
      if (digit(k)) {
        is_float = true;
        j = k;
        while (digit(j)) ++j;
      }
    }
    const std::string_view text = _s.substr(begin, j - begin);
    _i = j;
    // Integers with a minus sign are stored as signed and others as unsigned, which covers the
    // full range of both. One that fits neither, such as 18446744073709551616, falls through and
    // becomes a double.
    if (!is_float) {
      if (text.front() == '-') {
        std::int64_t v;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Json(v);
      } else {
        std::uint64_t v;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Json(v);
      }
    }
    double d = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // Python reads 1e400 as inf and 1e-400 as 0.0; strtod does the same.
      d = std::strtod(std::string(text).c_str(), nullptr);
    }
    return Json(d);
  }
};

}  // namespace

Json loads(std::string_view text) { return Parser(text).parse_document(); }

}  // namespace util
