#pragma once

// Media types as sent in a Content-Type header:
//   type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] )
// Type, subtype and parameter names are tokens and compare case-insensitively.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valdenne::bridge {

struct MediaTypeParameter {
  std::string_view name;
  std::string value;  // a quoted string without its quotes and escapes
};

// Type and subtype are views into the parsed text.
struct MediaType {
  std::string_view type;
  std::string_view subtype;
  std::vector<MediaTypeParameter> parameters;

  // "*/*"
  bool IsWildcard() const { return type == "*" && subtype == "*"; }
  // Same type and subtype, and no parameters.
  bool IsExactly(std::string_view otherType, std::string_view otherSubtype) const;
};

// Surrounding spaces and tabs are ignored; anything else that doesn't fit the grammar
// gives nothing.
std::optional<MediaType> ParseMediaType(std::string_view text);

}  // namespace valdenne::bridge
