// The event group's page part.
'use strict';
Object.defineProperty(window, '__TRUSS_EVENT_GROUP__', {
  value: { unregisterListener: __RAW_unregister_listener_function__ },
});
