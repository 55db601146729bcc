// The labels of the window and the web view that show this page.
'use strict';
Object.defineProperty(window.__TRUSS_BRIDGE__, 'metadata', {
  value: {
    currentWindow: { label: __TEMPLATE_window_label__ },
    currentWebview: { label: __TEMPLATE_webview_label__ },
  },
});
