#include "game/film/screencap.h"

#include <algorithm>
#include <array>
#include <optional>

#include "util/fs.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace qorvale {

namespace {

// Bytes that are not UTF-8 read as U+FFFD, so a damaged name still cleans to something.
std::u32string decode_lenient(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::optional<char32_t> c = util::utf8_next(text, i)) {
      out.push_back(*c);
    } else {
      out.push_back(U'\uFFFD');
      ++i;
    }
  }
  return out;
}

bool refused_by_windows(char32_t c) {
  return c < 0x20 || c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'/' || c == U'\\' ||
         c == U'|' || c == U'?' || c == U'*';
}

// Every run of characters that `pick` accepts becomes one "_".
template <class Pick>
std::u32string collapse(const std::u32string& s, Pick pick) {
  std::u32string out;
  bool in_run = false;
  for (char32_t c : s) {
    if (pick(c)) {
      if (!in_run) out.push_back(U'_');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return out;
}

std::u32string lower_ascii(std::u32string s) {
  for (char32_t& c : s)
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  return s;
}

bool device_name(const std::u32string& s) {
  const std::u32string l = lower_ascii(s);
  if (l == U"con" || l == U"prn" || l == U"aux" || l == U"nul") return true;
  return l.size() == 4 && (l.starts_with(U"com") || l.starts_with(U"lpt")) && l[3] >= U'1' && l[3] <= U'9';
}

}  // namespace

std::string sanitize(std::string_view name, const std::filesystem::path& directory) {
  std::u32string s = decode_lenient(name);
  const auto trim = [](std::u32string& t, auto strip) {
    while (!t.empty() && strip(t.front())) t.erase(t.begin());
    while (!t.empty() && strip(t.back())) t.pop_back();
  };
  trim(s, util::is_white_space);
  if (s.size() >= 4 && lower_ascii(s.substr(s.size() - 4)) == U".png") s.resize(s.size() - 4);
  s = collapse(s, refused_by_windows);
  s = collapse(s, util::is_white_space);
  trim(s, [](char32_t c) { return c == U'.' || c == U' ' || c == U'_'; });
  if (device_name(s)) s.insert(s.begin(), U'_');

  // 255 is the limit of one path component and 259 of a whole path; the separator, ".png"
  // and a collision suffix such as "_2" need 1, 4 and 5 of them.
  const auto dir_length = static_cast<long long>(decode_lenient(util::path_text(directory)).size());
  const long long cap = std::min(255LL, 259LL - dir_length - 1) - 4 - 5;
  if (static_cast<long long>(s.size()) > std::max(cap, 0LL))
    s.resize(static_cast<std::size_t>(std::max(cap, 0LL)));

  std::string out;
  for (char32_t c : s) util::utf8_append(out, c);
  return out;
}

}  // namespace qorvale
