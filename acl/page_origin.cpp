#include "acl/page_origin.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <utility>

#include "acl/url_origin.h"

namespace valdenne::acl {

namespace {

constexpr std::string_view kLocalhostSuffix = ".localhost";

bool IsDomain(const UrlOrigin& origin) {
  return origin.hostType == boost::urls::host_type::name && !origin.host.empty();
}

// Pages are local if they could be written relative to the base: the base has a host and
// an absolute path, and the page has the base's scheme, host and port.
std::unique_ptr<const UrlOrigin> RelativeBase(const std::optional<boost::urls::url>& base) {
  if (!base || !base->has_authority() || !base->is_path_absolute()) return nullptr;
  std::optional<UrlOrigin> origin = ReadUrlOrigin(*base);
  if (!origin) return nullptr;
  return std::make_unique<const UrlOrigin>(std::move(*origin));
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved, general and sub-delimiters: what may stand unescaped somewhere in a URI.
bool IsUriCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

// What a browser accepts in a host but RFC 3986 doesn't. Everything else a browser
// refuses there too (spaces, "|", "^", "<", a stray "%"), so it stays as it is and the
// URL is refused.
bool IsBrowserOnlyHostCharacter(char c) { return c == '"' || c == '{' || c == '}' || c == '`'; }

void AppendEscaped(std::string& out, char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

std::optional<boost::urls::url> ReencodeBrowserUrl(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string out(text.substr(0, colon + 1));
  const std::string_view rest = text.substr(colon + 1);
  std::size_t authorityEnd = 0;
  if (rest.starts_with("//")) authorityEnd = std::min(rest.find_first_of("/?#", 2), rest.size());
  out.reserve(text.size() + 16);
  bool inFragment = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    bool keep = false;
    if (i < authorityEnd) {
      keep = !IsBrowserOnlyHostCharacter(c);
    } else if (c == '%') {
      keep = i + 2 < rest.size() && IsHexDigit(rest[i + 1]) && IsHexDigit(rest[i + 2]);
    } else if (c == '#') {
      keep = !std::exchange(inFragment, true);
    } else if (c == '[' || c == ']') {
      keep = false;
    } else {
      keep = IsUriCharacter(c);
    }
    if (keep) {
      out += c;
    } else {
      AppendEscaped(out, c);
    }
  }
  auto parsed = boost::urls::parse_uri(out);
  if (!parsed) return std::nullopt;
  return boost::urls::url(*parsed);
}

}  // namespace

std::optional<boost::urls::url_view> ReadPageUrl(std::string_view text,
                                                 std::shared_ptr<const boost::urls::url>& storage) {
  if (auto asItStands = boost::urls::parse_uri(text)) return *asItStands;
  std::optional<boost::urls::url> reencoded = ReencodeBrowserUrl(text);
  if (!reencoded) return std::nullopt;
  storage = std::make_shared<const boost::urls::url>(std::move(*reencoded));
  return boost::urls::url_view(*storage);
}

void ExtraSchemeTable::Add(std::string scheme) {
  std::lock_guard lock(mutex_);
  schemes_.insert(std::move(scheme));
}

bool ExtraSchemeTable::Contains(std::string_view scheme) const {
  std::lock_guard lock(mutex_);
  return schemes_.find(scheme) != schemes_.end();
}

OriginClassifier::OriginClassifier(const std::optional<boost::urls::url>& frontendOrigin,
                                   const ExtraSchemeTable& extraSchemes)
    : base_(RelativeBase(frontendOrigin)), extraSchemes_(extraSchemes) {}

OriginClassifier::~OriginClassifier() = default;

PageOrigin OriginClassifier::Classify(boost::urls::url_view pageUrl) const {
  if (IsLocal(pageUrl)) return PageOrigin::Local();
  return PageOrigin::Remote(std::string(pageUrl.buffer()));
}

bool OriginClassifier::IsLocal(boost::urls::url_view pageUrl) const {
  // The site's own pages first: nearly every request comes from one.
  if (base_ && HasOrigin(pageUrl, *base_)) return true;

  std::optional<UrlOrigin> page = ReadUrlOrigin(pageUrl);
  if (!page) return false;
  if (page->scheme != "http" && page->scheme != "https") return false;
  if (!IsDomain(*page)) return false;
  // The shell's internal origin, on any port. (Without a front-end origin it is also the
  // base, whose pages this already covers.)
  if (page->host == kInternalHost) return true;
  if (page->host.size() > kLocalhostSuffix.size() && page->host.ends_with(kLocalhostSuffix)) {
    std::string_view name = page->host;
    name.remove_suffix(kLocalhostSuffix.size());
    return extraSchemes_.Contains(name);
  }
  return false;
}

PageOrigin ClassifyPageOrigin(boost::urls::url_view pageUrl,
                              const std::optional<boost::urls::url>& frontendOrigin,
                              const ExtraSchemeTable& extraSchemes) {
  return OriginClassifier(frontendOrigin, extraSchemes).Classify(pageUrl);
}

}  // namespace valdenne::acl
