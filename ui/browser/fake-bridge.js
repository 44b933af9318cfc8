// Injected before the page's own scripts: a scripted core at the other end of the bridge.
// `script` maps command names to {value} or {error}; everything is recorded on window.
(script) => {
  const calls = [];
  const listening = new Map();
  let nextId = 1;
  window.__bridgeCalls = calls;
  window.__cspViolations = [];
  window.__failFrame = Boolean(script.failFrame);
  document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(e.violatedDirective));

  if (script.failFrame) {
    const Real = window.ResizeObserver;
    window.ResizeObserver = class extends Real {
      constructor(cb) {
        if (window.__failFrame) throw new Error('observer unavailable');
        super(cb);
      }
    };
  }

  const answers = script.answers || {};
  window.webkit = {
    messageHandlers: {
      qv: {
        postMessage(message) {
          return new Promise((resolve) => {
            setTimeout(() => {
              if (message.kind === 'listen') {
                const id = nextId++;
                listening.set(id, message.event);
                resolve({ ok: true, value: id });
              } else if (message.kind === 'unlisten') {
                listening.delete(message.id);
                resolve({ ok: true, value: null });
              } else {
                calls.push({ cmd: message.cmd, args: message.args });
                const a = answers[message.cmd];
                if (!a) resolve({ ok: false, error: `command ${message.cmd} not found` });
                else if ('error' in a) resolve({ ok: false, error: a.error });
                else resolve(JSON.stringify({ ok: true, value: a.value }));
              }
            }, 0);
          });
        },
      },
    },
  };
}
