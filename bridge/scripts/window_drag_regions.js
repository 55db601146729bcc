// The window group's page part: a press on a drag region asks the shell to move the
// window, a double press to toggle its maximised state.
'use strict';
const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const clickableRoles = new Set([
  'button',
  'link',
  'menuitem',
  'tab',
  'checkbox',
  'radio',
  'switch',
  'option',
]);

const isClickable = (element) => {
  if (clickableTags.has(element.tagName)) return true;
  const editable = element.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') return true;
  const tabindex = element.getAttribute('tabindex');
  if (tabindex !== null && tabindex !== '-1') return true;
  const role = element.getAttribute('role');
  return role !== null && clickableRoles.has(role);
};

const isDragRegion = (event) => {
  const path = event.composedPath();
  for (let i = 0; i < path.length; i++) {
    const element = path[i];
    if (!(element instanceof HTMLElement)) continue;
    const value = element.getAttribute('data-truss-drag-region');
    if (value === null) {
      if (isClickable(element)) return false;
      continue;
    }
    if (value === 'false') return false;
    if (value === 'deep') return true;
    // A plain mark covers the marked element itself, not its children.
    if (value === '' || value === 'true') return i === 0;
  }
  return false;
};

document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
  if (!isDragRegion(event)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
  window.__TRUSS_BRIDGE__.invoke('plugin:window|' + command);
});
