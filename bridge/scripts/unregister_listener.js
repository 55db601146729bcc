// Drops the callback of one listener of one event; the parameter names are filled in.
(function (__RAW_event_arg__, __RAW_event_id_arg__) {
  'use strict';
  const registry = window[__TEMPLATE_listeners_object_name__];
  const listeners = registry && registry[__RAW_event_arg__];
  const listener = listeners && listeners[__RAW_event_id_arg__];
  if (listener) window.__TRUSS_BRIDGE__.unregisterCallback(listener.handlerId);
})
