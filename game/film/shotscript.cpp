/*
 * Turns the text of a shot script into a Script, and a parsed shot into the camera path that flies
 * it. The decoded text is cut into lines and a line into tokens; the first token picks the
 * handler, which fills in the script's header or the shot added last. Lines and tokens are views
 * into the one decoded string, which has to outlive the parse, while the result holds copies.
 * Ranges are checked as lines are read; whether a shot is complete is checked after the last one.
 * The first failure throws with the current line number, so no partial script is returned.
 */
#include "game/film/shotscript.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <numbers>
#include <span>
#include <unordered_set>

#include "game/world/bounds.h"
#include "game/world/config.h"
#include "game/world/config_film.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace qorvale {

// what() has the line number in its text, while msg() keeps the bare message for a caller that
// shows the line in its own way.
ScriptError::ScriptError(int lineno, const std::string& msg)
    : std::invalid_argument(fmt::format("line {}: {}", lineno, msg)), _lineno(lineno), _msg(msg) {}

namespace {

using Tokens = std::span<const std::u32string_view>;

constexpr double PI = std::numbers::pi;

// A script saved on any system numbers its lines the same: every Unicode line boundary
// ends a line, and CR LF is one boundary.
bool is_line_boundary(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U'\x1c':
    case U'\x1d':
    case U'\x1e':
    case U'\u0085':
    case U'\u2028':
    case U'\u2029':
      return true;
    default:
      return false;
  }
}

// The pieces are views into text without their line endings. Empty lines are kept, so that index
// plus one stays the line number: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::u32string_view> split_lines(std::u32string_view text) {
  std::vector<std::u32string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_line_boundary(text[i])) continue;
    lines.push_back(text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  // Text that ends in a line boundary leaves start at the end, so no empty last line is added.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::u32string_view trim(std::u32string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && util::is_white_space(s[a])) ++a;
  while (b > a && util::is_white_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// s is trimmed, so every piece between runs of white space is a token.
void split_tokens(std::u32string_view s, std::vector<std::u32string_view>& out) {
  // The caller reuses one vector for the whole script, so the tokens of the line before have to go
  // first.
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && util::is_white_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !util::is_white_space(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
}

std::string utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) util::utf8_append(out, c);
  return out;
}

// Directives and option words are compared in this form, so "SHOT" and "Shot" both match "shot".
std::string lower(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) util::utf8_append(out, util::simple_lower(c));
  return out;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_alnum(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// A decimal literal: optional sign, digits with an optional fraction ("5.", ".5"), optional
// exponent. Hexadecimal, "inf", "nan" and digits of other scripts are not numbers here, and
// neither is a literal too large for a double: an infinite hold would stall a series for ever.
std::optional<double> to_number(std::u32string_view tok) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < tok.size() && is_ascii_digit(tok[i])) ++i;
    return tok.substr(from, i - from);
  };
  // The sign is noted here and applied to the result, as the text handed to from_chars starts at
  // the mantissa.
  const bool negative = i < tok.size() && tok[i] == U'-';
  if (i < tok.size() && (tok[i] == U'+' || tok[i] == U'-')) ++i;
  const std::size_t mantissa_at = i;
  const std::u32string_view whole = digits();
  std::u32string_view fraction;
  if (i < tok.size() && tok[i] == U'.') {
    ++i;
    fraction = digits();
  }
  // Refuses "-" and ".", and also "e5", which has no digits ahead of its exponent.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  long long exponent = 0;
  if (i < tok.size() && (tok[i] == U'e' || tok[i] == U'E')) {
    ++i;
    const bool down = i < tok.size() && tok[i] == U'-';
    if (i < tok.size() && (tok[i] == U'+' || tok[i] == U'-')) ++i;
    const std::u32string_view e = digits();
    if (e.empty()) return std::nullopt;
    // The cap keeps a long run of exponent digits from overflowing the integer, and still lies far
    // beyond any exponent a double can hold.
    for (char32_t c : e) exponent = std::min(exponent * 10 + (c - U'0'), 1LL << 40);
    if (down) exponent = -exponent;
  }
  // The whole token has to be used up: "12m" stops at the "m" and is refused.
  if (i != tok.size()) return std::nullopt;

  // from_chars reads no leading "+" and, unlike strtod, ignores the locale.
  const std::string text = utf8(tok.substr(mantissa_at));
  double value = 0.0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc())
    return negative ? -value : value;
  // Out of range: too large, or so small that it reads as zero. The two lie hundreds of
  // decimal orders apart, so the order of the first significant digit tells which.
  const auto significant = [](char32_t c) { return c != U'0'; };
  // Becomes the power of ten of the first significant digit. "12e400" has its 1 at order 401 and
  // is refused; "0.05e-400" has its 5 at order -402 and reads as zero.
  long long order = exponent;
  if (const auto it = std::find_if(whole.begin(), whole.end(), significant); it != whole.end())
    order += whole.end() - it - 1;
  else
    order -= std::find_if(fraction.begin(), fraction.end(), significant) - fraction.begin() + 1;
  if (order >= 0) return std::nullopt;
  return negative ? -0.0 : 0.0;
}

std::string join(Tokens toks) {
  std::string out;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (i) out += ' ';
    out += utf8(toks[i]);
  }
  return out;
}

// Holds the state of a single parse, as run() moves the script out at the end. fail() reports
// _lineno, so that has to be set before any step that may throw.
class Parser {
 public:
  Script run(std::u32string_view text) {
    const auto lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      _lineno = static_cast<int>(i + 1);
      std::u32string_view line = lines[i];
      // The comment goes before the trim, so "speed 5  # slow" becomes "speed 5". Without a '#',
      // find returns npos and min turns that into the full length. A '#' inside a title starts a
      // comment too.
      line = trim(line.substr(0, std::min(line.find(U'#'), line.size())));
      if (line.empty()) continue;
      split_tokens(line, _toks);
      // The line is trimmed, so its first token starts at 0 and the substr leaves the rest with
      // its spacing, which title() reads. The other handlers take the tokens.
      directive(lower(_toks[0]), Tokens(_toks).subspan(1), line.substr(_toks[0].size()));
    }
    validate();
    return std::move(_script);
  }

 private:
  Script _script;
  std::unordered_set<std::string> _names;
  std::vector<std::u32string_view> _toks;  // of the current line, kept to spare allocations
  int _lineno = 0;

  [[noreturn]] void fail(const std::string& msg) const { throw ScriptError(_lineno, msg); }

  // One bad token fails the whole group, and the message quotes the group: the position in "key 1
  // x 3 h 0 p 0" is reported as "1 x 3".
  std::vector<double> numbers(Tokens toks, std::string_view label) const {
    std::vector<double> out;
    for (const auto& t : toks) {
      const auto v = to_number(t);
      if (!v) fail(fmt::format("{}: expected numbers, got \"{}\"", label, join(toks)));
      out.push_back(*v);
    }
    return out;
  }
  double number(std::u32string_view tok, std::string_view label) const {
    return numbers(Tokens(&tok, 1), label)[0];
  }

  // Null means that no shot has begun. The pointer is good until the next shot is added, which may
  // move the vector's storage.
  Shot* current() { return _script.shots.empty() ? nullptr : &_script.shots.back(); }

  // A point of the world: as far out and as high as every other position may lie.
  void inside(std::string_view label, const std::vector<double>& xyz) const {
    if (auto why = position_fault(label, xyz[0], xyz[1], xyz[2])) fail(*why);
  }

  // The order of the tests matters: title, view and shot work without a current shot and the rest
  // need one. An unknown word ahead of the first shot is therefore reported as standing before any
  // 'shot'.
  void directive(const std::string& cmd, Tokens args, std::u32string_view rest) {
    if (cmd == "title") return title(rest);
    if (cmd == "view") return view(args);
    if (cmd == "shot") return shot(args);
    Shot* s = current();
    if (!s) fail(fmt::format("'{}' before any 'shot'", cmd));
    if (cmd == "hour") return hour(*s, args);
    if (cmd == "aim") return aim(*s, args);
    if (cmd == "key") return key(*s, args);
    if (cmd == "orbit") return orbit(*s, args);
    if (cmd == "speed" || cmd == "hold" || cmd == "settle" || cmd == "duration" || cmd == "fov") {
      if (args.size() != 1) fail(fmt::format("'{}' takes one number", cmd));
      const double v = number(args[0], cmd);
      if (cmd == "speed") {
        if (!(v >= 1.0 && v <= 80.0)) fail("speed is 1..80 m/s");
        s->speed = v;
        // speed has a value even when the script gives none, so this flag is how validate() knows
        // that a still shot was given one.
        s->has_speed = true;
      } else if (cmd == "hold") {
        if (v > CINE_MAX_WAIT_S) fail(fmt::format("hold is at most {:g} s", CINE_MAX_WAIT_S));
        // A negative hold is raised to 0, not refused. "hold 0" still differs from no hold line,
        // which leaves the optional empty.
        s->hold = std::max(0.0, v);
      } else if (cmd == "settle") {
        if (v > CINE_MAX_WAIT_S) fail(fmt::format("settle is at most {:g} s", CINE_MAX_WAIT_S));
        s->settle = std::max(0.0, v);
      } else if (cmd == "duration") {
        if (!(v >= 1.0 && v <= 300.0)) fail("duration is 1..300 s");
        s->duration = v;
      } else {
        if (!(v >= 30.0 && v <= 110.0)) fail("fov is 30..110 degrees");
        s->fov = v;
      }
      return;
    }
    fail(fmt::format("unknown directive '{}'", cmd));
  }

  void title(std::u32string_view rest) {
    if (current()) fail("'title' is global \u2014 put it before the first shot");
    std::string kept;
    for (char32_t c : trim(rest))
      if (is_ascii_alnum(c) || c == U' ' || c == U'_' || c == U'-') kept += static_cast<char>(c);
    std::string clean;
    // Dropped characters can leave double or leading spaces, which are folded here: "A & B" is
    // kept as "A  B" and ends as "A B".
    for (char c : kept) {
      if (c == ' ' && (clean.empty() || clean.back() == ' ')) continue;
      clean += c;
    }
    if (!clean.empty() && clean.back() == ' ') clean.pop_back();
    if (clean.empty()) fail("'title' needs a name (letters, digits, space, _ or -)");
    _script.meta.title = clean;
  }

  void view(Tokens args) {
    if (current()) fail("'view' is global \u2014 put it before the first shot");
    if (args.size() != 1) fail("'view' takes one number");
    // The chunk manager clamps the distance again; this only keeps the conversion defined.
    const double v = std::clamp(std::trunc(number(args[0], "view")), double(INT_MIN), double(INT_MAX));
    // The fraction is already cut off towards zero, so "view 6.9" stores 6.
    _script.meta.view = static_cast<int>(v);
  }

  void shot(Tokens args) {
    // A token has at least one character, so all_of cannot pass an empty name here.
    const bool ok = args.size() == 1 && std::all_of(args[0].begin(), args[0].end(), [](char32_t c) {
                      return is_ascii_alnum(c) || c == U'_' || c == U'-';
                    });
    if (!ok) fail("'shot' takes one name (letters, digits, _ or -)");
    std::string name = utf8(args[0]);
    // Names are compared as written, so "Intro" and "intro" are two shots.
    if (!_names.insert(name).second) fail(fmt::format("duplicate shot '{}'", name));
    Shot s;
    s.name = std::move(name);
    s.line = _lineno;
    _script.shots.push_back(std::move(s));
  }

  void hour(Shot& s, Tokens args) {
    std::vector<double> v;
    if (args.size() == 1) {
      v = numbers(args, "hour");
    } else if (args.size() == 3 && lower(args[1]) == "to") {
      // Leaves out the word between the hours, so v holds two values for a time-lapse and one for
      // a fixed hour.
      const std::array<std::u32string_view, 2> ends{args[0], args[2]};
      v = numbers(ends, "hour");
    } else {
      fail("hour is 'hour H' or 'hour A to B' (a time-lapse)");
    }
    // The ends are checked one by one and not against each other, so "22 to 4" is accepted.
    for (double h : v)
      if (!(h >= 0.0 && h < 24.0)) fail("hour is 0..24");
    s.hour = v[0];
    // A later "hour 9" also clears the end hour left by an earlier "hour 6 to 18".
    s.hour2 = v.size() == 2 ? std::optional<double>(v[1]) : std::nullopt;
  }

  void aim(Shot& s, Tokens args) {
    if (args.size() != 3) fail("aim is 'aim TX TY TZ'");
    // A bare key turns the aim into angles as soon as it is read, so an aim given later could not
    // reach the keys before it.
    if (!s.keys.empty()) fail("'aim' goes before the shot's keys");
    const auto v = numbers(args, "aim");
    inside("aim", v);
    s.aim = std::array<double, 3>{v[0], v[1], v[2]};
  }

  // All three forms end as the same Key of position, heading and pitch; a look or aim target is
  // not stored in it.
  void key(Shot& s, Tokens args) {
    if (s.orbit) fail("a shot is keys OR an orbit");
    enum class Form { bare, look, angles };
    Form form;
    if (args.size() == 3) {
      form = Form::bare;
    } else if (args.size() == 7 && lower(args[3]) == "look") {
      form = Form::look;
    } else if (args.size() == 7 && lower(args[3]) == "h" && lower(args[5]) == "p") {
      form = Form::angles;
    } else {
      fail("key is 'key X Y Z look TX TY TZ', 'key X Y Z h H p P', or 'key X Y Z' under an 'aim'");
    }
    if (form == Form::bare && !s.aim) fail("bare 'key X Y Z' needs an 'aim' line first (or use look / h p)");
    const auto pos = numbers(args.subspan(0, 3), "key");
    inside("key", pos);
    Key k;
    k.pos = {pos[0], pos[1], pos[2]};
    if (form == Form::angles) {
      k.h = number(args[4], "h");
      k.p = number(args[6], "p");
      if (!(std::fabs(k.h) <= CINE_MAX_TURN_DEG))
        fail(fmt::format("h is -{0:g}..{0:g} degrees", CINE_MAX_TURN_DEG));
    } else {
      std::array<double, 3> target;
      if (form == Form::look) {
        const auto t = numbers(args.subspan(4, 3), "look");
        inside("look", t);
        target = {t[0], t[1], t[2]};
      } else {
        target = *s.aim;
      }
      const double dx = target[0] - k.pos[0], dy = target[1] - k.pos[1], dz = target[2] - k.pos[2];
      // Heading 0 looks along +y and grows towards -x: a target 10 along +x gives atan2(-10, 0),
      // which is -90 degrees.
      k.h = std::atan2(-dx, dy) * 180.0 / PI;
      k.p = std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * 180.0 / PI;
    }
    // Pitch is pulled into range where h is refused. A target straight below gives -90 and is
    // stored as -89.
    k.p = std::clamp(k.p, -89.0, 89.0);
    s.keys.push_back(k);
  }

  void orbit(Shot& s, Tokens args) {
    if (!s.keys.empty()) fail("a shot is keys OR an orbit");
    if (s.orbit) fail("one orbit per shot");
    if (args.size() < 3) fail("orbit CX CY CZ radius R height Z [arc DEG] [from DEG] [cw]");
    const auto c = numbers(args.subspan(0, 3), "orbit centre");
    Orbit o;
    o.cx = c[0];
    o.cy = c[1];
    o.cz = c[2];
    std::optional<double> radius, height;
    // Options may come in any order, and a repeated one overrides the earlier value.
    for (std::size_t i = 3; i < args.size(); ++i) {
      const std::string word = lower(args[i]);
      if (word == "cw") {
        o.cw = true;
        continue;
      }
      const bool option = word == "radius" || word == "height" || word == "arc" || word == "from";
      // An option word that ends the line has no value to read and fails here as well.
      if (!option || i + 1 >= args.size()) fail(fmt::format("orbit: bad token '{}'", utf8(args[i])));
      const double v = number(args[++i], word);
      if (word == "radius")
        radius = v;
      else if (word == "height")
        height = v;
      else if (word == "arc")
        o.arc = v;
      else
        o.from = v;
    }
    if (!radius || !height) fail("orbit needs radius and height");
    if (*radius < 2.0) fail("orbit radius under 2 m");
    inside("orbit centre", c);
    // The whole circle has to fit, however short the arc. With the centre at x = -100 and a radius
    // of 20, the value tested is 120, the far side.
    if (auto why = xy_fault("orbit", std::fabs(o.cx) + *radius, std::fabs(o.cy) + *radius)) fail(*why);
    if (!(*height >= 0.0 && *height <= WORLD_H))
      fail(fmt::format("orbit height is 0..{} (the world's height)", WORLD_H));
    if (!(std::fabs(o.arc) <= CINE_MAX_TURN_DEG))
      fail(fmt::format("orbit arc is -{0:g}..{0:g} degrees", CINE_MAX_TURN_DEG));
    if (!(std::fabs(o.from) <= CINE_MAX_TURN_DEG))
      fail(fmt::format("orbit from is -{0:g}..{0:g} degrees", CINE_MAX_TURN_DEG));
    o.radius = *radius;
    o.height = *height;
    s.orbit = o;
  }

  // Waits for the last line because a shot's directives may come in nearly any order: 'duration'
  // may stand before or after the key it belongs to.
  void validate() {
    for (const Shot& s : _script.shots) {
      _lineno = s.line;
      if (s.orbit && s.duration)
        fail(fmt::format("shot '{}': 'duration' is for still shots \u2014 an orbit paces by speed", s.name));
      if (s.orbit && s.aim)
        fail(fmt::format("shot '{}': an orbit aims at its centre \u2014 no 'aim'", s.name));
      if (s.orbit) continue;
      if (s.duration) {
        if (s.keys.size() != 1)
          fail(fmt::format("shot '{}': a still shot ('duration') takes exactly one key", s.name));
        if (s.has_speed)
          fail(fmt::format("shot '{}': a still shot paces by 'duration', not 'speed'", s.name));
      } else if (s.keys.size() < 2) {
        fail(fmt::format("shot '{}' needs two or more keys, an orbit, or one key + 'duration' (a still shot)",
                         s.name));
      }
    }
    _lineno = 1;
    if (_script.shots.empty()) fail("no shots in the script");
    if (_script.meta.title.empty())
      fail("script needs a 'title' line \u2014 it names the capture folder (captures/<title>/)");
  }
};

}  // namespace

// The decoded text is a temporary that lives until run() has returned, which covers the views the
// parser takes of it.
Script parse_script(std::string_view text) { return Parser().run(util::utf8_decode(text)); }

// Relies on the rules validate() keeps. A Shot put together by hand with a duration but no key
// makes at(0) throw.
CameraPath build_path(const Shot& shot) {
  if (shot.orbit) {
    const Orbit& o = *shot.orbit;
    const double b = o.from * PI / 180.0;
    // Bearing 0 puts the camera due north of the centre, 90 due east.
    const double a0 = std::atan2(std::cos(b), std::sin(b));
    // cw turns the sign of the sweep: arc 90 gives pi/2, and -pi/2 with cw. A negative arc
    // together with cw comes out positive again.
    const double sweep = o.arc * PI / 180.0 * (o.cw ? -1.0 : 1.0);
    return OrbitPath({o.cx, o.cy, o.cz}, o.radius, o.height, a0, sweep);
  }
  if (shot.duration) return StillPath(shot.keys.at(0), *shot.duration);
  return SplinePath(shot.keys);
}

}  // namespace qorvale
