// The page end of the post-message transport: a frozen window.ipc whose postMessage hands
// a text to the web view's message channel. Registered ahead of every other bridge script;
// the channel is taken now, so that a page that later replaces window.chrome (or
// Function.prototype.call) never receives the text of a call.
(() => {
  'use strict';
  const apply = Reflect.apply;
  const webview = window.chrome && window.chrome.webview;
  const send = webview && window.chrome.webview.postMessage;
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (message) => {
        if (typeof send !== 'function') throw new TypeError('this web view has no message channel');
        apply(send, webview, [message]);
      },
    }),
  });
})();
