{
  // Nested objects first, so nothing reachable from the pattern stays writable.
  const deepFreeze = (object) => {
    for (const name of Object.getOwnPropertyNames(object)) {
      const value = object[name];
      if (value !== null && typeof value === 'object') deepFreeze(value);
    }
    return Object.freeze(object);
  };
  Object.defineProperty(window.__TRUSS_BRIDGE__, '__TRUSS_PATTERN__', {
    value: deepFreeze(__TEMPLATE_pattern__),
  });
}
