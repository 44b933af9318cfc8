// Placeholder page, embedded only while the real UI is not part of the build: it lets the
// desktop layer's tests drive the bridge and record the events the core dispatches.
const seen = [];
Object.defineProperty(window, '__qv_dispatch__', {
  value: (event, payload) => { seen.push({ event, payload }); },
  enumerable: false, writable: false, configurable: false,
});
Object.defineProperty(window, '__qv_placeholder_seen__', {
  value: seen, enumerable: false, writable: false, configurable: false,
});
const root = document.getElementById('root');
root.textContent = 'Placeholder page: the web UI is not part of this build. ' +
  new URLSearchParams(location.search).toString();
