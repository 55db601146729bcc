#include "acl/page_origin.h"

#include <boost/url/parse.hpp>

#include "acl/url_origin.h"

namespace valdenne::acl {

namespace {

constexpr std::string_view kLocalhostSuffix = ".localhost";

bool IsDomain(const UrlOrigin& origin) {
  return origin.hostType == boost::urls::host_type::name && !origin.host.empty();
}

// The page is local if it could be written relative to the base: the base has a host and
// an absolute path, and the page has the base's scheme, host and port.
bool IsRelativeTo(const UrlOrigin& page, boost::urls::url_view base) {
  if (!base.has_authority() || !base.is_path_absolute()) return false;
  std::optional<UrlOrigin> baseOrigin = ReadUrlOrigin(base);
  return baseOrigin && *baseOrigin == page;
}

bool IsLocal(boost::urls::url_view pageUrl, const std::optional<boost::urls::url>& frontendOrigin,
             const ExtraSchemeTable& extraSchemes) {
  std::optional<UrlOrigin> page = ReadUrlOrigin(pageUrl);
  if (!page) return false;

  const std::string_view internalScheme = page->scheme == "https" ? "https" : "http";

  if (page->scheme == internalScheme && IsDomain(*page) && page->host == kInternalHost) {
    return true;
  }

  if (frontendOrigin) {
    if (IsRelativeTo(*page, *frontendOrigin)) return true;
  } else {
    std::string internalOrigin =
        std::string(internalScheme) + "://" + std::string(kInternalHost) + "/";
    auto base = boost::urls::parse_absolute_uri(internalOrigin);
    if (base && IsRelativeTo(*page, *base)) return true;
  }

  if (page->scheme == internalScheme && IsDomain(*page) &&
      page->host.size() > kLocalhostSuffix.size() && page->host.ends_with(kLocalhostSuffix)) {
    std::string_view name = page->host;
    name.remove_suffix(kLocalhostSuffix.size());
    return extraSchemes.Contains(name);
  }
  return false;
}

}  // namespace

void ExtraSchemeTable::Add(std::string scheme) {
  std::lock_guard lock(mutex_);
  schemes_.insert(std::move(scheme));
}

bool ExtraSchemeTable::Contains(std::string_view scheme) const {
  std::lock_guard lock(mutex_);
  return schemes_.find(scheme) != schemes_.end();
}

PageOrigin ClassifyPageOrigin(boost::urls::url_view pageUrl,
                              const std::optional<boost::urls::url>& frontendOrigin,
                              const ExtraSchemeTable& extraSchemes) {
  if (IsLocal(pageUrl, frontendOrigin, extraSchemes)) return PageOrigin::Local();
  return PageOrigin::Remote(std::string(pageUrl.buffer()));
}

}  // namespace valdenne::acl
