// The bridge object's postMessage: carries one call to the shell, over the "ipc" custom
// scheme, or over the post-message transport once the custom scheme has failed in this
// document or while a service worker controls it. The key lives only in this closure,
// never on a page object.
//
// Page code may replace any global or prototype member, or put getters on prototypes,
// after this script has run. So everything used to send a call is taken here, and the key
// joins a call only once nothing of the page's can run any more: fetch receives its
// options and headers as objects without a prototype, and the message text gets the key
// member spliced in after the encoder (and any to-IPC hook) has made the rest of it.
// Strict, like every bridge script: a page reading the stack gets no strict function.
(function () {
  'use strict';
  const bridge = window.__TRUSS_BRIDGE__;
  const invokeKey = __TEMPLATE_invoke_key__;
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const isArray = Array.isArray;
  const ByteArray = Uint8Array;
  const bytesFrom = Uint8Array.from;
  const sliceText = String.prototype.slice;
  const fetchRequest = window.fetch;
  const HeaderList = Headers;
  const headerEntries = Headers.prototype.entries;
  const nextHeader = Object.getPrototypeOf(apply(headerEntries, new HeaderList(), [])).next;
  const postToShell = window.ipc.postMessage;
  const keyText = stringify(invokeKey);
  let customProtocolIpcFailed = false;

  // A service worker is page code that sees every request of the documents it controls,
  // headers and all, so no call with the key header goes out while one controls this
  // document. Both getters are taken now; without them (a context that isn't secure has
  // no service workers) nothing controls the document.
  const getterOf = (Class, name) => {
    const descriptor =
      typeof Class === 'function' && Object.getOwnPropertyDescriptor(Class.prototype, name);
    return descriptor ? descriptor.get : undefined;
  };
  const pageNavigator = window.navigator;
  const serviceWorkerOf = getterOf(window.Navigator, 'serviceWorker');
  const controllerOf = getterOf(window.ServiceWorkerContainer, 'controller');
  function workerControls() {
    if (!serviceWorkerOf || !controllerOf) return false;
    try {
      return apply(controllerOf, apply(serviceWorkerOf, pageNavigator, []), []) !== null;
    } catch (denied) {
      // An opaque origin (a sandboxed frame) may not reach its service workers at all.
      return false;
    }
  }

  // The key member goes last, into the JSON text of the rest of the message. A hook that
  // made something other than an object of the whole message gets its text sent as it is;
  // the shell refuses it as it would have before.
  function withKey(text) {
    if (typeof text !== 'string' || text[0] !== '{') return text;
    if (text === '{}') return '{"__TRUSS_KEY__":' + keyText + '}';
    return apply(sliceText, text, [0, -1]) + ',"__TRUSS_KEY__":' + keyText + '}';
  }

  // Only the top document's web messages reach the shell; a frame's go to no one. Where a
  // frame's call can't take the custom scheme (a runtime that doesn't show the shell this
  // frame's requests, a policy, a service worker), it fails at once instead of waiting for
  // ever. Taken before any page code runs in this document.
  const inFrame = window !== window.parent;

  // A payload that encodes to nothing leaves the message without its member: it goes as {},
  // as its empty body reads on the custom scheme. What a hook made of the whole message (no
  // command in it) is left as it is.
  function withPayload(text) {
    if (typeof text !== 'string' || text[0] !== '{') return text;
    let parsed;
    try {
      parsed = parse(text);
    } catch (malformed) {
      return text;
    }
    if (parsed === null || typeof parsed !== 'object' || !apply(hasOwn, parsed, ['cmd']) ||
        apply(hasOwn, parsed, ['payload'])) {
      return text;
    }
    return apply(sliceText, text, [0, -1]) + ',"payload":{}}';
  }

  function sendPostMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    if (inFrame) {
      bridge.runCallback(error, 'the shell is out of reach from this frame: ' +
        'its calls can go by the custom protocol only, and that failed or was not tried');
      return;
    }
    const { data } = processIpcMessage({
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
      payload,
    });
    try {
      postToShell(withKey(withPayload(data)));
    } catch (failure) {
      // A document without the web view's channel (it appeared after the bridge was
      // injected) has no second transport: the call fails at once instead of never.
      bridge.runCallback(error, failure.message);
    }
  }

  function readBody(response) {
    // Several content-type headers arrive joined with ", "; the first one counts.
    const contentType = (response.headers.get('content-type') || '').split(',')[0];
    switch (contentType) {
      case 'application/json':
        return response.json();
      case 'text/plain':
        return response.text();
      default:
        return response.arrayBuffer();
    }
  }

  // The page's own headers (read through a Headers object, which takes every form fetch
  // takes), then the bridge's, which replace any of the page's by those names. A body left
  // empty on purpose says so: the shell may not be able to tell it from a lost one.
  function requestHeaders(pageHeaders, contentType, callback, error, emptyBody) {
    const headers = { __proto__: null };
    const entries = apply(headerEntries, new HeaderList(pageHeaders), []);
    for (let step = apply(nextHeader, entries, []); !step.done; step = apply(nextHeader, entries, [])) {
      const name = step.value[0];
      if (name !== 'content-type' && name !== 'truss-callback' && name !== 'truss-error' &&
          name !== 'truss-invoke-key' && name !== 'truss-empty-body') {
        headers[name] = step.value[1];
      }
    }
    headers['Content-Type'] = contentType;
    headers['Truss-Callback'] = '' + callback;
    headers['Truss-Error'] = '' + error;
    headers['Truss-Invoke-Key'] = invokeKey;
    if (emptyBody) headers['Truss-Empty-Body'] = '1';
    return headers;
  }

  function sendCustomProtocol(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = processIpcMessage(payload);
    const url = bridge.convertFileSrc(cmd, 'ipc');
    // An array payload stands for its bytes; fetch alone would send its text form.
    const body = isArray(data) ? apply(bytesFrom, ByteArray, [data]) : data;
    const pageHeaders = (options && options.headers) || {};
    // JSON text of nothing (a function, a symbol, a to-IPC hook that gave undefined) is no
    // body at all.
    const emptyBody = data === undefined;
    const headers = requestHeaders(pageHeaders, contentType, callback, error, emptyBody);
    fetchRequest(url, { __proto__: null, method: 'POST', body, headers }).then(
      (response) => {
        const id = response.headers.get('Truss-Response') === 'ok' ? callback : error;
        return readBody(response).then((body) => bridge.runCallback(id, body));
      },
      (reason) => {
        if (!customProtocolIpcFailed) {
          customProtocolIpcFailed = true;
          console.warn(
            'truss: the IPC custom protocol request failed (' + reason + '); ' +
              'the post-message transport is used from now on in this document',
          );
        }
        sendPostMessage(message);
      },
    );
  }

  Object.defineProperty(bridge, 'postMessage', {
    value: (message) => {
      if (customProtocolIpcFailed || workerControls()) {
        sendPostMessage(message);
      } else {
        sendCustomProtocol(message);
      }
    },
  });
})();
