// Service worker: only here so that the pages can be installed as an app.
// It caches nothing; same-origin page requests go straight to the network,
// and the API, the audio and the camera streams are never touched.
self.addEventListener('install', function () { self.skipWaiting(); });
self.addEventListener('activate', function (e) { e.waitUntil(self.clients.claim()); });
self.addEventListener('fetch', function (e) {
  var req = e.request;
  if (req.method !== 'GET') return;
  var url = new URL(req.url);
  if (url.origin !== self.location.origin) return;
  if (url.pathname.indexOf('/api/') === 0 || url.pathname.indexOf('/canli.') === 0) return;
  e.respondWith(fetch(req));
});
