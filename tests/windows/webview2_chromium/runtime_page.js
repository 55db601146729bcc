// The runtime's own part of every document, run before any other script: the page's
// window.chrome.webview (postMessage to the host, the host's messages as "message"
// events) and window.close asking the host (WindowCloseRequested), as WebView2 gives them;
// and the web view's settings that Chromium can only honour inside the page (context
// menus, zoom keys and gestures, developer-tools keys, browser keys).
//
// This file is a function expression; the runtime calls it with its configuration:
// { binding, nonce, deliver, contextMenus, zoomControl, pinchZoom, devTools, browserKeys }.
(function (config) {
  'use strict';
  const global = globalThis;
  // The raw channel to the runtime, taken into this closure and out of the page's reach;
  // a caller that finds it anyway lacks the nonce, so the runtime ignores its calls.
  const binding = global[config.binding];
  try {
    delete global[config.binding];
  } catch (ignored) {}
  const nonce = config.nonce;
  const stringify = JSON.stringify;
  const isTop = global.top === global;

  function send(kind, data) {
    if (typeof binding !== 'function') return;
    binding(stringify({ __proto__: null, nonce: nonce, kind: kind, data: data }));
  }

  const target = new EventTarget();
  const webview = {};
  Object.defineProperties(webview, {
    postMessage: {
      value: function postMessage(message) {
        // As WebView2: a value JSON can't carry is refused.
        if (message === undefined || stringify(message) === undefined) {
          throw new TypeError('postMessage: the message can not be serialized');
        }
        send('message', message);
      },
    },
    addEventListener: { value: target.addEventListener.bind(target) },
    removeEventListener: { value: target.removeEventListener.bind(target) },
    dispatchEvent: { value: target.dispatchEvent.bind(target) },
  });
  Object.freeze(webview);
  if (typeof global.chrome !== 'object' || global.chrome === null) {
    Object.defineProperty(global, 'chrome', { value: {}, writable: true, configurable: true });
  }
  Object.defineProperty(global.chrome, 'webview', { value: webview, enumerable: true });

  // The host's PostWebMessageAsJson/AsString reach the top document through this.
  if (isTop) {
    Object.defineProperty(global, config.deliver, {
      value: function deliver(data) {
        const event = new MessageEvent('message', { data: data });
        target.dispatchEvent(event);
      },
    });
    // A top-level page that closes itself asks the host instead.
    Object.defineProperty(global, 'close', {
      value: function close() {
        send('close', null);
      },
      writable: true,
      configurable: true,
    });
  }

  function isZoomKey(event) {
    const code = event.code;
    return (event.ctrlKey || event.metaKey) &&
        (event.key === '+' || event.key === '=' || event.key === '-' || event.key === '_' ||
         event.key === '0' || code === 'NumpadAdd' || code === 'NumpadSubtract' ||
         code === 'Numpad0');
  }

  function isDevToolsKey(event) {
    const key = (event.key || '').toLowerCase();
    return event.key === 'F12' ||
        ((event.ctrlKey || event.metaKey) && event.shiftKey &&
         (key === 'i' || key === 'j' || key === 'c'));
  }

  function isBrowserKey(event) {
    const key = (event.key || '').toLowerCase();
    if (event.key === 'F3' || event.key === 'F5' || event.key === 'F7' ||
        event.key.startsWith('Browser')) {
      return true;
    }
    if (event.altKey && (event.key === 'ArrowLeft' || event.key === 'ArrowRight' ||
                         event.key === 'Home')) {
      return true;
    }
    return (event.ctrlKey || event.metaKey) && key.length === 1 && 'fgprsuonth'.includes(key);
  }

  global.addEventListener('keydown', function (event) {
    if ((!config.zoomControl && isZoomKey(event)) || (!config.devTools && isDevToolsKey(event)) ||
        (!config.browserKeys && (isBrowserKey(event) || isZoomKey(event) ||
                                 isDevToolsKey(event)))) {
      event.preventDefault();
    }
  }, true);
  // Ctrl+wheel is zoom (a touchpad pinch comes the same way).
  global.addEventListener('wheel', function (event) {
    if (event.ctrlKey && !config.zoomControl) event.preventDefault();
  }, { capture: true, passive: false });
  global.addEventListener('touchmove', function (event) {
    if (!config.pinchZoom && event.touches && event.touches.length > 1) event.preventDefault();
  }, { capture: true, passive: false });
  if (!config.contextMenus) {
    global.addEventListener('contextmenu', function (event) {
      event.preventDefault();
    }, true);
  }
})
