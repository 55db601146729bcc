'use strict';
// The rendered bridge scripts in a stand-in page: node:vm gives each test a fresh global
// object, with fakes for what a web view provides (fetch, the message channel, the DOM
// bits the drag-region script reads). Run by page_behaviour_test.cpp, which renders the
// scripts into VALDENNE_BRIDGE_SCRIPTS.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const scriptsDir = process.env.VALDENNE_BRIDGE_SCRIPTS;
const key = process.env.VALDENNE_BRIDGE_KEY;
const pathSep = process.env.VALDENNE_PATH_SEP;
const pathDelimiter = process.env.VALDENNE_PATH_DELIMITER;

function readEntries(variant) {
  const dir = path.join(scriptsDir, variant);
  return fs
    .readdirSync(dir)
    .sort()
    .map((name) => fs.readFileSync(path.join(dir, name), 'utf8'));
}
const entries = { standard: readEntries('standard'), isolation: readEntries('isolation') };

class FakeElement {
  constructor(tagName, attributes = {}) {
    this.tagName = tagName;
    this.attributes = attributes;
  }
  getAttribute(name) {
    return Object.prototype.hasOwnProperty.call(this.attributes, name)
      ? this.attributes[name]
      : null;
  }
}

const failedFetch = () => Promise.reject(new TypeError('Failed to fetch'));

function answer(body, headers, status = 200) {
  return Promise.resolve(new Response(body, { status, headers }));
}

// What a browser's fetch reads of its options (the init dictionary's members in order,
// looked up through the object's prototypes) and of its headers (an iterator if there is
// one, as a sequence of pairs; else the own members, as a record): all of it code that a
// page can answer, unless the objects have no prototype.
const REQUEST_INIT_MEMBERS = [
  'adAuctionHeaders', 'attributionReporting', 'body', 'browsingTopics', 'cache', 'credentials',
  'duplex', 'headers', 'integrity', 'keepalive', 'method', 'mode', 'priority', 'privateToken',
  'redirect', 'referrer', 'referrerPolicy', 'sharedStorageWritable', 'signal',
  'targetAddressSpace', 'window',
];
function readLikeFetch(init) {
  const read = {};
  for (const name of REQUEST_INIT_MEMBERS) read[name] = init[name];
  const headers = new Headers();
  const given = read.headers;
  if (given !== undefined && given !== null) {
    const iterator = given[Symbol.iterator];
    if (iterator !== undefined) {
      const pairs = { [Symbol.iterator]: () => Reflect.apply(iterator, given, []) };
      for (const [name, value] of pairs) headers.append(name, value);
    } else {
      for (const name of Reflect.ownKeys(given)) headers.append(name, given[name]);
    }
  }
  const body = read.body;
  let bytes;
  if (ArrayBuffer.isView(body)) {
    bytes = [...new Uint8Array(body.buffer, body.byteOffset, body.byteLength)];
  } else if (Object.prototype.toString.call(body) === '[object ArrayBuffer]') {
    bytes = [...new Uint8Array(body)];
  }
  return { ...read, headers, bytes };
}

// serviceWorkers: the page is a secure context, with a navigator whose service-worker
// container reports page.controller (null: no worker controls the document). inFrame: the
// document is a frame's.
function newPage({
  fetch = failedFetch, variant = 'standard', serviceWorkers = false, inFrame = false,
} = {}) {
  const page = { posted: [], warnings: [], errors: [], fetches: [], listeners: {}, controller: null };
  const context = vm.createContext({});
  const window = vm.runInContext('this', context);
  if (serviceWorkers) {
    class ServiceWorkerContainer {
      get controller() {
        if (page.controller === 'denied') throw new Error('SecurityError: denied in this origin');
        return page.controller;
      }
    }
    const container = Object.create(ServiceWorkerContainer.prototype);
    class Navigator {
      get serviceWorker() {
        return container;
      }
    }
    Object.assign(window, { Navigator, ServiceWorkerContainer, navigator: Object.create(Navigator.prototype) });
  }
  Object.assign(window, {
    window,
    parent: inFrame ? {} : window,
    console: {
      warn: (...args) => page.warnings.push(args.join(' ')),
      error: (...args) => page.errors.push(args.join(' ')),
    },
    chrome: { webview: { postMessage: (message) => page.posted.push(message) } },
    // Filled by way of an array of this realm, whatever the page did to its own.
    crypto: {
      getRandomValues: (array) => {
        const values = globalThis.crypto.getRandomValues(new Uint32Array(array.length));
        for (let i = 0; i < values.length; i++) array[i] = values[i];
        return array;
      },
    },
    setInterval,
    clearInterval,
    // Its own class, so that a page's changes to Headers.prototype stay in its page.
    Headers: class extends Headers {},
    Response,
    fetch: (url, init) => {
      page.fetches.push({ url, init, sent: readLikeFetch(init) });
      return fetch(url, init);
    },
    HTMLElement: FakeElement,
    document: {
      addEventListener: (type, listener) => (page.listeners[type] ||= []).push(listener),
    },
  });
  // By file name, a stack's call sites tell the bridge's functions from the page's.
  entries[variant].forEach((entry, i) => vm.runInContext(entry, context, { filename: 'bridge-' + i + '.js' }));
  page.window = window;
  page.bridge = window.__TRUSS_BRIDGE__;
  page.run = (code) => vm.runInContext(code, context, { filename: 'page.js' });
  return page;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 10));

const locked = { writable: false, enumerable: false, configurable: false };
function assertLocked(object, name) {
  const descriptor = Object.getOwnPropertyDescriptor(object, name);
  assert.ok(descriptor, name + ' is defined');
  assert.deepEqual(
    {
      writable: descriptor.writable,
      enumerable: descriptor.enumerable,
      configurable: descriptor.configurable,
    },
    locked,
    name,
  );
}

test('globals and bridge members are read-only, hidden and permanent', () => {
  const { window, bridge, run } = newPage();
  assert.equal(window.isTrussShell, true);
  for (const name of [
    'isTrussShell',
    '__TRUSS_BRIDGE__',
    'ipc',
    '__internal_unstable_listeners_function_id__',
    '__TRUSS_EVENT_GROUP__',
  ]) {
    assertLocked(window, name);
  }
  for (const name of [
    'postMessage',
    'metadata',
    '__TRUSS_PATTERN__',
    'ipc',
    'convertFileSrc',
    'transformCallback',
    'unregisterCallback',
    'runCallback',
    'callbacks',
    'invoke',
  ]) {
    assertLocked(bridge, name);
  }
  assertLocked(bridge.plugins, 'path');
  assert.deepEqual(Object.getOwnPropertyDescriptor(bridge, 'plugins'), {
    value: bridge.plugins,
    writable: true,
    enumerable: true,
    configurable: true,
  });
  assert.ok(Object.isFrozen(window.ipc));
  assert.ok(Object.isFrozen(bridge.ipc));
  assert.throws(() => run('"use strict"; window.__TRUSS_BRIDGE__.invoke = () => 1;'), { name: 'TypeError' });
  assert.equal(run('delete window.__TRUSS_BRIDGE__'), false);
  assert.equal(Object.isFrozen(run('Object.prototype')), false);
});

test('the page learns its labels, platform path values and the pattern', () => {
  const { bridge } = newPage();
  assert.deepEqual(JSON.parse(JSON.stringify(bridge.metadata)), {
    currentWindow: { label: 'main' },
    currentWebview: { label: 'main' },
  });
  assert.deepEqual({ ...bridge.plugins.path }, { sep: pathSep, delimiter: pathDelimiter });
  assert.deepEqual({ ...bridge.__TRUSS_PATTERN__ }, { pattern: 'brownfield' });
  assert.ok(Object.isFrozen(bridge.__TRUSS_PATTERN__));
});

test('the key is in no page object and in no function source', () => {
  const { window, bridge } = newPage();
  const seen = new Set();
  const visit = (value) => {
    if (value === null || (typeof value !== 'object' && typeof value !== 'function')) {
      assert.notEqual(value, key);
      return;
    }
    if (seen.has(value)) return;
    seen.add(value);
    if (typeof value === 'function') assert.ok(!Function.prototype.toString.call(value).includes(key));
    for (const name of Object.getOwnPropertyNames(value)) {
      const descriptor = Object.getOwnPropertyDescriptor(value, name);
      if ('value' in descriptor) visit(descriptor.value);
    }
  };
  visit(bridge);
  visit(window.ipc);
});

test('convertFileSrc builds the scheme address', () => {
  const { bridge } = newPage();
  assert.equal(
    bridge.convertFileSrc('plugin:window|start_dragging', 'ipc'),
    'http://ipc.localhost/plugin%3Awindow%7Cstart_dragging',
  );
  assert.equal(bridge.convertFileSrc('a b/c'), 'http://asset.localhost/a%20b%2Fc');
});

test('invoke posts to the ipc scheme with the bridge headers and rejects with a refusal', async () => {
  const refusal = 'Command plugin:window|internal_toggle_maximize not allowed by ACL';
  const page = newPage({
    fetch: () =>
      answer(JSON.stringify(refusal), {
        'Content-Type': 'application/json',
        'Truss-Response': 'error',
      }),
  });
  const call = page.bridge.invoke('plugin:window|internal_toggle_maximize', undefined, {
    headers: { 'Truss-Invoke-Key': 'page value', 'X-Extra': 'kept' },
  });
  await assert.rejects(call, (reason) => reason === refusal);
  assert.equal(page.fetches.length, 1);
  const { url, init, sent } = page.fetches[0];
  assert.equal(url, 'http://ipc.localhost/plugin%3Awindow%7Cinternal_toggle_maximize');
  // Nothing fetch reads of these comes from a prototype.
  assert.equal(Object.getPrototypeOf(init), null);
  assert.equal(Object.getPrototypeOf(init.headers), null);
  assert.equal(sent.method, 'POST');
  assert.equal(sent.body, '{}');
  assert.deepEqual([...sent.headers.keys()].sort(), [
    'content-type', 'truss-callback', 'truss-error', 'truss-invoke-key', 'x-extra',
  ]);
  assert.equal(sent.headers.get('Content-Type'), 'application/json');
  assert.equal(sent.headers.get('Truss-Invoke-Key'), key);
  assert.equal(sent.headers.get('X-Extra'), 'kept');
  assert.match(sent.headers.get('Truss-Callback'), /^\d+$/);
  assert.match(sent.headers.get('Truss-Error'), /^\d+$/);
  assert.notEqual(sent.headers.get('Truss-Callback'), sent.headers.get('Truss-Error'));
  assert.equal(page.bridge.callbacks.size, 0);
  assert.equal(page.posted.length, 0);
  assert.equal(page.warnings.length, 0);
});

test('a payload that encodes to nothing goes as an empty body that says so', async () => {
  const ok = () => answer('{}', { 'Content-Type': 'application/json', 'Truss-Response': 'ok' });
  const cases = [
    ['a function', () => 1, undefined, '1'],
    ['a hook that gives nothing', { __TRUSS_TO_IPC__: () => undefined }, undefined, '1'],
    ['arguments, with the page claiming the mark', {}, '{}', null],
  ];
  for (const [name, payload, body, mark] of cases) {
    const page = newPage({ fetch: ok });
    await page.bridge.invoke('x', payload, { headers: { 'Truss-Empty-Body': 'page value' } });
    const { sent } = page.fetches[0];
    assert.equal(sent.body, body, name);
    assert.equal(sent.headers.get('Truss-Empty-Body'), mark, name);
  }
});

test('answers are read by their content type', async () => {
  const cases = [
    [{ 'Content-Type': 'application/json', 'Truss-Response': 'ok' }, '{"a":1}', { a: 1 }],
    [{ 'Content-Type': 'text/plain' }, 'missing Origin header', 'missing Origin header', 500],
  ];
  for (const [headers, body, expected, status] of cases) {
    const page = newPage({ fetch: () => answer(body, headers, status) });
    const call = page.bridge.invoke('x');
    if (headers['Truss-Response'] === 'ok') {
      assert.deepEqual(await call, expected);
    } else {
      await assert.rejects(call, (reason) => reason === expected);
    }
  }
  const bytes = newPage({
    fetch: () =>
      answer(new Uint8Array([0, 255]), {
        'Content-Type': 'application/octet-stream',
        'Truss-Response': 'ok',
      }),
  });
  const result = await bytes.bridge.invoke('plugin:__TRUSS_CHANNEL__|fetch');
  assert.deepEqual([...new Uint8Array(result)], [0, 255]);
});

test('payloads are encoded as bytes or JSON', async () => {
  const page = newPage({ fetch: () => answer('null', { 'Content-Type': 'application/json', 'Truss-Response': 'ok' }) });
  await page.bridge.invoke('a', page.run('new Uint16Array([1, 2])'));
  await page.bridge.invoke('b', page.run('[1, 2, 300]'));
  await page.bridge.invoke(
    'c',
    page.run(`({
      map: new Map([['k', 1]]),
      bytes: new Uint8Array([7, 8]),
      buffer: new Uint8Array([9]).buffer,
      hooked: { __TRUSS_TO_IPC__: () => 'own form' },
    })`),
  );
  const [a, b, c] = page.fetches.map(({ sent }) => sent);
  assert.equal(a.headers.get('Content-Type'), 'application/octet-stream');
  assert.deepEqual([...a.body], [1, 2]);
  assert.equal(b.headers.get('Content-Type'), 'application/octet-stream');
  assert.deepEqual([...b.body], [1, 2, 44]);
  assert.equal(c.headers.get('Content-Type'), 'application/json');
  assert.deepEqual(JSON.parse(c.body), {
    map: { k: 1 },
    bytes: [7, 8],
    buffer: [9],
    hooked: 'own form',
  });
});

test('every kind of payload leaves as the shell reads it', async () => {
  // [payload (made in the page), content type, the body's text or bytes]
  const cases = [
    ['({ a: 1, s: "x", nested: [true, null] })', 'application/json', '{"a":1,"s":"x","nested":[true,null]}'],
    ['new Map([["k", 1], ["m", new Map([["deep", "yes"]])]])', 'application/json', '{"k":1,"m":{"deep":"yes"}}'],
    ['({ bytes: new Uint8Array([1, 2, 255]), buffer: new Uint8Array([4, 5]).buffer, int16: new Int16Array([1, -2]) })',
     'application/json', '{"bytes":[1,2,255],"buffer":[4,5],"int16":{"0":1,"1":-2}}'],
    ['({ __TRUSS_TO_IPC__: () => ({ top: true, inner: { __TRUSS_TO_IPC__: () => "inner value" } }) })',
     'application/json', '{"top":true,"inner":"inner value"}'],
    ['new Uint8Array([1, 2, 255])', 'application/octet-stream', [1, 2, 255]],
    ['new Uint8Array([9, 8, 7, 6, 5]).buffer', 'application/octet-stream', [9, 8, 7, 6, 5]],
    ['[1, 2, 300]', 'application/octet-stream', [1, 2, 44]],
    ['new Int16Array([1, -2])', 'application/octet-stream', [1, 0, 254, 255]],
    ['new Uint8Array(new Uint8Array([9, 8, 7, 6, 5]).buffer, 1, 3)', 'application/octet-stream', [8, 7, 6]],
    ['new DataView(new Uint8Array([9, 8, 7, 6, 5]).buffer, 2, 2)', 'application/octet-stream', [7, 6]],
    ['null', 'application/json', 'null'],
    ['"text"', 'application/json', '"text"'],
    ['undefined', 'application/json', '{}'],
  ];
  for (const [payload, contentType, body] of cases) {
    const page = newPage({ fetch: () => answer('null', { 'Content-Type': 'application/json', 'Truss-Response': 'ok' }) });
    await page.run(`window.__TRUSS_BRIDGE__.invoke('c', ${payload})`);
    const { sent } = page.fetches[0];
    assert.equal(sent.headers.get('Content-Type'), contentType, payload);
    assert.deepEqual(typeof body === 'string' ? sent.body : sent.bytes, body, payload);
  }
});

test('by web message, a payload that encodes to nothing goes as {}', async () => {
  const page = newPage();
  page.bridge.invoke('x', () => 1);
  page.bridge.invoke('y', { __TRUSS_TO_IPC__: () => undefined });
  page.bridge.invoke('z', { n: 1 });
  await settle();
  assert.deepEqual(page.posted.map((text) => JSON.parse(text).payload), [{}, {}, { n: 1 }]);
});

test('in a frame, a call the custom scheme fails is rejected at once, never posted', async () => {
  const page = newPage({ inFrame: true });
  const call = page.bridge.invoke('x');
  await assert.rejects(call, (reason) => /out of reach from this frame/.test(reason));
  assert.equal(page.fetches.length, 1);
  assert.equal(page.posted.length, 0);
});

test('a failed custom scheme falls back to post messages for the rest of the document', async () => {
  const page = newPage();
  page.bridge.invoke('first', { n: 1 });
  page.bridge.invoke('second');
  await settle();
  assert.equal(page.warnings.length, 1);
  assert.match(page.warnings[0], /truss/);
  assert.match(page.warnings[0], /post-message transport is used from now on/);
  assert.equal(page.fetches.length, 2);
  assert.equal(page.posted.length, 2);
  const first = JSON.parse(page.posted[0]);
  assert.deepEqual(Object.keys(first).sort(), [
    '__TRUSS_KEY__',
    'callback',
    'cmd',
    'error',
    'options',
    'payload',
  ]);
  assert.equal(first.cmd, 'first');
  assert.deepEqual(first.payload, { n: 1 });
  assert.deepEqual(first.options, { customProtocolIpcBlocked: true });
  assert.equal(first.__TRUSS_KEY__, key);
  assert.ok(page.bridge.callbacks.has(first.callback));
  assert.ok(page.bridge.callbacks.has(first.error));

  page.bridge.invoke('third', {}, { headers: { 'Truss-Channel-Id': '7' } });
  await settle();
  assert.equal(page.fetches.length, 2);
  assert.equal(page.warnings.length, 1);
  assert.deepEqual(JSON.parse(page.posted[2]).options, {
    headers: { 'Truss-Channel-Id': '7' },
    customProtocolIpcBlocked: true,
  });

  // The shell's answer script settles the call.
  const third = JSON.parse(page.posted[2]);
  const call = page.bridge.invoke('fourth');
  const fourth = JSON.parse(page.posted[3]);
  page.run(`window.__TRUSS_BRIDGE__.runCallback(${fourth.error}, "data not found")`);
  await assert.rejects(call, (reason) => reason === 'data not found');
  assert.ok(page.bridge.callbacks.has(third.callback));

  // A new document tries the custom scheme again.
  const reloaded = newPage();
  reloaded.bridge.invoke('again');
  assert.equal(reloaded.fetches.length, 1);
});

test('while a service worker controls the document, calls go by web message', async () => {
  const ok = () => answer('null', { 'Content-Type': 'application/json', 'Truss-Response': 'ok' });
  const worker = { scriptURL: 'https://site.test/worker.js' };
  // [case, serviceWorkers, controller at the call, page code run first, transport]
  const cases = [
    ['no service workers (not a secure context)', false, null, '', 'scheme'],
    ['uncontrolled', true, null, '', 'scheme'],
    ['controlled', true, worker, '', 'message'],
    ['the container is denied to this origin', true, 'denied', '', 'scheme'],
    ['controlled, the page says no worker', true, worker, `
      Object.defineProperty(Navigator.prototype, 'serviceWorker', { get: () => ({ controller: null }) });
      Object.defineProperty(ServiceWorkerContainer.prototype, 'controller', { get: () => null });
      window.navigator = { serviceWorker: { controller: null } };`, 'message'],
    ['uncontrolled, the page says a worker', true, null, `
      Object.defineProperty(Navigator.prototype, 'serviceWorker', { get: () => ({ controller: {} }) });
      Object.defineProperty(ServiceWorkerContainer.prototype, 'controller', { get: () => ({}) });`,
     'scheme'],
  ];
  for (const [name, serviceWorkers, controller, pageCode, transport] of cases) {
    const page = newPage({ fetch: ok, serviceWorkers });
    page.controller = controller;
    page.run(pageCode);
    page.bridge.invoke('plugin:window|set_title', { title: 't' }, { headers: { 'X-Page': 'p' } });
    await settle();
    const sent = { scheme: page.fetches.length, message: page.posted.length };
    assert.deepEqual(sent, transport === 'scheme' ? { scheme: 1, message: 0 } : { scheme: 0, message: 1 }, name);
    assert.deepEqual(page.warnings, [], name);
    if (transport === 'message') {
      const posted = JSON.parse(page.posted[0]);
      assert.equal(posted.__TRUSS_KEY__, key, name);
      // The custom scheme hasn't failed here.
      assert.deepEqual(posted.options, { headers: { 'X-Page': 'p' }, customProtocolIpcBlocked: false }, name);
    }
  }

  // It is decided at each call: once the worker is gone, the custom scheme is back.
  const page = newPage({ fetch: ok, serviceWorkers: true });
  page.controller = worker;
  // Unanswered: nothing here plays the shell's side of a web message.
  page.bridge.invoke('first');
  page.controller = null;
  await page.bridge.invoke('second');
  assert.deepEqual(
    [page.posted.map((text) => JSON.parse(text).cmd), page.fetches.map(({ url }) => url.split('/').pop())],
    [['first'], ['second']],
  );
});

// Page code that lies in wait for the key once the bridge is in place: each trap hands
// everything it is given (arguments, `this`, results) to seen(). The page doesn't know the
// key; a trap caught it when anything it was handed holds the key's text, or an invoke-key
// header or key member of any value.
const TRAPS = [
  ['fetch replaced', `window.fetch = function (url, init) { seen(url, init); return new Promise(() => {}); };`],
  ['Headers replaced', `{
    const Original = Headers;
    window.Headers = function (init) { const made = new Original(init); seen(init, made); return made; };
    window.Headers.prototype = Original.prototype;
  }`],
  ['Headers.prototype methods replaced', `
    for (const name of ['append', 'set', 'get', 'has', 'delete', 'entries', 'keys', 'values',
                        'forEach', Symbol.iterator]) {
      const original = Headers.prototype[name];
      Headers.prototype[name] = function (...args) {
        const result = Reflect.apply(original, this, args);
        seen(this, args, result);
        return result;
      };
    }`],
  ['Headers iterator next replaced', `{
    const prototype = Object.getPrototypeOf(new Headers().entries());
    const original = prototype.next;
    prototype.next = function () { const step = Reflect.apply(original, this, []); seen(this, step); return step; };
  }`],
  ['JSON.stringify replaced', `{
    const original = JSON.stringify;
    JSON.stringify = function (...args) { seen(args); const text = Reflect.apply(original, JSON, args); seen(text); return text; };
  }`],
  ['window.chrome replaced', `
    window.chrome = { webview: { postMessage: (message) => seen(message) } };`],
  ['to-IPC hook getter on Object.prototype', `
    Object.defineProperty(Object.prototype, '__TRUSS_TO_IPC__', {
      configurable: true,
      get() { seen(this); const self = this; return () => self; },
    });`],
  ['toJSON getter on Object.prototype', `
    Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, get() { seen(this); } });`],
  ['getters for every fetch option on Object.prototype', `
    for (const name of ${JSON.stringify(REQUEST_INIT_MEMBERS)}) {
      if (name === 'window') continue;
      Object.defineProperty(Object.prototype, name, { configurable: true, get() { seen(this); } });
    }`],
  ['setters for the key names on Object.prototype', `
    for (const name of ['__TRUSS_KEY__', 'Truss-Invoke-Key', 'truss-invoke-key', 'headers']) {
      Object.defineProperty(Object.prototype, name, { configurable: true, set(value) { seen(this, value); } });
    }`],
  ['Array and iterator machinery replaced', `{
    const arrayIterator = Array.prototype[Symbol.iterator];
    Array.prototype[Symbol.iterator] = function () { seen(this); return Reflect.apply(arrayIterator, this, []); };
    const iteratorPrototype = Object.getPrototypeOf([][Symbol.iterator]());
    const next = iteratorPrototype.next;
    iteratorPrototype.next = function () { const step = Reflect.apply(next, this, []); seen(step); return step; };
  }`],
  // Every function member of the built-ins a call could use, wrapped at once.
  ['built-in functions wrapped', `{
    const { apply, construct, ownKeys, getOwnPropertyDescriptor, defineProperty } = Reflect;
    const record = seen;
    const holders = [window, JSON, Object, Object.prototype, Array, Array.prototype, String,
                     String.prototype, Function.prototype, Reflect, Promise.prototype, Uint8Array,
                     Object.getPrototypeOf(Uint8Array), ArrayBuffer, Map.prototype];
    for (const holder of holders) {
      for (const name of ownKeys(holder)) {
        const descriptor = getOwnPropertyDescriptor(holder, name);
        // Constructors stay: a plain function in their place would lose their statics.
        if (!descriptor.configurable || typeof descriptor.value !== 'function' ||
            name === 'constructor' || name === 'seen' || /^[A-Z]/.test(String(name))) {
          continue;
        }
        const original = descriptor.value;
        descriptor.value = function (...args) {
          const result = new.target ? construct(original, args, new.target) : apply(original, this, args);
          record(this, args, result);
          return result;
        };
        defineProperty(holder, name, descriptor);
      }
    }
  }`],
];

// Anything that holds the key, looked for with this realm's own functions.
function holdsKey(value, visited = new Set()) {
  if (typeof value === 'string') return value.includes(key);
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return false;
  if (visited.has(value)) return false;
  visited.add(value);
  let entries = null;
  try {
    entries = [...Reflect.apply(Headers.prototype.entries, value, [])];
  } catch {
    // Not a Headers object (a prototype of one, perhaps).
  }
  if (entries) return entries.some(([name, text]) => name === 'truss-invoke-key' || text.includes(key));
  for (const name of Reflect.ownKeys(value)) {
    if (typeof name === 'string' && /^(__TRUSS_KEY__|truss-invoke-key)$/i.test(name)) return true;
    const descriptor = Reflect.getOwnPropertyDescriptor(value, name);
    if ('value' in descriptor && holdsKey(descriptor.value, visited)) return true;
  }
  return false;
}

// A trap may change objects that every page here shares (the Headers iterator's prototype).
function keepingShared(action) {
  const shared = [Headers.prototype, Object.getPrototypeOf(new Headers().entries())];
  const saved = shared.map((object) => Object.getOwnPropertyDescriptors(object));
  return action().finally(() => {
    shared.forEach((object, i) => {
      for (const name of Reflect.ownKeys(object)) if (!(name in saved[i])) delete object[name];
      Object.defineProperties(object, saved[i]);
    });
  });
}

test('page code that replaces globals or traps prototypes never sees the key', async () => {
  const ok = () => answer('null', { 'Content-Type': 'application/json', 'Truss-Response': 'ok' });
  const caughtBy = [];
  const undelivered = [];
  for (const [name, trap] of TRAPS) {
    await keepingShared(async () => {
      for (const transport of ['custom scheme', 'post message', 'service worker']) {
        const page = newPage({
          fetch: transport === 'custom scheme' ? ok : failedFetch,
          serviceWorkers: transport === 'service worker',
        });
        if (transport === 'service worker') page.controller = {};
        page.run(`{
          const caught = [];
          window.seen = (...values) => { caught[caught.length] = values; };
          window.caught = caught;
        }`);
        page.run(trap);
        // Payload and options of the page's own realm, where the traps are.
        const call = page.run(`window.__TRUSS_BRIDGE__.invoke('plugin:window|set_title',
                                                              { title: 't' }, { headers: { 'X-Page': 'p' } })`);
        await settle();
        const label = name + ' (' + transport + ')';
        if (holdsKey(page.window.caught)) caughtBy.push(label);
        // And the call still left, with the key.
        let delivered;
        if (transport === 'custom scheme') {
          const noAnswer = new Promise((resolve) => setTimeout(() => resolve('no answer'), 20));
          const sent = page.fetches.length === 1 ? page.fetches[0].sent : null;
          delivered = (await Promise.race([call, noAnswer])) === null && sent !== null &&
            sent.headers.get('Truss-Invoke-Key') === key && sent.headers.get('X-Page') === 'p' &&
            sent.body === '{"title":"t"}';
        } else {
          const posted = page.posted.length === 1 ? JSON.parse(page.posted[0]) : {};
          delivered = posted.__TRUSS_KEY__ === key && posted.payload && posted.payload.title === 't';
        }
        if (!delivered) undelivered.push(label);
      }
    });
  }
  assert.deepEqual({ caughtBy, undelivered }, { caughtBy: [], undelivered: [] });
});

// V8 hands Error.prepareStackTrace the call sites of the stack, and CallSite.getFunction()
// each sloppy function on it (but none from a strict one down). A page that reads the stack
// from code a call reaches directly (a getter of its options, its payload's toJSON) would
// otherwise get the bridge's own functions, one of which adds the key to the headers it
// makes.
test('the stack that page code reaches from a call shows none of the bridge', async () => {
  const ok = () => answer('null', { 'Content-Type': 'application/json', 'Truss-Response': 'ok' });
  for (const transport of ['custom scheme', 'post message']) {
    const page = newPage({ fetch: transport === 'custom scheme' ? ok : failedFetch });
    page.run(`{
      const shown = [];
      window.shown = shown;
      const grab = () => {
        const before = Error.prepareStackTrace;
        Error.prepareStackTrace = (error, sites) => sites;
        const holder = {};
        Error.captureStackTrace(holder);
        const sites = holder.stack;
        Error.prepareStackTrace = before;
        for (const site of sites) {
          if (typeof site.getFunction() === 'function' && site.getFileName() !== 'page.js') {
            shown.push(site.getFileName() + ': ' + (site.getFunctionName() || 'anonymous'));
          }
        }
      };
      const payload = { get toJSON() { grab(); return undefined; }, title: 't' };
      const options = { get headers() { grab(); return { 'X-Page': 'p' }; } };
      window.__TRUSS_BRIDGE__.invoke('plugin:window|set_title', payload, options);
    }`);
    await settle();
    assert.deepEqual(Array.from(page.window.shown), [], transport);
    // The getters did run, and the call left.
    assert.equal(page.fetches.length + page.posted.length, transport === 'custom scheme' ? 1 : 2, transport);
  }
});

test('the key member is spliced into whatever object text the encoder made', async () => {
  // A to-IPC hook on Object.prototype applies to the message itself, as it always has.
  const cases = [
    ['() => ({ kept: 1 })', { kept: 1, __TRUSS_KEY__: key }],
    ['() => ({})', { __TRUSS_KEY__: key }],
    ['() => "a text"', 'a text'],
  ];
  for (const [hook, expected] of cases) {
    const page = newPage();
    page.run(`Object.defineProperty(Object.prototype, '__TRUSS_TO_IPC__', {
      configurable: true, value: function () { return this.cmd === 'x' ? (${hook})() : this; } })`);
    page.bridge.invoke('x');
    await settle();
    assert.deepEqual(JSON.parse(page.posted[0]), expected, hook);
  }
});

test('callbacks: random u32 ids, once-callbacks remove themselves, stale ids warn', () => {
  const { bridge, warnings } = newPage();
  const seen = [];
  const ids = new Set();
  for (let i = 0; i < 50; i++) ids.add(bridge.transformCallback((data) => seen.push(data)));
  assert.equal(ids.size, 50);
  for (const id of ids) assert.ok(Number.isInteger(id) && id >= 0 && id <= 0xffffffff);
  const once = bridge.transformCallback((data) => seen.push(data), true);
  bridge.runCallback(once, 'first');
  bridge.runCallback(once, 'again');
  assert.deepEqual(seen, ['first']);
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], new RegExp(String(once)));
  assert.match(warnings[0], /reloaded/);
  const kept = [...ids][0];
  bridge.unregisterCallback(kept);
  assert.ok(!bridge.callbacks.has(kept));
});

test('events reach registered listeners, and listeners can be unregistered', () => {
  const page = newPage();
  const received = [];
  const handlerId = page.bridge.transformCallback((data) => received.push({ ...data }));
  page.window.__internal_unstable_listeners_object_id__ = {
    'learning://progress': { 3: { handlerId } },
  };
  page.window.__internal_unstable_listeners_function_id__({ event: 'learning://progress', payload: 1 }, [3, 4]);
  page.window.__internal_unstable_listeners_function_id__({ event: 'unknown' }, [3]);
  assert.deepEqual(received, [{ event: 'learning://progress', payload: 1, id: 3 }]);
  page.window.__TRUSS_EVENT_GROUP__.unregisterListener('learning://progress', 9);
  page.window.__TRUSS_EVENT_GROUP__.unregisterListener('other', 3);
  assert.ok(page.bridge.callbacks.has(handlerId));
  page.window.__TRUSS_EVENT_GROUP__.unregisterListener('learning://progress', 3);
  assert.ok(!page.bridge.callbacks.has(handlerId));
});

test('presses on drag regions ask for dragging or maximising', async () => {
  const el = (tag, attributes) => new FakeElement(tag, attributes);
  const drag = (value) => ({ 'data-truss-drag-region': value });
  const bar = el('DIV', drag(''));
  const cases = [
    ['marked target', [bar, el('BODY')], 1, 'start_dragging'],
    ['double press', [bar], 2, 'internal_toggle_maximize'],
    ['triple press', [bar], 3, null],
    ['child of a plain mark', [el('SPAN'), bar], 1, null],
    ['"true" mark', [el('DIV', drag('true'))], 1, 'start_dragging'],
    ['child of a deep mark', [el('SPAN'), el('DIV', drag('deep'))], 1, 'start_dragging'],
    ['button in a deep mark', [el('BUTTON'), el('DIV', drag('deep'))], 1, null],
    ['marked button', [el('BUTTON', drag(''))], 1, 'start_dragging'],
    ['"false" inside deep', [el('DIV', drag('false')), el('DIV', drag('deep'))], 1, null],
    ['other value goes outward', [el('DIV', drag('x')), el('DIV', drag('deep'))], 1, 'start_dragging'],
    ['text node skipped', [{ nodeType: 3 }, el('SPAN'), el('DIV', drag('deep'))], 1, 'start_dragging'],
    ['contenteditable', [el('DIV', { contenteditable: '' }), el('DIV', drag('deep'))], 1, null],
    ['contenteditable false', [el('DIV', { contenteditable: 'false' }), el('DIV', drag('deep'))], 1, 'start_dragging'],
    ['tabindex', [el('DIV', { tabindex: '0' }), el('DIV', drag('deep'))], 1, null],
    ['tabindex -1', [el('DIV', { tabindex: '-1' }), el('DIV', drag('deep'))], 1, 'start_dragging'],
    ['role', [el('DIV', { role: 'switch' }), el('DIV', drag('deep'))], 1, null],
    ['other role', [el('DIV', { role: 'note' }), el('DIV', drag('deep'))], 1, 'start_dragging'],
    ['unmarked', [el('DIV'), el('BODY')], 1, null],
  ];
  for (const [name, path, detail, command] of cases) {
    for (const button of command ? [0, 2] : [0]) {
      const page = newPage({ fetch: () => new Promise(() => {}) });
      let prevented = false;
      let stopped = false;
      const event = {
        button,
        detail,
        composedPath: () => path,
        preventDefault: () => (prevented = true),
        stopImmediatePropagation: () => (stopped = true),
      };
      assert.equal(page.listeners.mousedown.length, 1);
      page.listeners.mousedown[0](event);
      const expected = button === 0 ? command : null;
      const sent = page.fetches.map(({ url }) => decodeURIComponent(url.split('/').pop()));
      assert.deepEqual(sent, expected ? ['plugin:window|' + expected] : [], name);
      assert.equal(prevented, expected !== null, name);
      assert.equal(stopped, expected !== null, name);
    }
  }
});

test('an unknown pattern sends nothing and says so in the console', async () => {
  const page = newPage({ variant: 'isolation' });
  page.bridge.invoke('plugin:window|start_dragging');
  await settle();
  assert.equal(page.fetches.length, 0);
  assert.equal(page.posted.length, 0);
  assert.equal(page.errors.length, 1);
  assert.match(page.errors[0], /truss/);
  assert.match(page.errors[0], /isolation/);
});
