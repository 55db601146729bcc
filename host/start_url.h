#pragma once

// Where a window's web view starts, and the addresses of the shell's own URL schemes.

#include <boost/url/url_view.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/window_spec.h"

namespace valdenne::host {

inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kAssetScheme = "truss";

// The origin under which a shell scheme is reached from pages: "http://<name>.localhost/"
// ("https" when the window asks for it), as WebView2 exposes custom schemes.
std::string SchemeOrigin(const config::WindowSpec& spec, std::string_view schemeName);

// The app-relative path "index.html" stands for the base itself, exactly as configured:
// the site serves its application at the origin's root, and appending the file name would
// be a different URL from the one the site links to. Other app-relative paths are joined
// to the base by standard relative resolution; absolute locations load unchanged.
Result<std::string> ResolveStartUrl(const config::StartLocation& location,
                                    boost::urls::url_view base);

}  // namespace valdenne::host
