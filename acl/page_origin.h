#pragma once

// Whether the page that sent a bridge request is one of the shell's own (local) or any
// other page (remote).

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace valdenne::acl {

// The host of the shell's own origin ("http://truss.localhost/").
inline constexpr std::string_view kInternalHost = "truss.localhost";

class PageOrigin {
 public:
  enum class Kind { Local, Remote };

  static PageOrigin Local() { return PageOrigin(Kind::Local, {}); }
  static PageOrigin Remote(std::string pageUrl) {
    return PageOrigin(Kind::Remote, std::move(pageUrl));
  }

  Kind kind() const { return kind_; }
  // Remote pages only: the page URL, which remote grants are matched against.
  const std::string& url() const { return url_; }

 private:
  PageOrigin(Kind kind, std::string url) : kind_(kind), url_(std::move(url)) {}
  Kind kind_;
  std::string url_;
};

// URL schemes registered with the shell besides its own. The shell registers none; the
// table exists so that the classification is right for a shell that does. Any thread.
class ExtraSchemeTable {
 public:
  void Add(std::string scheme);
  bool Contains(std::string_view scheme) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> schemes_;
};

struct UrlOrigin;

// Classifies pages against one front-end origin, read once: the bridge classifies the
// page of every request against the same one. Never fails: every URL is local or
// remote. Any thread; holds only immutable data and reads the scheme table (under its
// lock), which must outlive it.
class OriginClassifier {
 public:
  OriginClassifier(const std::optional<boost::urls::url>& frontendOrigin,
                   const ExtraSchemeTable& extraSchemes);
  ~OriginClassifier();
  OriginClassifier(const OriginClassifier&) = delete;
  OriginClassifier& operator=(const OriginClassifier&) = delete;

  PageOrigin Classify(boost::urls::url_view pageUrl) const;

 private:
  bool IsLocal(boost::urls::url_view pageUrl) const;

  // The front-end origin, when pages can be written relative to it.
  std::unique_ptr<const UrlOrigin> base_;
  const ExtraSchemeTable& extraSchemes_;
};

// The same for a single page.
PageOrigin ClassifyPageOrigin(boost::urls::url_view pageUrl,
                              const std::optional<boost::urls::url>& frontendOrigin,
                              const ExtraSchemeTable& extraSchemes);

}  // namespace valdenne::acl
