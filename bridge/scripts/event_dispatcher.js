{
  const bridge = window.__TRUSS_BRIDGE__;
  // Called by the shell to deliver an event to the page's listeners for it.
  Object.defineProperty(window, __TEMPLATE_listeners_function_name__, {
    value: (eventData, ids) => {
      const registry = window[__TEMPLATE_listeners_object_name__];
      const listeners = (registry && registry[eventData.event]) || [];
      for (const id of ids) {
        const listener = listeners[id];
        if (listener) {
          eventData.id = id;
          bridge.runCallback(listener.handlerId, eventData);
        }
      }
    },
  });
}
