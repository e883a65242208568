/*
 * Converts between UTF-8, UTF-16 and code points. The UTF-8 readers all step through text with
 * utf8_next, which moves the index only on success, so each caller decides what a bad byte means:
 * utf8_decode throws, while the lossy readers and echo count it as one character and step over it
 * themselves.
 */
#include "util/utf8.h"

#include <stdexcept>

namespace util {

std::optional<char32_t> utf8_next(std::string_view s, std::size_t& i) {
  if (i >= s.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  // min is the smallest value that needs this length; a lower result is an overlong form. C0 80
  // decodes to 0, below 0x80, and is refused.
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1Fu;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0Fu;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07u;
    min = 0x10000;
  } else
    return std::nullopt;
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

// Checks nothing: a surrogate or a value past U+10FFFF would give bytes that utf8_next refuses.
void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string utf8_decode_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::optional<char32_t> c = utf8_next(text, i)) {
      out.push_back(*c);
    } else {
      out.push_back(U'\uFFFD');
      // Skipping one byte, not the length the lead byte promised, keeps what follows: E2 82 41
      // reads as two U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (utf8_next(text, i)) {
      out.append(text.substr(start, i - start));
    } else {
      utf8_append(out, U'\uFFFD');
      ++i;
    }
  }
  return out;
}

std::string echo(std::string_view text, std::size_t max_chars) {
  // No text of at most `max_chars` bytes can have more characters than that.
  if (text.size() <= max_chars) return utf8_lossy(text);
  std::size_t chars = 0, cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++chars) {
    // Marks where the first character too many starts, so the cut never splits a sequence; the
    // loop runs on to count the rest for the message.
    if (chars == max_chars) cut = i;
    if (!utf8_next(text, i)) ++i;
  }
  if (chars <= max_chars) return utf8_lossy(text);
  std::string digits = std::to_string(chars), grouped;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // A comma goes wherever a multiple of three digits remains: 1234567 gets one at k = 1 and k =
    // 4.
    if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
    grouped += digits[k];
  }
  return utf8_lossy(text.substr(0, cut)) + "\u2026 (" + grouped + " characters)";
}

std::u32string utf8_decode(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto cp = utf8_next(text, i);
    if (!cp) throw std::invalid_argument("text is not valid UTF-8");
    out += *cp;
  }
  return out;
}

std::u16string utf16_encode(std::u32string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      // The 20 bits left are split in half: U+1F600 leaves 0xF600, giving D83D and DE00.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp));
    }
  }
  return out;
}

std::u32string utf16_decode(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // The bounds test comes before text[i + 1] is read, so a high half at the very end falls
    // through to the lone case.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

}  // namespace util
