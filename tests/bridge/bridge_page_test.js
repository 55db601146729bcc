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

function newPage({ fetch = failedFetch, variant = 'standard' } = {}) {
  const page = { posted: [], warnings: [], errors: [], fetches: [], listeners: {} };
  const context = vm.createContext({});
  const window = vm.runInContext('this', context);
  Object.assign(window, {
    window,
    console: {
      warn: (...args) => page.warnings.push(args.join(' ')),
      error: (...args) => page.errors.push(args.join(' ')),
    },
    chrome: { webview: { postMessage: (message) => page.posted.push(message) } },
    crypto: globalThis.crypto,
    setInterval,
    clearInterval,
    Headers,
    Response,
    fetch: (url, init) => {
      page.fetches.push({ url, init });
      return fetch(url, init);
    },
    HTMLElement: FakeElement,
    document: {
      addEventListener: (type, listener) => (page.listeners[type] ||= []).push(listener),
    },
  });
  for (const entry of entries[variant]) vm.runInContext(entry, context);
  page.window = window;
  page.bridge = window.__TRUSS_BRIDGE__;
  page.run = (code) => vm.runInContext(code, context);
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
  const { url, init } = page.fetches[0];
  assert.equal(url, 'http://ipc.localhost/plugin%3Awindow%7Cinternal_toggle_maximize');
  assert.equal(init.method, 'POST');
  assert.equal(init.body, '{}');
  assert.equal(init.headers.get('Content-Type'), 'application/json');
  assert.equal(init.headers.get('Truss-Invoke-Key'), key);
  assert.equal(init.headers.get('X-Extra'), 'kept');
  assert.match(init.headers.get('Truss-Callback'), /^\d+$/);
  assert.match(init.headers.get('Truss-Error'), /^\d+$/);
  assert.notEqual(init.headers.get('Truss-Callback'), init.headers.get('Truss-Error'));
  assert.equal(page.bridge.callbacks.size, 0);
  assert.equal(page.posted.length, 0);
  assert.equal(page.warnings.length, 0);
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
  await page.bridge.invoke('b', page.run('[1, 2, 255]'));
  await page.bridge.invoke(
    'c',
    page.run(`({
      map: new Map([['k', 1]]),
      bytes: new Uint8Array([7, 8]),
      buffer: new Uint8Array([9]).buffer,
      hooked: { __TRUSS_TO_IPC__: () => 'own form' },
    })`),
  );
  const [a, b, c] = page.fetches.map(({ init }) => init);
  assert.equal(a.headers.get('Content-Type'), 'application/octet-stream');
  assert.deepEqual([...a.body], [1, 2]);
  assert.equal(b.headers.get('Content-Type'), 'application/octet-stream');
  assert.deepEqual([...b.body], [1, 2, 255]);
  assert.equal(c.headers.get('Content-Type'), 'application/json');
  assert.deepEqual(JSON.parse(c.body), {
    map: { k: 1 },
    bytes: [7, 8],
    buffer: [9],
    hooked: 'own form',
  });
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
