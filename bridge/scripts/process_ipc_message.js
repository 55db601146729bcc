// The payload encoder: bytes (buffers, views on them, arrays) travel as they are; any
// other value as JSON text, with maps, byte arrays and objects that know their own IPC
// form turned into plain JSON values.
(function processIpcMessage(message) {
  if (message instanceof ArrayBuffer || ArrayBuffer.isView(message) || Array.isArray(message)) {
    return { contentType: 'application/octet-stream', data: message };
  }
  const data = JSON.stringify(message, (_key, value) => {
    if (value instanceof Map) return Object.fromEntries(value.entries());
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value !== null && typeof value === 'object' && '__TRUSS_TO_IPC__' in value) {
      return value.__TRUSS_TO_IPC__();
    }
    return value;
  });
  return { contentType: 'application/json', data };
})
