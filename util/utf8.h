#pragma once
// UTF-8 decoding and encoding, strict: overlong forms, surrogates and values past U+10FFFF
// are not UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Decodes the sequence at text[i] and advances i past it; nullopt (i unchanged) when the
// bytes there are not UTF-8.
std::optional<char32_t> utf8_next(std::string_view text, std::size_t& i);
void utf8_append(std::string& out, char32_t code_point);
// Throws std::invalid_argument for text that is not UTF-8.
std::u32string utf8_decode(std::string_view text);
// Text from outside taken whole: every byte that does not begin a UTF-8 sequence reads as
// U+FFFD, so the result can always be written where UTF-8 is required (JSON, the console).
std::u32string utf8_decode_lossy(std::string_view text);
std::string utf8_lossy(std::string_view text);
// UTF-16 as the Windows clipboard holds it: a code point past U+FFFF becomes a surrogate
// pair, and in decoding a pair becomes one code point again while a lone half reads U+FFFD.
std::u16string utf16_encode(std::u32string_view text);
std::u32string utf16_decode(std::u16string_view text);

}  // namespace util
