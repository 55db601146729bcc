/*
 * Decides whether a grant covers a page and whether a pattern covers a label. GrantOrigin::Matches
 * compares kinds first and hands remote pages to MatchesUrlPattern, which splits the pattern into
 * scheme, host, port and path, reads the page URL into an origin and compares part by part. The
 * text parts go through MatchesLabelPattern, the ports are compared as numbers. A pattern or URL
 * that can't be read gives no match.
 */
#include "acl/grant_table.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "acl/url_origin.h"

namespace valdenne::acl {

namespace {

// The index just past the UTF-8 code point that starts at `i`.
std::size_t NextCodePoint(std::string_view text, std::size_t i) {
  // Needs `i` below text.size(): the first byte is stepped over unchecked, then its continuation
  // bytes (10xxxxxx). For "é", the bytes C3 A9, index 0 gives 2.
  ++i;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

struct UrlPattern {
  std::string scheme;
  std::string host;
  enum class Port { Default, Any, Given };
  Port port = Port::Default;
  std::uint16_t givenPort = 0;
  // A view into the pattern text, unlike the copied scheme and host, so it is valid only while
  // that text lives.
  std::optional<std::string_view> path;
};

std::optional<UrlPattern> ReadUrlPattern(std::string_view pattern) {
  const std::size_t schemeEnd = pattern.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  UrlPattern parts;
  parts.scheme = AsciiLower(pattern.substr(0, schemeEnd));

  std::string_view rest = pattern.substr(schemeEnd + 3);
  const std::size_t pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  if (pathStart != std::string_view::npos) parts.path = rest.substr(pathStart);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::optional<std::string_view> port;
  // Colons inside a bracketed IPv6 host don't start a port: "[::1]:8080" gives host "[::1]" and
  // port "8080".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  parts.host = AsciiLower(host);

  if (port && *port == "*") {
    parts.port = UrlPattern::Port::Any;
  } else if (port && !port->empty()) {
    std::optional<std::uint16_t> value = ParsePort(*port);
    if (!value) return std::nullopt;
    if (DefaultPortOf(parts.scheme) != value) {
      parts.port = UrlPattern::Port::Given;
      parts.givenPort = *value;
    }
  }
  return parts;
}

bool PortMatches(const UrlPattern& pattern, const std::optional<std::uint16_t>& port) {
  switch (pattern.port) {
    case UrlPattern::Port::Default:
      return !port.has_value();
    case UrlPattern::Port::Any:
      return true;
    case UrlPattern::Port::Given:
      return port == pattern.givenPort;
  }
  return false;
}

}  // namespace

// Only the latest "*" is remembered, since lengthening an earlier run can't help once the part
// between the two has matched. With "a*c" and "abcc" the run grows from "" to "b" to "bc", after
// which the last "c" matches.
bool MatchesLabelPattern(std::string_view pattern, std::string_view label) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  // Where the last "*" was, and where in the label its run currently ends; on a mismatch
  // that run grows by one character and matching resumes after the "*".
  std::size_t afterStar = kNone;
  std::size_t starRunEnd = 0;
  while (t < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      afterStar = ++p;
      starRunEnd = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t = NextCodePoint(label, t);
    } else if (p < pattern.size() && pattern[p] == label[t]) {
      ++p;
      ++t;
    } else if (afterStar != kNone) {
      p = afterStar;
      // Growing by whole code points keeps `t` at the start of one, so a later "?" can't take half
      // a character.
      starRunEnd = NextCodePoint(label, starRunEnd);
      t = starRunEnd;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MatchesUrlPattern(std::string_view pattern, std::string_view pageUrl) {
  std::optional<UrlPattern> expected = ReadUrlPattern(pattern);
  if (!expected) return false;
  auto parsed = boost::urls::parse_uri(pageUrl);
  if (!parsed) return false;
  std::optional<UrlOrigin> page = ReadUrlOrigin(*parsed);
  if (!page) return false;

  if (!MatchesLabelPattern(expected->scheme, page->scheme)) return false;
  if (!MatchesLabelPattern(expected->host, page->host)) return false;
  if (!PortMatches(*expected, page->port)) return false;
  if (!expected->path) return true;

  // Dot segments are resolved first, so "/a/../admin" is not taken for a page below "/a/".
  boost::urls::url normalized(*parsed);
  normalized.normalize_path();
  // This view points into `normalized`, which has to live until the match below is done.
  std::string_view path = normalized.encoded_path();
  return MatchesLabelPattern(*expected->path, path.empty() ? std::string_view("/") : path);
}

bool GrantOrigin::Matches(const PageOrigin& page) const {
  switch (kind_) {
    case Kind::Local:
      return page.kind() == PageOrigin::Kind::Local;
    case Kind::Remote:
      return page.kind() == PageOrigin::Kind::Remote && MatchesUrlPattern(urlPattern_, page.url());
  }
  return false;
}

}  // namespace valdenne::acl
