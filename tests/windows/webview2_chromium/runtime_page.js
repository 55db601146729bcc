// The runtime's own part of the page script (host/chromium/scripts/webview_page.js calls
// it): when window.chrome.webview appears. With `lateWebview` (VALDENNE_WEBVIEW2_LATE_WEBVIEW
// in the program's environment) the runtime plays the regression of runtime 142, where a
// top document's scripts ran before the channel was there: it appears once the document
// has loaded.
(function (page) {
  'use strict';
  if (page.isTop && page.global.navigation) holdNavigationsWithoutARequest(page.global);
  if (!page.config.lateWebview || !page.isTop) return page.installWebview();
  page.global.addEventListener('load', page.installWebview, { once: true });

  // A top-level navigation that sends no request for the runtime to hold (blob:, data:,
  // about:) is held here, before it starts: the runtime's debugger stops at the statement
  // below, asks the host, and gives its answer in `answer`. Taken now, before any page
  // script can replace what it uses.
  function holdNavigationsWithoutARequest(global) {
    const apply = Reflect.apply;
    const test = RegExp.prototype.test;
    const requested = /^(https?|javascript):/i;
    const destinationUrl = Object.getOwnPropertyDescriptor(
      global.NavigationDestination.prototype, 'url').get;
    const preventDefault = global.Event.prototype.preventDefault;
    global.navigation.addEventListener('navigate', function runtimeHoldsTheNavigation(event) {
      if (!event.cancelable || event.hashChange) return;
      const url = apply(destinationUrl, event.destination, []);
      if (apply(test, requested, [url])) return;
      const answer = { __proto__: null, given: false, cancelled: false };
      // Chromium may end a stop before the answer is in: the statement stops again. Bounded,
      // for a document without the runtime's debugger (it then goes on unheld).
      for (let stops = 0; !answer.given && stops < 1000; ++stops) {
        debugger;
      }
      if (answer.cancelled) apply(preventDefault, event, []);
    });
  }
})
