/*
 * Parses a Content-Type value in one pass from left to right, without backtracking. ParseMediaType
 * trims the text and drives a Reader, whose methods each consume one piece of the grammar and
 * leave the position after it. The first piece that doesn't fit ends the parse with nullopt, so no
 * partly read type gets out.
 */
#include "bridge/media_type.h"

#include "base/http.h"

namespace valdenne::bridge {

namespace {

bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // The separators "/", ";", "=" and the double quote are absent, which is what makes Token stop
  // at them.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Inside a quoted string, plain or escaped: no control characters except tab.
bool IsQuotedStringByte(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would fail the 0x20 test without
  // this cast.
  const auto byte = static_cast<unsigned char>(c);
  return c == '\t' || (byte >= 0x20 && byte != 0x7F);
}

// A cursor over the text. Peek doesn't check for the end, so callers test AtEnd first.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  char Peek() const { return text_[pos_]; }
  bool Take(char c) {
    if (AtEnd() || Peek() != c) return false;
    ++pos_;
    return true;
  }
  void SkipSpaces() {
    while (!AtEnd() && IsSpace(Peek())) ++pos_;
  }
  // Gives an empty view, without moving, when no token starts here; callers must check for that.
  std::string_view Token() {
    const std::size_t start = pos_;
    while (!AtEnd() && IsTokenChar(Peek())) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  std::optional<std::string> QuotedString() {
    std::string value;
    if (!Take('"')) return std::nullopt;
    while (!AtEnd()) {
      const char c = text_[pos_++];
      if (c == '"') return value;
      if (c == '\\') {
        if (AtEnd() || !IsQuotedStringByte(Peek())) return std::nullopt;
        // The escaped character is kept and its backslash dropped, so an escaped quote doesn't end
        // the string.
        value.push_back(text_[pos_++]);
        continue;
      }
      if (!IsQuotedStringByte(c)) return std::nullopt;
      value.push_back(c);
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool MediaType::IsExactly(std::string_view otherType, std::string_view otherSubtype) const {
  // "application/json; charset=utf-8" doesn't match application/json, but "application/json;"
  // does, as an empty parameter is never stored.
  return parameters.empty() && EqualsIgnoringAsciiCase(type, otherType) &&
         EqualsIgnoringAsciiCase(subtype, otherSubtype);
}

std::optional<MediaType> ParseMediaType(std::string_view text) {
  Reader reader(TrimSpaces(text));
  MediaType mediaType;
  mediaType.type = reader.Token();
  if (mediaType.type.empty() || !reader.Take('/')) return std::nullopt;
  mediaType.subtype = reader.Token();
  if (mediaType.subtype.empty()) return std::nullopt;
  while (true) {
    reader.SkipSpaces();
    if (reader.AtEnd()) return mediaType;
    if (!reader.Take(';')) return std::nullopt;
    reader.SkipSpaces();
    // An empty parameter (";;" or a trailing ";") is allowed.
    if (reader.AtEnd() || reader.Peek() == ';') continue;
    MediaTypeParameter parameter;
    parameter.name = reader.Token();
    // No space may stand before "=": "a =b" is refused.
    if (parameter.name.empty() || !reader.Take('=')) return std::nullopt;
    if (!reader.AtEnd() && reader.Peek() == '"') {
      std::optional<std::string> quoted = reader.QuotedString();
      if (!quoted) return std::nullopt;
      parameter.value = std::move(*quoted);
    } else {
      std::string_view token = reader.Token();
      // "a=" is refused, while a quoted empty string is a valid empty value.
      if (token.empty()) return std::nullopt;
      parameter.value = std::string(token);
    }
    mediaType.parameters.push_back(std::move(parameter));
  }
}

}  // namespace valdenne::bridge
