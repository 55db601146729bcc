// Run first in every document and worker of the page and of the windows it opens, by the
// Linux engine: a request of the shell's hosts whose body is over the shell's limit leaves
// with a body just over the limit instead, which the shell answers as it answers any such
// body. The browser hands a paused request over whole, in one protocol message (a zero
// byte takes six characters of it), and one of a gigabyte ends the browser as it is
// built. Each page value is read once, here, and the native call gets what was read, so a
// page can't show the check one thing and the request another.
//
// A document's form submission is a navigation the browser pauses with its body, whatever
// its destination, and its fields can't be cut as a request's body is: one whose fields
// hold more than `formLimit` characters is not sent at all. So large a body would be
// refused when it arrived anyway (the shell reads so long a protocol message no further
// than its head), so no form that could go is stopped.
//
// A function expression, called with the limit in bytes, the hosts' names and the form
// limit in characters; and by itself with the global of a window the document opens.
(function guard(limit, hosts, formLimit, opened) {
  'use strict';
  const global = opened === undefined ? globalThis : opened;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const NativeRequest = global.Request;
  const NativeURL = global.URL;
  const NativeString = global.String;
  const ArrayBufferOf = global.ArrayBuffer;
  const NativeBlob = global.Blob;
  const rejected = ((Promise, reject) => (error) => apply(reject, Promise, [error]))(
      global.Promise, global.Promise.reject);
  const getter = (prototype, name) => getOwnPropertyDescriptor(prototype, name).get;
  const requestUrl = getter(NativeRequest.prototype, 'url');
  const requestMethod = getter(NativeRequest.prototype, 'method');
  const requestBody = getter(NativeRequest.prototype, 'body');
  const requestArrayBuffer = NativeRequest.prototype.arrayBuffer;
  const hostname = getter(NativeURL.prototype, 'hostname');
  const href = getter(NativeURL.prototype, 'href');
  // What a relative URL is resolved against: a document's base, a worker's location.
  const base = global.document ?
      ((get, document) => () => apply(get, document, []))(
          getter(global.Node.prototype, 'baseURI'), global.document) :
      ((get, location) => () => apply(get, location, []))(
          getter(global.WorkerLocation.prototype, 'href'), global.location);
  const bufferLength = getter(ArrayBufferOf.prototype, 'byteLength');
  const viewLength = getter(Object.getPrototypeOf(global.Uint8Array.prototype), 'byteLength');
  const blobSize = getter(NativeBlob.prototype, 'size');
  const includes = Array.prototype.includes;
  const NativeFormData = global.FormData;
  const formEntries = NativeFormData.prototype.entries;
  const nextEntry = Object.getPrototypeOf(new NativeFormData().entries()).next;
  const NativeSearchParams = global.URLSearchParams;
  const searchText = NativeSearchParams.prototype.toString;
  const dataViewLength = getter(global.DataView.prototype, 'byteLength');
  const push = Array.prototype.push;
  let standIn;
  const overLimitBody = () => standIn || (standIn = new global.Uint8Array(limit + 1).fill(32));

  function isHostUrl(url) {
    try {
      return apply(includes, hosts, [apply(hostname, new NativeURL(url), [])]);
    } catch (ignored) {
      return false;
    }
  }

  // The size of a body the browser sends as it is, told by its own brand checks (other
  // frames' objects count too); -1 for a value that goes as its text.
  const measures = [
    (body) => apply(bufferLength, body, []),
    (body) => apply(viewLength, body, []),
    (body) => apply(dataViewLength, body, []),
    (body) => apply(blobSize, body, []),
    (body) => apply(searchText, body, []).length,
    (body) => formDataLength(body, (file) => apply(blobSize, file, [])),
  ];
  if (global.XMLSerializer) {
    const nodeType = getter(global.Node.prototype, 'nodeType');
    const NativeSerializer = global.XMLSerializer;
    const serialize = NativeSerializer.prototype.serializeToString;
    apply(push, measures, [(body) => {
      if (apply(nodeType, body, []) !== 9) throw new TypeError();
      return apply(serialize, new NativeSerializer(), [body]).length;
    }]);
  }
  // A FormData's names and texts, in characters, and its files as `fileLength` tells.
  function formDataLength(formData, fileLength) {
    let length = 0;
    const entries = apply(formEntries, formData, []);
    for (let entry = apply(nextEntry, entries, []); !entry.done;
         entry = apply(nextEntry, entries, [])) {
      const value = entry.value[1];
      length += entry.value[0].length +
          (typeof value === 'string' ? value.length : fileLength(value));
    }
    return length;
  }
  function measure(body) {
    if (body === null || body === undefined) return 0;
    if (typeof body !== 'object') return -1;
    for (let i = 0; i < measures.length; i++) {
      try {
        return measures[i](body);
      } catch (ignored) {}
    }
    return -1;
  }

  const nativeFetch = global.fetch;
  // The body is read to learn its size; what goes is that, or the stand-in.
  async function fetchBounded(request) {
    const body = await apply(requestArrayBuffer, request, []);
    const sent = apply(bufferLength, body, []) > limit ? overLimitBody() : body;
    return await apply(nativeFetch, global, [new NativeRequest(request, { body: sent })]);
  }
  defineProperty(global, 'fetch', {
    value: function fetch(input, init) {
      let request;
      try {
        request = arguments.length < 2 ? new NativeRequest(input) : new NativeRequest(input, init);
      } catch (error) {
        return rejected(error);
      }
      const method = apply(requestMethod, request, []);
      if (method === 'GET' || method === 'HEAD' || apply(requestBody, request, []) === null ||
          !isHostUrl(apply(requestUrl, request, []))) {
        return apply(nativeFetch, global, [request]);
      }
      return fetchBounded(request);
    },
    writable: true,
    configurable: true,
  });

  // XMLHttpRequest: open() learns where it goes (resolved here, so the native call gets
  // the same absolute URL), send() what it carries.
  if (global.XMLHttpRequest) {
    const xhr = global.XMLHttpRequest.prototype;
    const nativeOpen = xhr.open;
    const nativeSend = xhr.send;
    const toHost = new WeakMap();
    const mark = WeakMap.prototype.set;
    const marked = WeakMap.prototype.get;
    const slice = Array.prototype.slice;
    defineProperty(xhr, 'open', {
      value: function open(method, url) {
        const args = apply(slice, arguments, []);
        let toHosts = false;
        if (args.length >= 2 && typeof url !== 'symbol') {
          args[1] = NativeString(url);
          try {
            const resolved = new NativeURL(args[1], base());
            args[1] = apply(href, resolved, []);
            toHosts = apply(includes, hosts, [apply(hostname, resolved, [])]);
          } catch (ignored) {}
        }
        const opened = apply(nativeOpen, this, args);
        apply(mark, toHost, [this, toHosts]);
        return opened;
      },
      writable: true,
      enumerable: true,
      configurable: true,
    });
    defineProperty(xhr, 'send', {
      value: function send(body) {
        if (arguments.length === 0 || !apply(marked, toHost, [this])) {
          return apply(nativeSend, this, apply(slice, arguments, []));
        }
        let sent = body;
        let length = measure(body);
        if (length < 0) {
          // Anything else goes as its text, converted once.
          sent = NativeString(body);
          length = sent.length;
        }
        return apply(nativeSend, this, [length > limit ? overLimitBody() : sent]);
      },
      writable: true,
      enumerable: true,
      configurable: true,
    });
  }

  if (global.document && global.FormDataEvent) guardForms();
  if (global.document && global.open) guardOpenedWindows();

  // A window's first document is the opener's to script at once, before the browser has
  // told the shell of the window (whose later documents the shell guards): it is guarded
  // from here.
  function guardOpenedWindows() {
    const nativeOpen = global.open;
    const slice = Array.prototype.slice;
    defineProperty(global, 'open', {
      value: { open(url, target, features) {
        const opened = apply(nativeOpen, global, apply(slice, arguments, []));
        if (opened !== null && opened !== undefined) {
          try {
            guard(limit, hosts, formLimit, opened);
          } catch (crossOrigin) {}  // a document of another origin already: its own guard
        }
        return opened;
      } }.open,
      writable: true,
      enumerable: true,
      configurable: true,
    });
  }

  // A form's entries are measured as the browser hands them to the page's formdata
  // listeners (the guard's listener on the window runs before any of the page's; a form in
  // a shadow tree is heard on its root), and again as those listeners add to them, through
  // this document's FormData methods or another's (the entries carry a note that every
  // document's guard calls). A submission is cancelled by taking the form out of the
  // document while its entries are read (the browser sends nothing for a form outside a
  // document); it goes back at once after.
  function guardForms() {
    const document = global.document;
    const eventTarget = getter(global.Event.prototype, 'target');
    const eventPhase = getter(global.Event.prototype, 'eventPhase');
    const formDataOf = getter(global.FormDataEvent.prototype, 'formData');
    const listen = global.EventTarget.prototype.addEventListener;
    const parentOf = getter(global.Node.prototype, 'parentNode');
    const replaceChild = global.Node.prototype.replaceChild;
    const makeComment = global.Document.prototype.createComment;
    const setTimeoutOf = global.setTimeout;
    const report = global.console.error;
    const console = global.console;
    const slice = Array.prototype.slice;
    // One name in every document of the page, so that each one's methods find the note.
    const noteKey = global.Symbol.for('valdenne: form entries being read');
    const tooLarge = "the form's fields hold more than " + formLimit +
        ' characters; it was not sent';

    const isBlob = (value) => {
      try {
        apply(blobSize, value, []);
        return true;
      } catch (ignored) {
        return false;
      }
    };
    // Files are left out: counting them would stop the uploads a learner means.
    const fieldLength = (formData) => formDataLength(formData, () => 0);
    function cancel(form) {
      const parent = apply(parentOf, form, []);
      if (parent === null) return;
      const mark = apply(makeComment, document, ['']);
      apply(replaceChild, parent, [mark, form]);
      apply(setTimeoutOf, global, [() => {
        const markParent = apply(parentOf, mark, []);
        if (markParent !== null) apply(replaceChild, markParent, [form, mark]);
      }, 0]);
      apply(report, console, [tooLarge]);
    }

    const onFormData = (event) => {
      // The browser's own (isTrusted can't be redefined): a page's made-up one sends nothing.
      if (!event.isTrusted) return;
      const form = apply(eventTarget, event, []);
      const formData = apply(formDataOf, event, []);
      let length = fieldLength(formData);
      let cancelled = length > formLimit;
      if (cancelled) return cancel(form);
      // Called with what each addition adds (twice, where a global was guarded twice); a
      // count past the limit is checked against the entries themselves, since some may have
      // gone meanwhile. Once the event is over the entries are the page's.
      const note = (added) => {
        if (cancelled || typeof added !== 'number' || !(added > 0) ||
            apply(eventPhase, event, []) === 0) {
          return;
        }
        length += added;
        if (length > formLimit && (length = fieldLength(formData)) > formLimit) {
          cancelled = true;
          cancel(form);
        }
      };
      try {
        defineProperty(formData, noteKey, { value: note });
      } catch (noted) {}  // heard twice (a root of another document's guard too)
    };
    apply(listen, global, ['formdata', onFormData, true]);

    // The event leaves a shadow tree no further than its root: roots are listened on as
    // they are made, and one the parser made once a form in it is submitted by its methods.
    const heard = new WeakSet();
    const hear = WeakSet.prototype.add;
    const isHeard = WeakSet.prototype.has;
    const listenOn = (root) => {
      if (apply(isHeard, heard, [root])) return;
      apply(hear, heard, [root]);
      apply(listen, root, ['formdata', onFormData, true]);
    };
    const shadowHost = getter(global.ShadowRoot.prototype, 'host');
    const rootOf = global.Node.prototype.getRootNode;
    const listenOnRootOf = (form) => {
      const root = apply(rootOf, form, []);
      try {
        apply(shadowHost, root, []);
      } catch (notShadow) {
        return;
      }
      listenOn(root);
    };
    const attachShadow = global.Element.prototype.attachShadow;

    // Each page value is converted once, here, so the note hears what was added.
    const proto = NativeFormData.prototype;
    const adding = (native) => function (name, value) {
      const args = apply(slice, arguments, []);
      if (args.length >= 2) {
        args[0] = NativeString(args[0]);
        if (!isBlob(args[1])) args[1] = NativeString(args[1]);
      }
      const result = apply(native, this, args);
      const found = getOwnPropertyDescriptor(this, noteKey);
      if (found !== undefined && typeof found.value === 'function') {
        apply(found.value, undefined,
              [args[0].length + (typeof args[1] === 'string' ? args[1].length : 0)]);
      }
      return result;
    };
    // The page's methods keep their names, lengths and attributes.
    const replace = (prototype, method) => defineProperty(prototype, method.name, {
      value: method, writable: true, enumerable: true, configurable: true,
    });
    const append = adding(proto.append);
    const set = adding(proto.set);
    replace(proto, { append(name, value) { return apply(append, this, arguments); } }.append);
    replace(proto, { set(name, value) { return apply(set, this, arguments); } }.set);
    replace(global.Element.prototype, { attachShadow(init) {
      const root = apply(attachShadow, this, apply(slice, arguments, []));
      listenOn(root);
      return root;
    } }.attachShadow);
    const formProto = global.HTMLFormElement.prototype;
    const submit = formProto.submit;
    const requestSubmit = formProto.requestSubmit;
    replace(formProto, { submit() {
      listenOnRootOf(this);
      return apply(submit, this, []);
    } }.submit);
    replace(formProto, { requestSubmit() {
      listenOnRootOf(this);
      return apply(requestSubmit, this, apply(slice, arguments, []));
    } }.requestSubmit);
  }
})
