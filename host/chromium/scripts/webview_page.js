// The part of every document that plays WebView2 inside Chromium, run before any other
// script, for the Linux engine and for the Chromium-backed test runtime alike: the page's
// window.chrome.webview (postMessage to the host, the host's messages as "message"
// events), window.close asking the host (WindowCloseRequested) where Chromium would close
// the window, and the web view's settings that Chromium can only honour inside the page
// (context menus, zoom keys and gestures, developer-tools keys, browser keys).
//
// This file is a function expression; each side calls it with its configuration and,
// optionally, a part of its own that decides when chrome.webview appears:
//   { binding, nonce, ack, ackToken, window, deliver, messageLimit?, tooLarge?,
//     contextMenus, zoomControl, pinchZoom, devTools, browserKeys? }
// A setting left out is Chromium's default.
(function (config, ownPart) {
  'use strict';
  const global = globalThis;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const stringify = JSON.stringify;
  const isTop = global.top === global;
  // The raw channel to the host side, taken into this closure and out of the page's
  // reach; a caller that finds it anyway lacks the nonce, so its calls are ignored.
  const binding = global[config.binding];
  try {
    delete global[config.binding];
  } catch (ignored) {}

  // The envelope is written as text: JSON encoding of an object of ours would look up
  // toJSON, which a page can answer from Object.prototype and so read the message (a
  // bridge call's message holds the invoke key).
  const envelope = '{"nonce":' + stringify(config.nonce) + ',"kind":';
  function envelopeOf(kind, text) {
    return envelope + stringify(kind) + (text === undefined ? '' : ',"data":' + text) + '}';
  }

  // Messages the host side hasn't read yet. It acknowledges what it has read, so a page
  // that posts faster than that waits here instead of piling the backlog up in the
  // browser; what exceeds even this is refused. Every message fits when nothing is in
  // flight, however large.
  const flow = config.window;
  const inFlight = [];  // lengths of the texts sent and not yet acknowledged
  let inFlightLength = 0;
  const held = [];  // texts waiting to be sent, in order
  let heldLength = 0;
  const push = Array.prototype.push;
  const shift = Array.prototype.shift;

  function fits(length) {
    return inFlight.length === 0 ||
        (inFlight.length < flow.messages && inFlightLength + length <= flow.length);
  }
  function transmit(text) {
    apply(push, inFlight, [text.length]);
    inFlightLength += text.length;
    binding(text);
  }
  function sendHeld() {
    while (held.length > 0 && fits(held[0].length)) {
      const text = apply(shift, held, []);
      heldLength -= text.length;
      transmit(text);
    }
  }
  function send(text) {
    if (typeof binding !== 'function') return;
    if (held.length === 0 && fits(text.length)) return transmit(text);
    if (held.length >= flow.messages || heldLength + text.length > flow.length) {
      throw new Error('postMessage: the message channel is full: earlier messages are not read yet');
    }
    apply(push, held, [text]);
    heldLength += text.length;
  }
  // Called by the host side, as a plain global so that no lookup of the page's stands
  // between: a global that can't be redefined can't be shadowed by a page's declaration.
  defineProperty(global, config.ack, {
    value: function acknowledge(token, count) {
      if (token !== config.ackToken) return;
      for (let i = 0; i < count && inFlight.length > 0; i++) inFlightLength -= apply(shift, inFlight, []);
      sendHeld();
    },
  });

  // An over-limit text is refused here, before it leaves the page, as the host would
  // refuse it. The answer comes later, as the host's would, and with nothing of the
  // message on the stack.
  const later = global.setTimeout;
  const consoleOf = () => global.console;
  function refuseTooLarge() {
    apply(later, global, [function () {
      const console = consoleOf();
      console.error(config.tooLarge);
    }, 0]);
  }

  const target = new EventTarget();
  const webview = {};
  defineProperty(webview, 'postMessage', {
    value: function postMessage(message) {
      if (config.messageLimit !== undefined && typeof message === 'string' &&
          message.length > config.messageLimit) {
        return refuseTooLarge();
      }
      // As WebView2: a value JSON can't carry is refused.
      const text = message === undefined ? undefined : stringify(message);
      if (text === undefined) throw new TypeError('postMessage: the message can not be serialized');
      // Only texts are read by the host: a larger other value would be carried for nothing.
      if (config.messageLimit !== undefined && typeof message !== 'string' &&
          text.length > config.messageLimit) {
        return;
      }
      send(envelopeOf('message', text));
    },
  });
  for (const name of ['addEventListener', 'removeEventListener', 'dispatchEvent']) {
    defineProperty(webview, name, { value: target[name].bind(target) });
  }
  Object.freeze(webview);

  // window.chrome stays Chromium's own property, writable and configurable as WebView2
  // leaves it (site bundles assign it); the bridge takes the channel when it is injected.
  function installWebview() {
    const found = getOwnPropertyDescriptor(global, 'chrome');
    let chrome = found && found.value;
    if (typeof chrome !== 'object' || chrome === null) {
      chrome = {};
      defineProperty(global, 'chrome', { value: chrome, writable: true, configurable: true });
    }
    defineProperty(chrome, 'webview', { value: webview, enumerable: true });
  }
  if (typeof ownPart === 'function') {
    ownPart({ config: config, global: global, isTop: isTop, installWebview: installWebview });
  } else {
    installWebview();
  }

  if (isTop) {
    // The host's PostWebMessageAsJson/AsString reach the top document through this.
    defineProperty(global, config.deliver, {
      value: function deliver(data) {
        target.dispatchEvent(new MessageEvent('message', { data: data }));
      },
    });
    // Chromium's rule for which windows script may close: one whose history holds a
    // single entry, or one that script opened. Such a close asks the host instead
    // (WindowCloseRequested); any other goes to Chromium, which refuses it. The host side
    // has the last word on the history: the entry a page was started from (about:blank)
    // isn't the page's.
    const nativeClose = global.close;
    const history = global.history;
    const historyLength = getOwnPropertyDescriptor(History.prototype, 'length').get;
    const openerOf = (getOwnPropertyDescriptor(global, 'opener') || {}).get;
    defineProperty(global, 'close', {
      value: function close() {
        const opened = typeof openerOf === 'function' && apply(openerOf, global, []) !== null;
        const entries = apply(historyLength, history, []);
        if (entries <= 2 || opened) {
          send(envelopeOf('close', '{"entries":' + entries + ',"opened":' + opened + '}'));
        } else {
          apply(nativeClose, global, []);
        }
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

  function isBrowserKey(event) {
    const key = (event.key || '').toLowerCase();
    if (event.key === 'F3' || event.key === 'F5' || event.key === 'F7' ||
        (event.key || '').startsWith('Browser')) {
      return true;
    }
    if (event.altKey && (event.key === 'ArrowLeft' || event.key === 'ArrowRight' ||
                         event.key === 'Home')) {
      return true;
    }
    return (event.ctrlKey || event.metaKey) && key.length === 1 && 'fgprsuonth'.includes(key);
  }

  const browserKeys = config.browserKeys !== false;
  global.addEventListener('keydown', function (event) {
    if ((!config.zoomControl && isZoomKey(event)) || (!config.devTools && isDevToolsKey(event)) ||
        (!browserKeys && (isBrowserKey(event) || isZoomKey(event) || isDevToolsKey(event)))) {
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
