// The media-type parser against an independent reading of the HTTP grammar:
//   type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] )
// with surrounding spaces and tabs ignored; then round trips of what it parsed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/media_type.h"
#include "fuzz/property.h"

namespace {

using valdenne::bridge::MediaType;
using valdenne::bridge::ParseMediaType;

struct Parameter {
  std::string name;
  std::string value;
};

// Holds owned strings rather than views, because a quoted value with escapes is not a contiguous
// piece of the input and has to be built byte by byte.
struct Expectation {
  std::string type;
  std::string subtype;
  std::vector<Parameter> parameters;
};

// Spells out ASCII ranges instead of using isalnum, so the locale has no effect.
bool IsTchar(unsigned char c) {
  if (c >= 0x80) return false;
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsWhitespace(unsigned char c) { return c == ' ' || c == '\t'; }

// qdtext: HTAB, SP, visible ASCII except '"' and '\', and bytes from 0x80.
bool IsQdtext(unsigned char c) {
  return c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) ||
         (c >= 0x5D && c <= 0x7E) || c >= 0x80;
}

// quoted-pair: "\" then HTAB, SP, visible ASCII or a byte from 0x80.
bool IsQuotable(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// Reads the text once, left to right: i_ only moves forward and never passes s_.size(). Run trims
// s_ and uses up the cursor, so each object serves for one call.
class Recogniser {
 public:
  explicit Recogniser(std::string_view text) : s_(text) {}

  std::optional<Expectation> Run() {
    while (i_ < s_.size() && IsWhitespace(At(i_))) ++i_;
    std::size_t end = s_.size();
    while (end > i_ && IsWhitespace(At(end - 1))) --end;
    // Cuts only the tail and keeps the leading blanks, so i_ stays a valid index: for " a/b " i_
    // is 1 and s_ becomes " a/b". Input of blanks alone leaves i_ at the end, and the empty type
    // is then refused.
    s_ = s_.substr(0, end);

    Expectation result;
    result.type = Token();
    // No blanks are skipped around the slash, so "a /b" fails here: Token stops at the space and
    // Take finds no '/'.
    if (result.type.empty() || !Take('/')) return std::nullopt;
    result.subtype = Token();
    if (result.subtype.empty()) return std::nullopt;
    while (true) {
      Whitespace();
      if (i_ == s_.size()) return result;
      if (!Take(';')) return std::nullopt;
      Whitespace();
      // An empty parameter is allowed. The semicolon seen here is left for the next pass to take,
      // so "a/b;;c=d" gives one parameter and "a/b;" gives none.
      if (i_ == s_.size() || At(i_) == ';') continue;
      Parameter parameter;
      parameter.name = Token();
      if (parameter.name.empty() || !Take('=')) return std::nullopt;
      // A quoted value may be empty, as in c="", while a bare one needs at least one character.
      // Blanks around '=' are refused in either form.
      if (Take('"')) {
        std::optional<std::string> value = QuotedRest();
        if (!value) return std::nullopt;
        parameter.value = *value;
      } else {
        parameter.value = Token();
        if (parameter.value.empty()) return std::nullopt;
      }
      // Repeated names are kept in input order, since the fuzzer compares parameters by position.
      result.parameters.push_back(parameter);
    }
  }

 private:
  // The cast keeps bytes from 0x80 positive where char is signed, which the range tests rely on.
  // The caller must check k against the size first.
  unsigned char At(std::size_t k) const { return static_cast<unsigned char>(s_[k]); }
  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void Whitespace() {
    while (i_ < s_.size() && IsWhitespace(At(i_))) ++i_;
  }
  // An empty result means no token starts here, and the cursor has not moved; callers treat that
  // as failure.
  std::string Token() {
    const std::size_t start = i_;
    while (i_ < s_.size() && IsTchar(At(i_))) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }
  // Expects the opening quote to be taken already and takes the closing one itself. Escapes are
  // resolved on the way, so the rest a\"b" yields a"b. Running out of text before a closing quote
  // is a failure.
  std::optional<std::string> QuotedRest() {
    std::string value;
    while (i_ < s_.size()) {
      const unsigned char c = At(i_++);
      if (c == '"') return value;
      if (c == '\\') {
        // The size test must come first, as a backslash may be the last byte.
        if (i_ == s_.size() || !IsQuotable(At(i_))) return std::nullopt;
        value.push_back(s_[i_++]);
      } else if (IsQdtext(c)) {
        value.push_back(static_cast<char>(c));
      } else {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Compares addresses, not contents, to prove that a view points into the caller's buffer and not
// into a copy.
bool Within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Escaping these two characters is enough because an accepted value holds no control character but
// tab, and tab may stand unescaped between quotes.
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<MediaType> parsed = ParseMediaType(text);
  const std::optional<Expectation> expected = Recogniser(text).Run();

  // Everything after the early return reads expected having tested only parsed, so it relies on
  // this property.
  FUZZ_PROPERTY(parsed.has_value() == expected.has_value(),
                std::string(text) + (parsed ? " was accepted" : " was refused"));
  if (!parsed) return 0;

  FUZZ_PROPERTY(parsed->type == expected->type && parsed->subtype == expected->subtype,
                std::string(text));
  // Equal counts have to be established before the loop indexes both lists with the same k.
  FUZZ_PROPERTY(parsed->parameters.size() == expected->parameters.size(), std::string(text));
  for (std::size_t k = 0; k < parsed->parameters.size(); ++k) {
    FUZZ_PROPERTY(parsed->parameters[k].name == expected->parameters[k].name &&
                      parsed->parameters[k].value == expected->parameters[k].value,
                  std::string(text) + " parameter " + std::to_string(k));
    // Only the name is held to this. A value with escapes has no matching run of bytes in the
    // input, so it can't be required to point there.
    FUZZ_PROPERTY(Within(parsed->parameters[k].name, text), std::string(text));
  }
  FUZZ_PROPERTY(Within(parsed->type, text) && Within(parsed->subtype, text), std::string(text));

  FUZZ_PROPERTY(parsed->IsWildcard() == (parsed->type == "*" && parsed->subtype == "*"),
                std::string(text));
  // Type and subtype compare without regard to case, and only a bare type is "exactly" one.
  FUZZ_PROPERTY(
      parsed->IsExactly(Upper(parsed->type), Upper(parsed->subtype)) == parsed->parameters.empty(),
      std::string(text));

  // Written back in canonical form, it parses to the same thing.
  std::string written = std::string(parsed->type) + "/" + std::string(parsed->subtype);
  // Values are quoted even where a token would do, so a/b;c=d is written as a/b; c="d". This also
  // covers empty values, which have no bare form.
  for (const auto& parameter : parsed->parameters) {
    written += "; " + std::string(parameter.name) + "=" + Quoted(parameter.value);
  }
  // The result may point into written, so that string must stay alive and unchanged until the last
  // comparison.
  const std::optional<MediaType> again = ParseMediaType(written);
  FUZZ_PROPERTY(again && again->type == parsed->type && again->subtype == parsed->subtype &&
                    again->parameters.size() == parsed->parameters.size(),
                written);
  for (std::size_t k = 0; k < again->parameters.size(); ++k) {
    FUZZ_PROPERTY(again->parameters[k].name == parsed->parameters[k].name &&
                      again->parameters[k].value == parsed->parameters[k].value,
                  written);
  }
  return 0;
}
