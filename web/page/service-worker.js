// Keeps every file of the page, so that once it has loaded it works without a network. Each build
// names its own cache (tools/build-web.sh fills in the version); the old ones go when it starts.
"use strict";

const kCache = "quillet-@SITE_VERSION@";
const kFiles = [
    "./", "index.html", "style.css", "app.js", "engine-worker.js", "png-decoder.js", "quillet.png",
    "quillet-engine-portable.js", "quillet-engine-portable.wasm",
    "quillet-engine-simd.js", "quillet-engine-simd.wasm",
];

self.addEventListener("install", (event) => {
    event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
    event.waitUntil((async () => {
        for (const name of await caches.keys())
            if (name !== kCache && name.startsWith("quillet-")) await caches.delete(name);
        await self.clients.claim();
    })());
});

// The page's own files from the cache first, whatever query the address carries.
self.addEventListener("fetch", (event) => {
    const request = event.request;
    if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
    event.respondWith((async () => {
        const cache = await caches.open(kCache);
        const kept = await cache.match(request, { ignoreSearch: true });
        return kept || fetch(request);
    })());
});
