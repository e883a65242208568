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
// Text from outside quoted in a message, an answer or a log line: whole when it has at most
// `max_chars` characters, else its first `max_chars` followed by the whole length, as in
// "abc… (33,554,432 characters)", so that no quote carries a client's megabytes. Read as
// utf8_lossy reads it: a byte that is not UTF-8 is one character, U+FFFD.
inline constexpr std::size_t ECHO_CHARS = 200;
std::string echo(std::string_view text, std::size_t max_chars = ECHO_CHARS);
// UTF-16 as the Windows clipboard holds it: a code point past U+FFFF becomes a surrogate
// pair, and in decoding a pair becomes one code point again while a lone half reads U+FFFD.
std::u16string utf16_encode(std::u32string_view text);
std::u32string utf16_decode(std::u16string_view text);

}  // namespace util
