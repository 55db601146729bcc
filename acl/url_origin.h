#pragma once

// The parts of a URL that decide whether two URLs share an origin, normalised the way a
// browser's URL parser leaves them: lower-case scheme and host name, and no port when the
// port is the scheme's default. Internal to acl/.

#include <boost/url/host_type.hpp>
#include <boost/url/url_view.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace valdenne::acl {

std::optional<std::uint16_t> DefaultPortOf(std::string_view scheme);

// Decimal digits only, at most 65535.
std::optional<std::uint16_t> ParsePort(std::string_view digits);

struct UrlOrigin {
  std::string scheme;
  boost::urls::host_type hostType = boost::urls::host_type::none;
  std::string host;                   // decoded; lower case
  std::optional<std::uint16_t> port;  // absent: none given, or the scheme's default

  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

// Absent when the URL names a port that doesn't fit in 16 bits: such a URL shares an
// origin with nothing.
std::optional<UrlOrigin> ReadUrlOrigin(boost::urls::url_view url);

// ReadUrlOrigin(url) == origin, for an `origin` that ReadUrlOrigin gave; it copies
// nothing of a URL without percent-escapes in its host, which is every page's origin
// that a browser reports.
bool HasOrigin(boost::urls::url_view url, const UrlOrigin& origin);

std::string AsciiLower(std::string_view text);

}  // namespace valdenne::acl
