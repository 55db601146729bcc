#pragma once

// One window definition and the web view inside it. A WindowSpec that sets nothing has
// the defaults below; the main window's values are filled in build_settings.cpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace valdenne::config {

// Where a window's first page comes from.
struct ExternalUrl {
  std::string url;  // absolute; loaded unchanged
};
struct AppRelativePath {
  std::string path;  // resolved against frontendOrigin
};
struct CustomSchemeUrl {
  std::string url;  // absolute, on one of the shell's own schemes; loaded unchanged
};
using StartLocation = std::variant<ExternalUrl, AppRelativePath, CustomSchemeUrl>;

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct Margin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
enum class KeepInsideWorkArea { Yes };
// A flag (keep inside the work area) or a margin to keep from its edges.
using PreventOverflow = std::variant<KeepInsideWorkArea, Margin>;

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

struct WindowEffects {};  // no effect is ever configured by this shell

struct ProxyUrl {
  enum class Kind { Http, Socks5 };
  Kind kind = Kind::Http;
  std::string host;
  std::uint16_t port = 0;
};

inline constexpr char kPlaceholderTitle[] = "Truss App";

struct WindowSpec {
  std::string label = "main";
  bool create = true;
  StartLocation url = AppRelativePath{"index.html"};
  std::optional<std::string> userAgent;
  bool dragDropEnabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;
  std::optional<PreventOverflow> preventOverflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = kPlaceholderTitle;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnBottom = false;
  bool alwaysOnTop = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> windowClassname;
  std::optional<Theme> theme;
  TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
  std::optional<std::array<double, 2>> trafficLightPosition;
  bool hiddenTitle = false;
  bool acceptFirstMouse = false;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  bool shadow = true;
  std::optional<WindowEffects> windowEffects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<ProxyUrl> proxyUrl;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> backgroundColor;
  std::optional<BackgroundThrottling> backgroundThrottling;
  bool javascriptDisabled = false;
  bool allowLinkPreview = true;
  bool disableInputAccessoryView = false;
  std::optional<std::string> dataDirectory;
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
  std::optional<std::string> activityName;
  std::optional<std::string> createdByActivityName;
  std::optional<std::string> requestedBySceneIdentifier;
  bool generalAutofillEnabled = true;
};

}  // namespace valdenne::config
