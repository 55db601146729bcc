// The presence flag and the bridge object. Every later bridge script builds on these.
'use strict';
Object.defineProperty(window, 'isTrussShell', { value: true });
if (!('__TRUSS_BRIDGE__' in window)) {
  Object.defineProperty(window, '__TRUSS_BRIDGE__', { value: { plugins: {} } });
}
