#pragma once

// Small text codecs of the bridge: header-value checks, numbers in headers, percent
// decoding, UTF-8 repair, and the escaping that keeps data inside a script literal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace valdenne::bridge {

// A header value that can be read as text: space to "~", and tab.
bool IsHeaderText(std::string_view value);

// Decimal digits with an optional leading "+", at most 4294967295 (leading zeros allowed).
std::optional<std::uint32_t> ParseDecimalU32(std::string_view text);

// Decodes every "%" followed by two hex digits; a "%" without them stays as it is (as
// browsers' URL decoding does). The result is bytes, not necessarily UTF-8.
std::string PercentDecode(std::string_view text);

bool IsUtf8(std::string_view bytes);

// Replaces each ill-formed UTF-8 sequence (each maximal ill-formed part) with U+FFFD.
std::string RepairUtf8(std::string_view bytes);

// The text as the body of a single-quoted JavaScript string literal: backslash and quote
// escaped, and the line terminators that would end the literal (CR, LF, U+2028, U+2029)
// written as escapes, so no content can leave the literal.
std::string EscapeForSingleQuotedJs(std::string_view text);

// JSON text made safe to embed as a JavaScript expression in any engine: raw U+2028 and
// U+2029 (which can only occur inside JSON strings) are written as \u escapes. Engines
// before ES2019 end a line at them. The JSON value is unchanged.
std::string JsonTextForScript(std::string_view jsonText);

// A text as a JSON string; ill-formed UTF-8 becomes U+FFFD instead of failing.
std::string JsonStringOf(std::string_view text);

}  // namespace valdenne::bridge
