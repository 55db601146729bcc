{
  const bridge = window.__TRUSS_BRIDGE__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;
  const define = (name, value) => Object.defineProperty(bridge, name, { value });
  const callbacks = new Map();

  const newCallbackId = () => {
    const id = new Uint32Array(1);
    do {
      window.crypto.getRandomValues(id);
    } while (callbacks.has(id[0]));
    return id[0];
  };

  const transformCallback = (callback, once = false) => {
    const id = newCallbackId();
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  };

  // Calls made before the dispatcher exists wait here, in order.
  let queued = null;
  const send = (message) => {
    if (queued === null && typeof bridge.ipc === 'function') {
      bridge.ipc(message);
      return;
    }
    if (queued === null) {
      queued = [];
      const timer = setInterval(() => {
        if (typeof bridge.ipc !== 'function') return;
        clearInterval(timer);
        const waiting = queued;
        queued = null;
        waiting.forEach((waitingMessage) => bridge.ipc(waitingMessage));
      }, 50);
    }
    queued.push(message);
  };

  define('convertFileSrc', (filePath, protocol = 'asset') =>
    protocolScheme + '://' + protocol + '.localhost/' + encodeURIComponent(filePath),
  );
  define('transformCallback', transformCallback);
  define('unregisterCallback', (id) => {
    callbacks.delete(id);
  });
  define('runCallback', (id, data) => {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn(
        'truss: no callback with id ' + id + '; this may happen when the page was reloaded ' +
          'while the shell was still running an asynchronous operation',
      );
    }
  });
  define('callbacks', callbacks);
  define('invoke', (cmd, payload = {}, options) =>
    new Promise((resolve, reject) => {
      const callback = transformCallback((response) => {
        resolve(response);
        callbacks.delete(error);
      }, true);
      const error = transformCallback((reason) => {
        reject(reason);
        callbacks.delete(callback);
      }, true);
      send({ cmd, callback, error, payload, options });
    }),
  );
}
