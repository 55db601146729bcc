// The path group's page part: the platform's path separator and path-list delimiter.
'use strict';
Object.defineProperty(window.__TRUSS_BRIDGE__.plugins, 'path', {
  value: { sep: __TEMPLATE_sep__, delimiter: __TEMPLATE_delimiter__ },
});
