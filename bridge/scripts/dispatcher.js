{
  const bridge = window.__TRUSS_BRIDGE__;
  const pattern = bridge.__TRUSS_PATTERN__.pattern;
  Object.defineProperty(bridge, 'ipc', {
    value: Object.freeze(function ipc(message) {
      switch (pattern) {
        case 'brownfield':
          bridge.postMessage(message);
          return;
        default:
          console.error(
            'truss: the bridge pattern ' + JSON.stringify(pattern) + ' is unknown; the call was not sent',
          );
      }
    }),
  });
}
