/*
 * Builds the address strings a window starts from: an origin for a shell scheme, and a start
 * location turned into a URL or an error naming the bad path.
 */
#include "host/start_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <type_traits>
#include <variant>

namespace valdenne::host {

std::string SchemeOrigin(const config::WindowSpec& spec, std::string_view schemeName) {
  std::string origin = spec.useHttpsScheme ? "https://" : "http://";
  origin.append(schemeName);
  origin.append(".localhost/");
  return origin;
}

Result<std::string> ResolveStartUrl(const config::StartLocation& location,
                                    boost::urls::url_view base) {
  return std::visit(
      [&](const auto& start) -> Result<std::string> {
        using Kind = std::decay_t<decltype(start)>;
        if constexpr (std::is_same_v<Kind, config::AppRelativePath>) {
          if (start.path == "index.html") return std::string(base.buffer());
          auto reference = boost::urls::parse_relative_ref(start.path);
          if (!reference) return Error{"invalid start path \"" + start.path + "\""};
          boost::urls::url joined;
          // The base's trailing slash matters: "docs/a.html" against a base path "/app/" gives
          // "/app/docs/a.html", but against "/app" the last segment is replaced and the result is
          // "/docs/a.html".
          if (auto resolved = boost::urls::resolve(base, *reference, joined); !resolved) {
            return Error{"cannot resolve start path \"" + start.path + "\""};
          }
          return std::string(joined.buffer());
        } else {
          // Passed through without parsing, so a malformed absolute URL isn't reported here.
          return start.url;
        }
      },
      location);
}

}  // namespace valdenne::host
