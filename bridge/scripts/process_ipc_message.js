// The payload encoder: bytes (buffers, views on them, arrays) travel as they are; any
// other value as JSON text, with maps, byte arrays and objects that know their own IPC
// form turned into plain JSON values. What it calls is taken when the bridge is injected,
// so a page that replaces a global later changes nothing here.
(() => {
  'use strict';
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const fromEntries = Object.fromEntries;
  const isView = ArrayBuffer.isView;
  const BufferClass = ArrayBuffer;
  const MapClass = Map;
  const ByteArray = Uint8Array;
  const mapEntries = Map.prototype.entries;

  return function processIpcMessage(message) {
    if (message instanceof BufferClass || isView(message) || isArray(message)) {
      return { contentType: 'application/octet-stream', data: message };
    }
    const data = stringify(message, (_key, value) => {
      if (value instanceof MapClass) return fromEntries(apply(mapEntries, value, []));
      if (value instanceof ByteArray) return arrayFrom(value);
      if (value instanceof BufferClass) return arrayFrom(new ByteArray(value));
      if (value !== null && typeof value === 'object' && '__TRUSS_TO_IPC__' in value) {
        return value.__TRUSS_TO_IPC__();
      }
      return value;
    });
    return { contentType: 'application/json', data };
  };
})()
