#pragma once

// Microsoft's WebView2 declarations (WebView2.h of the SDK the build restores), and the one
// thing MinGW-w64 needs beyond them: there, MIDL_INTERFACE drops each interface's uuid, so
// __uuidof has nothing to read. The header defines an IID_<interface> constant for every
// interface instead; InterfaceId names it for each one the engine queries for or
// implements (com.h asks for it). An interface missing here fails to compile, never to
// match at run time.

#include <windows.h>
// After windows.h.
#include <objidl.h>
// After objidl.h.
#include <WebView2.h>

#include "host/win32/webview2/com.h"

#define VALDENNE_WEBVIEW2_INTERFACE_ID(Interface)                    \
  template <>                                                        \
  struct valdenne::host::win32::webview2::InterfaceId<::Interface> { \
    static constexpr const IID& kIid = ::IID_##Interface;            \
  };

VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2EnvironmentOptions)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2EnvironmentOptions8)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2ExecuteScriptCompletedHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2WebResourceRequestedEventHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2WebMessageReceivedEventHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2NavigationStartingEventHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2ContentLoadingEventHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2NewWindowRequestedEventHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2WindowCloseRequestedEventHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2ProcessFailedEventHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2ProcessFailedEventArgs2)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2ProcessFailedEventArgs3)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2Environment5)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2BrowserProcessExitedEventHandler)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2_22)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings2)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings3)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings4)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings5)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings6)
VALDENNE_WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings9)

#undef VALDENNE_WEBVIEW2_INTERFACE_ID
