#pragma once

// Whether the page that sent a bridge request is one of the shell's own (local) or any
// other page (remote).

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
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

// Never fails: every URL is local or remote. Any thread; reads only immutable data and
// the scheme table (under its lock).
PageOrigin ClassifyPageOrigin(boost::urls::url_view pageUrl,
                              const std::optional<boost::urls::url>& frontendOrigin,
                              const ExtraSchemeTable& extraSchemes);

}  // namespace valdenne::acl
