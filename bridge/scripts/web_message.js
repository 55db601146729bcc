// The page end of the post-message transport: a frozen window.ipc whose postMessage hands
// a text to the web view's message channel. Registered ahead of every other bridge script.
Object.defineProperty(window, 'ipc', {
  value: Object.freeze({
    postMessage: (message) => window.chrome.webview.postMessage(message),
  }),
});
