/*
 * Checks, decodes and escapes text byte by byte for headers, URLs and scripts. One UTF-8 scanner,
 * WellFormedLength, decides what is well formed for IsUtf8, RepairUtf8 and JsonStringOf, so the
 * three agree on every sequence. The escapers mostly copy unchanged text and replace only what
 * would end or alter a literal. A value bound for a quoted script literal passes through JSON
 * first and EscapeForSingleQuotedJs second, since the script engine undoes the outer layer before
 * JSON.parse sees the inner one.
 */
#include "bridge/text_encoding.h"

namespace valdenne::bridge {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool InRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// Length of the well-formed sequence at `i`, or 0; `*consumed` is then the length of the
// maximal ill-formed part (at least 1) that one U+FFFD replaces.
std::size_t WellFormedLength(std::string_view s, std::size_t i, std::size_t* consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  *consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte has narrower bounds for some leads. E0 and F0 raise the lower one to shut
  // out overlong forms, ED lowers the upper one to shut out surrogates, and F4 lowers it to stop
  // at U+10FFFF.
  unsigned char secondLow = 0x80, secondHigh = 0xBF;
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (InRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    // 80 to C1 and F5 to FF start no sequence; C0 and C1 could only begin overlong forms.
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    // Text cut off mid-sequence: for E2 80 at the end `*consumed` is 2, so both bytes become a
    // single U+FFFD. E0 80 80 instead fails at its second byte with 1 consumed, and yields three.
    if (i + k >= s.size()) return 0;
    const unsigned char low = k == 1 ? secondLow : 0x80;
    const unsigned char high = k == 1 ? secondHigh : 0xBF;
    if (!InRange(byte(i + k), low, high)) return 0;
    *consumed = k + 1;
  }
  return length;
}

// Appends the UTF-8 sequence at `i`, or U+FFFD for the ill-formed part there; returns
// where the next one starts.
std::size_t AppendRepaired(std::string& out, std::string_view s, std::size_t i) {
  std::size_t consumed = 0;
  if (const std::size_t length = WellFormedLength(s, i, &consumed); length > 0) {
    out.append(s.substr(i, length));
    return i + length;
  }
  out.append(kReplacementCharacter);
  return i + consumed;
}

}  // namespace

bool IsHeaderText(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 0x20 && byte < 0x7F))) return false;
  }
  return true;
}

std::optional<std::uint32_t> ParseDecimalU32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Tested after the sign is dropped, so "+" alone is refused like empty text. A second "+" fails
  // the digit test.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so `value` is at most 4294967295 before the next multiplication and
    // the 64-bit sum can't overflow however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    // Fewer than two characters follow this "%", so no later one can be complete either; the rest
    // is copied below.
    if (at + 2 >= text.size()) break;
    const int high = HexValue(text[at + 1]);
    const int low = HexValue(text[at + 2]);
    // Only this "%" is passed over, and the search goes on at the next character: "%%41" gives
    // "%A".
    if (high < 0 || low < 0) continue;
    out.append(text.substr(copied, at - copied));
    out.push_back(static_cast<char>(high * 16 + low));
    copied = at + 3;
    // With the loop's own step this lands behind the escape. Decoded bytes are not looked at
    // again: "%2541" gives "%41", not "A".
    at += 2;
  }
  out.append(text.substr(copied));
  return out;
}

bool IsUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t length = WellFormedLength(bytes, i, &consumed);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string RepairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) i = AppendRepaired(out, bytes, i);
  return out;
}

std::string EscapeForSingleQuotedJs(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      // Doubling keeps JSON's own escapes alive: the two characters \n in JSON text become \\n,
      // which the script literal turns back into \n for JSON.parse.
      case '\\':
        out += "\\\\";
        continue;
      case '\'':
        out += "\\'";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with(kLineSeparator)) {
      out += "\\u2028";
      // Together with the loop's ++i this steps over all three bytes of the separator.
      i += 2;
    } else if (rest.starts_with(kParagraphSeparator)) {
      out += "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string JsonTextForScript(std::string_view jsonText) {
  std::string out;
  std::size_t start = 0;
  // Both separators start with E2 80; a scan for that pair keeps the common case a copy.
  for (std::size_t at = jsonText.find("\xE2\x80"); at != std::string_view::npos;
       at = jsonText.find("\xE2\x80", at + 1)) {
    const std::string_view rest = jsonText.substr(at);
    const bool line = rest.starts_with(kLineSeparator);
    // Other characters share the two leading bytes, such as U+2019 (E2 80 99); they stay in the
    // run still to be copied.
    if (!line && !rest.starts_with(kParagraphSeparator)) continue;
    out.append(jsonText.substr(start, at - start));
    out += line ? "\\u2028" : "\\u2029";
    start = at + 3;
    at += 2;
  }
  // A replacement sets `start` to at least 3, so 0 means that nothing was replaced.
  if (start == 0) return std::string(jsonText);
  out.append(jsonText.substr(start));
  return out;
}

std::string JsonStringOf(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Runs of printable ASCII other than quote and backslash are copied as they are.
  std::size_t copied = 0;
  std::size_t i = 0;
  // Copies the pending run from `copied` up to `i`, so it has to run before `i` moves past the
  // byte that ended the run.
  const auto flush = [&] { out.append(text.substr(copied, i - copied)); };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      ++i;
      continue;
    }
    flush();
    if (byte >= 0x80) {
      // The sequence is already in `out`, repaired if need be, so the next run starts behind it.
      copied = i = AppendRepaired(out, text, i);
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
    copied = ++i;
  }
  flush();
  out.push_back('"');
  return out;
}

}  // namespace valdenne::bridge
