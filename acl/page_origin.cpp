#include "acl/page_origin.h"

#include <boost/url/parse.hpp>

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

}  // namespace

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
