// A service worker that records the headers of every request of the documents it
// controls, as a site's own worker could, and hands the list to any document that asks.
// It takes control at once, without a reload.
const seen = [];

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (event) => {
  seen.push({url: event.request.url, headers: [...event.request.headers]});
});
self.addEventListener('message', (event) => event.ports[0].postMessage(seen));
