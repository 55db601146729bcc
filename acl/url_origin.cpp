#include "acl/url_origin.h"

#include <charconv>

namespace valdenne::acl {

std::optional<std::uint16_t> DefaultPortOf(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The wider type lets 65536 parse and then fail the range test, while a number too big for 32 bits
// fails in from_chars. The end test refuses trailing text such as "80a".
std::optional<std::uint16_t> ParsePort(std::string_view digits) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      value > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

namespace {

// `lower` is in lower case already.
bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<UrlOrigin> ReadUrlOrigin(boost::urls::url_view url) {
  UrlOrigin origin;
  origin.scheme = AsciiLower(url.scheme());
  origin.hostType = url.host_type();
  origin.host = AsciiLower(url.host());
  // An empty port ("https://host:/") is no port, as in a browser.
  std::string_view port = url.port();
  if (url.has_port() && !port.empty()) {
    // Parsed here rather than with port_number(), which reads an overflowing port as 0.
    std::optional<std::uint16_t> value = ParsePort(port);
    if (!value) return std::nullopt;
    // A scheme without a known default gives an empty optional, which never equals a parsed port,
    // so its port is kept.
    if (DefaultPortOf(origin.scheme) != value) origin.port = value;
  }
  return origin;
}

bool HasOrigin(boost::urls::url_view url, const UrlOrigin& origin) {
  if (url.host_type() != origin.hostType || !EqualsIgnoringAsciiCase(url.scheme(), origin.scheme)) {
    return false;
  }
  std::string_view host = url.encoded_host();
  // The stored host is decoded, so an escaped one can't be compared byte by byte: "%61.example"
  // has to become "a.example" first.
  if (host.find('%') != std::string_view::npos) {
    std::optional<UrlOrigin> read = ReadUrlOrigin(url);
    return read && *read == origin;
  }
  if (!EqualsIgnoringAsciiCase(host, origin.host)) return false;
  std::optional<std::uint16_t> port;
  if (url.has_port() && !url.port().empty()) {
    port = ParsePort(url.port());
    if (!port) return false;
    // The schemes are equal, so the origin's (lower-case) one gives the default.
    if (DefaultPortOf(origin.scheme) == port) port.reset();
  }
  return port == origin.port;
}

}  // namespace valdenne::acl
