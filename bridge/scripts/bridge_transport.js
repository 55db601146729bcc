// The bridge object's postMessage: carries one call to the shell, over the "ipc" custom
// scheme, or over the post-message transport once the custom scheme has failed in this
// document. The key lives only in this closure, never on a page object.
(function () {
  const bridge = window.__TRUSS_BRIDGE__;
  const invokeKey = __TEMPLATE_invoke_key__;
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  let customProtocolIpcFailed = false;

  function sendPostMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    const { data } = processIpcMessage({
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
      payload,
      __TRUSS_KEY__: invokeKey,
    });
    window.ipc.postMessage(data);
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

  function sendCustomProtocol(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = processIpcMessage(payload);
    const headers = new Headers((options && options.headers) || {});
    headers.set('Content-Type', contentType);
    headers.set('Truss-Callback', String(callback));
    headers.set('Truss-Error', String(error));
    headers.set('Truss-Invoke-Key', invokeKey);
    fetch(bridge.convertFileSrc(cmd, 'ipc'), {
      method: 'POST',
      // An array payload stands for its bytes; fetch alone would send its text form.
      body: Array.isArray(data) ? Uint8Array.from(data) : data,
      headers,
    }).then(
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
      if (customProtocolIpcFailed) {
        sendPostMessage(message);
      } else {
        sendCustomProtocol(message);
      }
    },
  });
})();
