// The shell's own drop handling, in place of the engine's: once it is on, nothing dragged
// onto a document reaches the document. This script runs in an isolated world of every
// document, ahead of the page's scripts, so the page can neither see nor undo it; its
// window listeners take every drag event before any of the page's listeners.
//
// A drag that carries files shows the copy cursor and, in the top-level document, is
// reported to the engine; the engine reads the dropped files' paths from here. Anything
// else (links, text, the page's own elements) can't be dropped anywhere on the page.
//
// This file is a function expression; the engine calls it with its configuration:
// { binding }.
(function (config) {
  'use strict';
  const global = globalThis;
  const send = global[config.binding];
  const reports = global.top === global && typeof send === 'function';
  const stringify = JSON.stringify;
  const dropped = [];
  // Elements report their own enter and leave; the document is entered while any is.
  let depth = 0;

  // The engine's way in: the files of the last drop, handed over once.
  global.takeDroppedFiles = function () {
    return dropped.splice(0, dropped.length);
  };

  function carriesFiles(event) {
    const types = event.dataTransfer ? event.dataTransfer.types : null;
    return types !== null && Array.prototype.indexOf.call(types, 'Files') !== -1;
  }

  function report(kind, event) {
    if (reports) send(stringify({ kind: kind, x: event.clientX, y: event.clientY }));
  }

  function onDrag(event) {
    // The page's own drag events, which it may dispatch with any files it likes, stay
    // its own: only the user's drags are taken and reported.
    if (!event.isTrusted) return;
    event.stopImmediatePropagation();
    const files = carriesFiles(event);
    if (event.type !== 'dragleave') {
      // Taken here, so that no default applies either: a dropped file would replace the
      // page, dropped text would go into an editable field.
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = files ? 'copy' : 'none';
    }
    if (!files) return;
    switch (event.type) {
      case 'dragenter':
        if (depth++ === 0) report('enter', event);
        break;
      case 'dragover':
        report('over', event);
        break;
      case 'dragleave':
        if (depth > 0 && --depth === 0) report('leave', event);
        break;
      case 'drop':
        depth = 0;
        dropped.splice(0, dropped.length, ...event.dataTransfer.files);
        report('drop', event);
        break;
    }
  }

  for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
    global.addEventListener(type, onDrag, true);
  }
})
