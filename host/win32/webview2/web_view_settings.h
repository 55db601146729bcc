/*
 * Turns the host's setting calls into COM calls on one web view's settings object. The constructor
 * asks that object once for each later interface and keeps the answers, so what is supported is
 * fixed from then on. Supports reads those pointers without calling the runtime. PutFlag picks the
 * pointer and the put method for a setting and passes both to Put, which checks the pointer, makes
 * the call and turns the HRESULT into a Result. The user agent is text, so it has its own path
 * with its own check.
 */
#pragma once

// The web view's settings over ICoreWebView2Settings and the extensions the runtime
// answers; a put the runtime lacks fails with its name.
//
// Main thread only, like the web view that hands it out.

#include <string>
#include <string_view>

#include "host/web_view_engine.h"
#include "host/win32/webview2/com.h"
#include "host/win32/webview2/webview2_sdk.h"

namespace valdenne::host::win32::webview2 {

class Settings final : public CoreWebView2Settings {
 public:
  explicit Settings(ComPtr<ICoreWebView2Settings> settings)
      : settings_(std::move(settings)),
        settings2_(settings_.As<ICoreWebView2Settings2>()),
        settings4_(settings_.As<ICoreWebView2Settings4>()),
        settings5_(settings_.As<ICoreWebView2Settings5>()),
        settings6_(settings_.As<ICoreWebView2Settings6>()),
        settings9_(settings_.As<ICoreWebView2Settings9>()) {}

  bool Supports(Extension extension) const override {
    switch (extension) {
      case Extension::Settings2:
        return static_cast<bool>(settings2_);
      case Extension::Settings4:
        return static_cast<bool>(settings4_);
      case Extension::Settings5:
        return static_cast<bool>(settings5_);
      case Extension::Settings6:
        return static_cast<bool>(settings6_);
      case Extension::Settings9:
        return static_cast<bool>(settings9_);
    }
    // Reached only for a value with no case above, which counts as unsupported.
    return false;
  }

  Result<void> PutFlag(WebViewSetting setting, bool enabled) override {
    const std::string name = PutName(setting);
    switch (setting) {
      case WebViewSetting::IsStatusBarEnabled:
        return Put(settings_, &ICoreWebView2Settings::put_IsStatusBarEnabled, enabled, name);
      case WebViewSetting::AreDefaultContextMenusEnabled:
        return Put(settings_, &ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, enabled,
                   name);
      case WebViewSetting::IsZoomControlEnabled:
        return Put(settings_, &ICoreWebView2Settings::put_IsZoomControlEnabled, enabled, name);
      case WebViewSetting::AreDevToolsEnabled:
        return Put(settings_, &ICoreWebView2Settings::put_AreDevToolsEnabled, enabled, name);
      case WebViewSetting::IsScriptEnabled:
        return Put(settings_, &ICoreWebView2Settings::put_IsScriptEnabled, enabled, name);
      // From here on the puts belong to later interfaces, whose pointers may be empty. With
      // settings5_ empty, for example, IsPinchZoomEnabled makes no COM call and returns Put's
      // "lacks" error.
      case WebViewSetting::IsGeneralAutofillEnabled:
        return Put(settings4_, &ICoreWebView2Settings4::put_IsGeneralAutofillEnabled, enabled,
                   name);
      case WebViewSetting::IsPinchZoomEnabled:
        return Put(settings5_, &ICoreWebView2Settings5::put_IsPinchZoomEnabled, enabled, name);
      case WebViewSetting::IsSwipeNavigationEnabled:
        return Put(settings6_, &ICoreWebView2Settings6::put_IsSwipeNavigationEnabled, enabled,
                   name);
      case WebViewSetting::IsNonClientRegionSupportEnabled:
        return Put(settings9_, &ICoreWebView2Settings9::put_IsNonClientRegionSupportEnabled,
                   enabled, name);
      // Listed so that the switch names it, then left for the error below: its value is a string,
      // which put_UserAgent takes.
      case WebViewSetting::UserAgent:
        break;
    }
    return Error{name + " takes no flag"};
  }
  Result<void> put_UserAgent(const std::string& userAgent) override {
    if (!settings2_) return Error{"this WebView2 runtime can't set the user agent"};
    // The temporary wide string lives until the end of this full expression, so the pointer stays
    // valid throughout the call.
    return Check(settings2_->put_UserAgent(Utf8ToWide(userAgent).c_str()), "put_UserAgent");
  }

 private:
  // Interface follows from the pointer passed, and `method` is a pointer to one of its member
  // functions, so one body serves every flag. The empty check must come first, as the call goes
  // through the raw pointer.
  template <typename Interface, typename Method>
  static Result<void> Put(const ComPtr<Interface>& settings, Method method, bool enabled,
                          std::string_view name) {
    if (!settings) return Error{"this WebView2 runtime lacks " + std::string(name)};
    return Check((settings.get()->*method)(enabled ? TRUE : FALSE), name);
  }

  // Must stay the first member: members are initialised in declaration order, and the ones below
  // query settings_ after the constructor's argument has been moved into it.
  ComPtr<ICoreWebView2Settings> settings_;
  ComPtr<ICoreWebView2Settings2> settings2_;
  ComPtr<ICoreWebView2Settings4> settings4_;
  ComPtr<ICoreWebView2Settings5> settings5_;
  ComPtr<ICoreWebView2Settings6> settings6_;
  ComPtr<ICoreWebView2Settings9> settings9_;
};
}  // namespace valdenne::host::win32::webview2
