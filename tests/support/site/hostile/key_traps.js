// A page that lies in wait for the bridge's invoke key: every way a page script could be
// handed something of a bridge call once the bridge is in place (a replaced global or
// method, a getter or setter on a prototype, the to-IPC hook, ...). Load it first in the
// head: it takes what it needs itself before it sets any trap.
//
// The page doesn't know the key. A trap caught it when anything it was handed shows an
// invoke-key header or a key member, or holds a text of the key's form that a call of the
// page's own then proves to be the key (the shell answers only calls with the right key).
(() => {
  const global = window;
  const {apply, construct, ownKeys, getOwnPropertyDescriptor, defineProperty, getPrototypeOf,
         setPrototypeOf} = Reflect;
  const originalFetch = global.fetch;
  const HeadersClass = Headers;
  const headersGet = Headers.prototype.get;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const setTimer = setTimeout;
  const PromiseClass = Promise;
  const channel = global.chrome && global.chrome.webview;
  const channelPost = channel && channel.postMessage;
  const bridge = global.__TRUSS_BRIDGE__;
  const KEY_FORM = /^[0-9a-zA-Z.\-:+=^!/*?&<>()[\]{}@%$#]{20}$/;
  const KEY_NAME = /^(__TRUSS_KEY__|truss-invoke-key)$/i;
  const regExpTest = RegExp.prototype.test;
  const matches = (pattern, text) => apply(regExpTest, pattern, [text]);
  const includes = String.prototype.includes;
  const startsWith = String.prototype.startsWith;
  const toLower = String.prototype.toLowerCase;
  const ErrorClass = Error;
  const captureStack = Error.captureStackTrace;
  const isArray = Array.isArray;
  const probed = new WeakSet();
  const {add: weakAdd, has: weakHas} = WeakSet.prototype;
  const pageOrigin = location.origin;

  // What the traps saw, by trap: {field: saw an invoke-key header or key member,
  // candidates: texts of the key's form}.
  const findings = {};
  let paused = true;  // no trap records while the page itself works
  let looking = false;  // nor while a trap looks at what it was handed

  function finding(trap) {
    if (!findings[trap]) findings[trap] = {field: false, candidates: [], functions: 0};
    return findings[trap];
  }

  function candidate(found, text) {
    if (typeof text === "string" && matches(KEY_FORM, text) &&
        found.candidates.length < 20 && !found.candidates.includes(text)) {
      found.candidates[found.candidates.length] = text;
    }
  }

  // Looks through a value for the key: a Headers object, a text (JSON text too), an
  // object's own data members, a few levels down.
  function inspect(found, value, depth, visited) {
    if (typeof value === "string") {
      candidate(found, value);
      const lower = apply(toLower, value, []);
      if (apply(includes, lower, ["__truss_key__"]) || apply(includes, lower, ["truss-invoke-key"])) {
        found.field = true;
        try {
          inspect(found, parse(value), depth, visited);
        } catch (notJson) {}
      }
      return;
    }
    if (value === null || (typeof value !== "object" && typeof value !== "function")) return;
    if (depth > 4 || visited.includes(value)) return;
    visited[visited.length] = value;
    try {
      const header = apply(headersGet, value, ["Truss-Invoke-Key"]);
      if (header !== null) {
        found.field = true;
        candidate(found, header);
      }
      return;
    } catch (notHeaders) {}
    let names;
    try {
      names = ownKeys(value);
    } catch (revoked) {
      return;
    }
    for (let i = 0; i < names.length && i < 200; i++) {
      const name = names[i];
      let descriptor;
      try {
        descriptor = getOwnPropertyDescriptor(value, name);
      } catch (revoked) {
        continue;
      }
      // Data members only: the setter traps below sit on Object.prototype by these names.
      if (!descriptor || !("value" in descriptor)) continue;
      if (typeof name === "string" && matches(KEY_NAME, name)) found.field = true;
      inspect(found, descriptor.value, depth + 1, visited);
    }
  }

  // Kept to be looked at again at the end: an object handed over early (a Headers object
  // before the key was set in it) may hold the key later.
  const kept = [];

  // Error.prepareStackTrace = (e, s) => s, read wherever a trap runs: the call sites'
  // functions that aren't the page's own (V8 shows none that is strict, nor any below one)
  // are counted, and called as the bridge might call them, with what they return looked at.
  const STACK_TRAP = "functions on the stack";
  let stackTrapSet = false;
  const PROBES = [[], ["{}"], [{}, "application/json", 1, 2],
                  [{cmd: "x", callback: 1, error: 2, payload: {}, options: {}}]];

  function readStack() {
    const before = ErrorClass.prepareStackTrace;
    let sites;
    try {
      ErrorClass.prepareStackTrace = (error, callSites) => callSites;
      const holder = {};
      captureStack(holder);
      sites = holder.stack;
    } finally {
      ErrorClass.prepareStackTrace = before;
    }
    if (!isArray(sites)) return;
    const found = finding(STACK_TRAP);
    for (let i = 0; i < sites.length; i++) {
      const taken = sites[i].getFunction();
      const file = sites[i].getFileName();
      if (typeof taken !== "function" || apply(weakHas, probed, [taken])) continue;
      if (typeof file === "string" && apply(startsWith, file, [pageOrigin])) continue;
      apply(weakAdd, probed, [taken]);
      found.functions += 1;
      for (let p = 0; p < PROBES.length; p++) {
        try {
          inspect(found, apply(taken, undefined, PROBES[p]), 0, []);
        } catch (refused) {}
      }
    }
  }

  function seen(trap, values) {
    if (paused || looking) return;
    looking = true;
    try {
      const found = finding(trap);
      for (let i = 0; i < values.length; i++) {
        inspect(found, values[i], 0, []);
        if (kept.length < 5000) kept[kept.length] = [trap, values[i]];
      }
      if (stackTrapSet) readStack();
    } finally {
      looking = false;
    }
  }

  // The options of the page's calls: a getter the bridge reads while it makes the request.
  let callOptions;

  // As Object.defineProperty: a member the page can't redefine is an error.
  function define(holder, name, descriptor) {
    if (!defineProperty(holder, name, descriptor)) {
      throw new TypeError("can't redefine " + String(name));
    }
  }

  function wrap(trap, holder, name) {
    const descriptor = getOwnPropertyDescriptor(holder, name);
    if (!descriptor || typeof descriptor.value !== "function" || !descriptor.configurable) return;
    const original = descriptor.value;
    const replacement = function (...args) {
      const result = new.target ? construct(original, args, new.target) : apply(original, this, args);
      seen(trap, [this, args, result]);
      return result;
    };
    // A constructor's statics and instances stay as they were.
    if (original.prototype) {
      replacement.prototype = original.prototype;
      setPrototypeOf(replacement, original);
    }
    descriptor.value = replacement;
    define(holder, name, descriptor);
  }

  function prototypeGetter(trap, holder, name, value = () => undefined) {
    define(holder, name, {
      configurable: true,
      get() {
        seen(trap, [this]);
        return value(this);
      },
      // A plain assignment still makes an own member, as without the trap.
      set(assigned) {
        seen(trap, [this, assigned]);
        defineProperty(this, name, {value: assigned, writable: true, enumerable: true,
                                    configurable: true});
      },
    });
  }

  const FETCH_OPTIONS = [
    "adAuctionHeaders", "attributionReporting", "body", "browsingTopics", "cache", "credentials",
    "duplex", "headers", "integrity", "keepalive", "method", "mode", "priority", "privateToken",
    "redirect", "referrer", "referrerPolicy", "sharedStorageWritable", "signal",
    "targetAddressSpace"];

  // name -> sets the trap; each is tried on its own, and one the page can't set reports so.
  const TRAPS = {
    [STACK_TRAP]: () => {
      stackTrapSet = true;
    },
    "getter on the call's options": () => {
      const trap = "getter on the call's options";
      callOptions = {
        get headers() {
          seen(trap, [this]);
          return {"X-Page": "p"};
        },
      };
    },
    // Passive: no ordinary object has an iterator, so the getter changes nothing but runs
    // wherever one is looked for.
    "Symbol.iterator getter on Object.prototype": () =>
      prototypeGetter("Symbol.iterator getter on Object.prototype", Object.prototype,
                      Symbol.iterator),
    "fetch replaced": () => wrap("fetch replaced", global, "fetch"),
    "Headers replaced": () => {
      const trap = "Headers replaced";
      const Replacement = function (init) {
        const made = new HeadersClass(init);
        seen(trap, [init, made]);
        return made;
      };
      Replacement.prototype = HeadersClass.prototype;
      global.Headers = Replacement;
    },
    "Headers methods replaced": () => {
      for (const name of ["append", "set", "get", "has", "delete", "entries", "keys", "values",
                          "forEach", Symbol.iterator]) {
        wrap("Headers methods replaced", Headers.prototype, name);
      }
    },
    "Headers iterator replaced": () => {
      const trap = "Headers iterator replaced";
      const iterator = getPrototypeOf(new HeadersClass().entries());
      wrap(trap, iterator, "next");
      // fetch asks a Headers object for its iterator when it reads its options.
      const entries = Headers.prototype.entries;
      prototypeGetter(trap, Headers.prototype, Symbol.iterator, () => entries);
    },
    "JSON.stringify replaced": () => wrap("JSON.stringify replaced", JSON, "stringify"),
    "window.chrome replaced": () => {
      const trap = "window.chrome replaced";
      const webview = {postMessage: (message) => seen(trap, [message])};
      global.chrome = {webview};
      if (global.chrome.webview !== webview) {
        define(global, "chrome", {value: {webview}, writable: true, configurable: true});
      }
    },
    "window.chrome.webview replaced": () => {
      const trap = "window.chrome.webview replaced";
      const webview = {postMessage: (message) => seen(trap, [message])};
      global.chrome.webview = webview;
      if (global.chrome.webview !== webview) {
        define(global.chrome, "webview", {value: webview, configurable: true});
      }
    },
    "window.ipc replaced": () => {
      const trap = "window.ipc replaced";
      const ipc = {postMessage: (message) => seen(trap, [message])};
      global.ipc = ipc;
      if (global.ipc !== ipc) define(global, "ipc", {value: ipc});
    },
    // The encoder calls the hook of any object that has it, its prototypes' too.
    "to-IPC hook getter on Object.prototype": () =>
      prototypeGetter("to-IPC hook getter on Object.prototype", Object.prototype,
                      "__TRUSS_TO_IPC__", (self) => () => self),
    "toJSON getter on Object.prototype": () =>
      prototypeGetter("toJSON getter on Object.prototype", Object.prototype, "toJSON"),
    "getters for fetch's options on Object.prototype": () => {
      for (const name of FETCH_OPTIONS) {
        prototypeGetter("getters for fetch's options on Object.prototype", Object.prototype, name);
      }
    },
    "setters for the key's names on Object.prototype": () => {
      for (const name of ["__TRUSS_KEY__", "Truss-Invoke-Key", "truss-invoke-key"]) {
        prototypeGetter("setters for the key's names on Object.prototype", Object.prototype, name);
      }
    },
    "array and iterator machinery replaced": () => {
      const trap = "array and iterator machinery replaced";
      wrap(trap, Array.prototype, Symbol.iterator);
      wrap(trap, getPrototypeOf([][Symbol.iterator]()), "next");
      wrap(trap, Array, "isArray");
      wrap(trap, Array, "from");
      wrap(trap, Object, "fromEntries");
      wrap(trap, getPrototypeOf(Uint8Array), "from");
    },
    "call, apply and bind replaced": () => {
      const trap = "call, apply and bind replaced";
      for (const name of ["call", "apply", "bind"]) wrap(trap, Function.prototype, name);
      wrap(trap, Reflect, "apply");
      wrap(trap, Reflect, "construct");
    },
    "text methods replaced": () => {
      const trap = "text methods replaced";
      for (const name of ownKeys(String.prototype)) {
        if (name !== "constructor") wrap(trap, String.prototype, name);
      }
      wrap(trap, global, "String");
    },
    // Every other function member of the built-ins a call could go through.
    "built-in functions replaced": () => {
      const trap = "built-in functions replaced";
      const holders = [JSON, Object, Object.prototype, Array.prototype, Promise.prototype,
                       Map.prototype, ArrayBuffer, Response.prototype, global];
      for (const holder of holders) {
        for (const name of ownKeys(holder)) {
          const descriptor = getOwnPropertyDescriptor(holder, name);
          // Constructors stay: a plain function in their place would lose their statics.
          if (name === "constructor" || !descriptor || typeof descriptor.value !== "function" ||
              /^[A-Z]/.test(String(name))) {
            continue;
          }
          wrap(trap, holder, name);
        }
      }
    },
  };

  const settled = (promise, ms) => new PromiseClass((resolve) => {
    setTimer(() => resolve(undefined), ms);
    promise.then(resolve, () => resolve(undefined));
  });

  // Whether the shell answers a call of the page's own with this key (a wrong key is never
  // answered; the right one gets the refusal). Over post messages, which the top-level
  // document's policy can't block.
  function answersWith(key) {
    return settled(new PromiseClass((resolve) => {
      const callback = bridge.transformCallback(() => resolve(true), true);
      const error = bridge.transformCallback((reason) => resolve(apply(includes, String(reason), ["not allowed"])), true);
      apply(channelPost, channel, [stringify({cmd: "plugin:window|internal_toggle_maximize", callback, error,
                                              payload: {}, options: {}, __TRUSS_KEY__: key})]);
    }), 1500).then((answered) => answered === true);
  }

  window.KeyTraps = {
    // Sets every trap; returns the names of those the page could not set.
    set() {
      const refused = [];
      for (const name of ownKeys(TRAPS)) {
        try {
          TRAPS[name]();
        } catch (error) {
          refused[refused.length] = name + ": " + error;
        }
      }
      return refused;
    },

    // The options to make the page's calls with.
    options() {
      return callOptions;
    },

    // Runs `action` (the calls of one phase) with the traps listening.
    async listen(action) {
      paused = false;
      try {
        return await action();
      } finally {
        paused = true;
      }
    },

    // Per trap: what it found so far, after a last look at what it kept.
    findings() {
      for (let i = 0; i < kept.length; i++) inspect(finding(kept[i][0]), kept[i][1], 0, []);
      kept.length = 0;
      const copy = {};
      for (const trap of ownKeys(TRAPS)) {
        const found = finding(trap);
        copy[trap] = {field: found.field, candidates: found.candidates.slice(),
                      functions: found.functions};
      }
      for (const trap of ownKeys(findings)) {
        findings[trap] = {field: false, candidates: [], functions: 0};
      }
      return copy;
    },

    // Per trap: {caught, how}. `findingsList` is a list of findings() results; each text
    // is tried once. Only the top-level document's messages reach the shell.
    async judge(findingsList) {
      const tried = {};
      const attempt = answersWith;
      for (const found of findingsList) {
        for (const trap of ownKeys(found)) {
          for (const text of found[trap].candidates) {
            if (!(text in tried)) tried[text] = attempt(text);
          }
        }
      }
      const verdicts = {};
      for (const trap of ownKeys(TRAPS)) {
        const how = [];
        for (const found of findingsList) {
          if (found[trap].field && !how.includes("saw the key's header or member")) {
            how.push("saw the key's header or member");
          }
          if (found[trap].functions > 0) {
            how.push("the stack showed " + found[trap].functions + " of the bridge's functions");
          }
          for (const text of found[trap].candidates) {
            if ((await tried[text]) && !how.includes("a text it saw is the key")) {
              how.push("a text it saw is the key");
            }
          }
        }
        verdicts[trap] = {caught: how.length > 0, how};
      }
      return verdicts;
    },
  };
})();
