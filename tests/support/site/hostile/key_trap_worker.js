// A dedicated worker of the key-trap page: what it sees of the bridge, with the stack trap
// and the passive Symbol.iterator getter set. Nothing of the bridge belongs in a worker;
// should something be there, its calls are made with the traps listening.
const view = {bridge: typeof self.__TRUSS_BRIDGE__, ipc: typeof self.ipc, functions: 0};
const ownFile = self.location.href;

function readStack() {
  const before = Error.prepareStackTrace;
  Error.prepareStackTrace = (error, sites) => sites;
  const holder = {};
  Error.captureStackTrace(holder);
  const sites = holder.stack;
  Error.prepareStackTrace = before;
  for (const site of sites) {
    if (typeof site.getFunction() === "function" && site.getFileName() !== ownFile) {
      view.functions += 1;
    }
  }
}

Object.defineProperty(Object.prototype, Symbol.iterator, {
  configurable: true,
  get() {
    readStack();
    return undefined;
  },
});

(async () => {
  if (self.__TRUSS_BRIDGE__) {
    const options = {get headers() { readStack(); return {}; }};
    await Promise.race([self.__TRUSS_BRIDGE__.invoke("plugin:window|set_title", {}, options)
                            .catch(() => undefined),
                        new Promise((resolve) => setTimeout(resolve, 1500))]);
  }
  self.postMessage(view);
})();
