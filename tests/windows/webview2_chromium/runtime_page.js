// The runtime's own part of the page script (host/chromium/scripts/webview_page.js calls
// it): when window.chrome.webview appears. With `lateWebview` (VALDENNE_WEBVIEW2_LATE_WEBVIEW
// in the program's environment) the runtime plays the regression of runtime 142, where a
// top document's scripts ran before the channel was there: it appears once the document
// has loaded.
(function (page) {
  'use strict';
  if (!page.config.lateWebview || !page.isTop) return page.installWebview();
  page.global.addEventListener('load', page.installWebview, { once: true });
})
