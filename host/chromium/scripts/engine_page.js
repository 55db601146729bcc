// The engine's own part of every document, run before any other script. It gives the
// page the web-message channel (window.chrome.webview.postMessage) and enforces the
// web-view settings that Chromium can only honour inside the page: context menus, zoom
// keys and gestures, and developer-tools keys.
//
// This file is a function expression; the engine calls it with its configuration:
// { binding, nonce, contextMenus, zoomControl, pinchZoom, devTools }.
(function (config) {
  'use strict';
  const global = globalThis;
  // The raw channel to the engine. Taken into this closure and removed from the page's
  // reach before the page runs; a caller that finds it anyway lacks the nonce below,
  // so the engine ignores its calls.
  const binding = global[config.binding];
  try {
    delete global[config.binding];
  } catch (ignored) {}
  const nonce = config.nonce;
  const stringify = JSON.stringify;
  const isTop = global.top === global;

  // The envelope is written as text: JSON encoding of an object of ours would look up
  // toJSON, which a page can answer from Object.prototype and so read the message (a
  // bridge call's message holds the invoke key).
  const envelope = '{"nonce":' + stringify(nonce) + ',"kind":';
  function send(kind, data) {
    if (typeof binding !== 'function') return;
    const text = stringify(data);
    binding(envelope + stringify(kind) + (text === undefined ? '' : ',"data":' + text) + '}');
  }

  const webview = {};
  Object.defineProperty(webview, 'postMessage', {
    value: function postMessage(message) {
      // Same failure as WebView2 for values that JSON can't carry.
      if (message === undefined) throw new TypeError('postMessage needs a message');
      send('message', message);
    },
  });
  Object.freeze(webview);
  // window.chrome is fixed, as the bridge's own globals are: the bridge takes the channel
  // once, but a page's own callers of window.chrome.webview must reach this one too.
  const chrome = typeof global.chrome === 'object' && global.chrome !== null ? global.chrome : {};
  Object.defineProperty(chrome, 'webview', { value: webview, enumerable: true });
  const found = Object.getOwnPropertyDescriptor(global, 'chrome');
  try {
    Object.defineProperty(global, 'chrome', {
      value: chrome,
      writable: false,
      enumerable: found ? found.enumerable : false,
      configurable: false,
    });
  } catch (ignored) {}

  // A top-level page that closes itself asks the host instead, as WindowCloseRequested.
  if (isTop) {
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
         code === 'Numpad0' || code === 'Equal' || code === 'Minus' || code === 'Digit0');
  }

  function isDevToolsKey(event) {
    const key = (event.key || '').toLowerCase();
    return event.key === 'F12' ||
        ((event.ctrlKey || event.metaKey) && event.shiftKey &&
         (key === 'i' || key === 'j' || key === 'c'));
  }

  global.addEventListener('keydown', function (event) {
    if ((!config.zoomControl && isZoomKey(event)) || (!config.devTools && isDevToolsKey(event))) {
      event.preventDefault();
    }
  }, true);

  // Ctrl+wheel is zoom. A touchpad pinch arrives the same way and can't be told apart,
  // so it follows the zoom control; a touch-screen pinch follows pinchZoom below.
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
