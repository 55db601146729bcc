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

// A page's URL as the engine reports it: a document's URL, or an Origin header. Browsers
// keep characters in URLs as they stand that RFC 3986 doesn't allow ("|", "^", "{", "}",
// a backtick, a "%" without two hex digits after it, a second "#", brackets in a path;
// "{", "}", a backtick or '"' in a host). Those are percent-encoded before the URL is
// read, which changes nothing of its scheme, host or port: all that classification
// reads. The view is of `text` when it is a URI as it stands, else of the re-encoded
// copy kept in `storage`. None when the text is no URL even so (no scheme, "null", a
// space in the host): such a page can't be local.
std::optional<boost::urls::url_view> ReadPageUrl(std::string_view text,
                                                 std::shared_ptr<const boost::urls::url>& storage);

// The same for a single page.
PageOrigin ClassifyPageOrigin(boost::urls::url_view pageUrl,
                              const std::optional<boost::urls::url>& frontendOrigin,
                              const ExtraSchemeTable& extraSchemes);

}  // namespace valdenne::acl
