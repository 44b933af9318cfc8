// Browser tests: the built UI served with the real policy header, in WebKitGTK (the engine the
// windows ship on; QV_BROWSER=chromium runs the same tests in headless Chromium), with a
// scripted core behind the bridge. Usage: node browser/run.mjs DIST_DIR
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { extname, join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import { initFor, launchWebKit, routeFor, withInit } from './webkit.mjs';
import { popoverTests } from './popover.mjs';
import { todayTests } from './today.mjs';
import { ownerTests } from './owner.mjs';
import { registerPageTests } from './pages.mjs';

const dist = resolve(process.argv[2] ?? 'dist');
const artifacts = resolve(process.env.QV_UI_ARTIFACTS ?? 'test-results');
mkdirSync(artifacts, { recursive: true });

// The program's own facts, written by the C++ build (qv_app_facts): the pages get exactly the
// policy the app sends.
const factsFile = resolve(process.env.QV_APP_FACTS ?? '../build/ui/app-facts.json');
const facts = JSON.parse(readFileSync(factsFile, 'utf8'));
const CSP = facts.contentSecurityPolicy;
assert.ok(typeof CSP === 'string' && CSP.length > 0, `no content policy in ${factsFile}`);
const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'application/font-woff',
};

// The built files, looked up as the app's scheme handler does: unknown paths get the page.
const files = new Map();
for (const rel of ['index.html', ...readdirSync(join(dist, 'assets')).map((f) => `assets/${f}`)]) {
  files.set(`/${rel}`, readFileSync(join(dist, rel)));
}
const server = createServer((req, res) => {
  const route = routeFor(new URL(req.url, origin).href);
  if (route) {
    // continue() serves the file as usual, abort() drops the connection as a failed load does.
    return void route.handler({
      continue: async () => serve(req, res),
      abort: async () => req.socket.destroy(),
    });
  }
  serve(req, res);
});
function serve(req, res) {
  const { path, id, script } = initFor(new URL(req.url, 'http://x').pathname);
  if (script !== undefined) {
    res.writeHead(200, { 'Content-Type': 'text/javascript', 'Content-Security-Policy': CSP });
    return res.end(script);
  }
  const key = files.has(path) ? path : '/index.html';
  res.writeHead(200, {
    'Content-Type': TYPES[extname(key)] ?? 'application/octet-stream',
    'Content-Security-Policy': CSP,
  });
  res.end(key.endsWith('.html') ? withInit(files.get(key), id) : files.get(key));
}
let origin = 'http://127.0.0.1';
await new Promise((r) => server.listen(0, '127.0.0.1', r));
origin = `http://127.0.0.1:${server.address().port}`;

const fakeBridge = readFileSync(new URL('./fake-bridge.js', import.meta.url), 'utf8');
const engine = process.env.QV_BROWSER ?? 'webkitgtk';
const browser =
  engine === 'chromium'
    ? await (await import('playwright-core')).chromium.launch({ executablePath: process.env.QV_CHROMIUM ?? '/usr/bin/chromium', headless: true })
    : await launchWebKit();
const only = process.env.QV_BROWSER_ONLY ? new RegExp(process.env.QV_BROWSER_ONLY) : null;

const status = (over = {}) => ({
  enrolled: true, organizationName: 'Northwind', memberName: 'Ada', serverHost: 'time.example.org',
  fingerprint: null, captureTemplate: 'every_10_min', running: false, startedAtMs: null, note: null,
  todaySeconds: 3 * 3600 + 25 * 60, captureState: 'active', appUsage: 'unavailable', lastCaptureAtMs: null,
  pending: { entries: 0, screenshots: 0 }, rejected: [], deviceRevoked: false, syncProblem: null,
  connection: 'online', stateProblem: null, update: 'none', nameNotice: false, rename: 'none',
  autoStop: null, version: facts.version, ...over,
});
const baseAnswers = (over = {}) => ({
  agent_status: { value: status() },
  agent_totals: { value: { period: 'week', seconds: 20 * 3600, source: 'all_computers', asOfMs: null } },
  has_window_material: { value: false },
  fit_window_height: { value: null },
  record_view_failure: { value: null },
  today_plan: { value: { blocks: [], routineId: null, edited: false, openBreak: null, minimum: null,
    noticeAccepted: true, breakSecondsToday: 0, loggedSeconds: {} } },
  ...over,
});

async function open(query, { answers = baseAnswers(), failFrame = false, scheme = 'light', init = null, beforeLoad = null } = {}) {
  const context = await browser.newContext({ colorScheme: scheme, viewport: { width: 340, height: 480 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ answers, failFrame })})`);
  if (init) await page.addInitScript(`(${init})()`);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(`${origin}/index.html${query}`);
  return { page, context, errors };
}
const calls = (page, cmd) => page.evaluate((c) => window.__bridgeCalls.filter((x) => x.cmd === c), cmd);

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
const figures = [];

test('the build is the page shell, the entry script, the libsodium chunk, one stylesheet and seven fonts', async () => {
  const names = [...files.keys()].sort();
  assert.equal(names.length, 11, names.join(' '));
  assert.equal(names.filter((n) => /^\/assets\/index-[\w-]+\.js$/.test(n)).length, 1);
  assert.equal(names.filter((n) => /^\/assets\/libsodium-[\w-]+\.js$/.test(n)).length, 1);
  assert.equal(names.filter((n) => /^\/assets\/index-[\w-]+\.css$/.test(n)).length, 1);
  assert.equal(names.filter((n) => /^\/assets\/[a-z-]+-latin-\d00-normal-[\w-]+\.woff2$/.test(n)).length, 7);
  const shell = files.get('/index.html').toString();
  const script = names.find((n) => /^\/assets\/index-[\w-]+\.js$/.test(n));
  const style = names.find((n) => n.endsWith('.css'));
  assert.ok(shell.includes(`<script type="module" crossorigin src="${script}"></script>`), shell);
  assert.ok(shell.includes(`<link rel="stylesheet" crossorigin href="${style}">`), shell);
  assert.equal((shell.match(/<script/g) ?? []).length, 1);
  assert.ok(!/<style|style=/.test(shell));
  const css = files.get(style).toString();
  for (const font of names.filter((n) => n.endsWith('.woff2'))) assert.ok(css.includes(`url(${font})`), font);
});

test('the view comes from the first view parameter; anything else is the popover', async () => {
  const table = [
    ['', '.window'],
    ['?view=today&break=meal', '.plan-shell'],
    ['?view=owner', '.owner'],
    ['?view=preview', '.preview'],
    ['?view=preview&view=owner', '.preview'],
    ['?view=Today', '.window'],
    ['?view=', '.window'],
    ['?view=settings', '.window'],
  ];
  for (const [query, selector] of table) {
    const { page, context, errors } = await open(query);
    await page.waitForSelector(selector, { timeout: 5000 });
    const material = await calls(page, 'has_window_material');
    assert.equal(material.length, selector === '.window' ? 1 : 0, `has_window_material for ${query}`);
    assert.deepEqual(errors, [], query);
    await context.close();
  }
});

test('window material: on only when the core says so, in the popover only', async () => {
  for (const [answer, expected] of [[{ value: true }, true], [{ value: false }, false], [{ error: 'no' }, false]]) {
    const { page, context } = await open('', { answers: baseAnswers({ has_window_material: answer }) });
    await page.waitForSelector('.window .headline');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'has_window_material'));
    await page.waitForTimeout(50);
    assert.equal(await page.evaluate(() => document.body.classList.contains('has-material')), expected);
    await context.close();
  }
  const { page, context } = await open('?view=today', { answers: baseAnswers({ has_window_material: { value: true } }) });
  await page.waitForSelector('.plan-shell');
  await page.waitForTimeout(50);
  assert.equal(await page.evaluate(() => document.body.classList.contains('has-material')), false);
  await context.close();
});

test('a view that fails to start shows the failure screen, reports once and retries', async () => {
  const { page, context } = await open('?view=Today', { failFrame: true });
  await page.waitForSelector('main.view-failed');
  assert.equal(
    await page.textContent('.view-failed .callout[role=alert]'),
    'Quenlor Varez could not show this window. Try again, and if it keeps happening, restart the app.',
  );
  await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'record_view_failure'));
  assert.deepEqual((await calls(page, 'record_view_failure')).map((c) => c.args), [{ view: 'popover' }]);
  const statusReads = (await calls(page, 'agent_status')).length;
  await page.evaluate(() => (window.__failFrame = false));
  await page.click('.view-failed button.button.button-primary');
  await page.waitForSelector('.window .headline');
  // Built anew: it reads the status again.
  await page.waitForFunction((n) => window.__bridgeCalls.filter((c) => c.cmd === 'agent_status').length > n, statusReads);
  assert.equal((await calls(page, 'record_view_failure')).length, 1);
  await context.close();
});

test('status render in light and dark, height reported, text never markup', async () => {
  const answers = baseAnswers({ agent_status: { value: status({ running: true, startedAtMs: Date.now() - 60_000, version: `<b>${facts.version}</b>` }) } });
  for (const scheme of ['light', 'dark']) {
    const { page, context, errors } = await open('', { answers, scheme });
    await page.waitForSelector('.today.running');
    await page.evaluate(() => document.fonts.ready);
    const bg = await page.evaluate(() => getComputedStyle(document.querySelector('.window')).backgroundColor);
    assert.equal(bg, scheme === 'light' ? 'rgb(242, 240, 234)' : 'rgb(11, 11, 11)');
    const card = await page.evaluate(() => getComputedStyle(document.querySelector('.today')).backgroundColor);
    assert.equal(card, 'rgb(63, 224, 197)');
    assert.equal(await page.textContent('.version'), `Version <b>${facts.version}</b>`);
    assert.equal(await page.locator('.version b').count(), 0);
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'fit_window_height'));
    const [fit] = await calls(page, 'fit_window_height');
    assert.ok(Number.isInteger(fit.args.height) && fit.args.height > 100, JSON.stringify(fit));
    await page.screenshot({ path: join(artifacts, `popover-${scheme}.png`) });
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('type tokens: the families and their fallback stacks', async () => {
  const { page, context } = await open('');
  await page.waitForSelector('.window .headline');
  const tokens = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return Object.fromEntries(
      ['--font-system', '--font-display', '--font-body', '--font-meta', '--font-mono'].map((t) => [
        t,
        root.getPropertyValue(t).trim().replace(/"/g, "'"),
      ]),
    );
  });
  const system = "system-ui, -apple-system, 'Segoe UI', sans-serif";
  assert.deepEqual(tokens, {
    '--font-system': system,
    '--font-display': `'Funnel Display', ${system}`,
    '--font-body': `'Archivo', ${system}`,
    '--font-meta': `'Funnel Sans', ${system}`,
    '--font-mono': "ui-monospace, 'SF Mono', Menlo, Consolas, monospace",
  });
  await context.close();
});

test('the first screen with text is set in the page fonts and sized once, with its plan', async () => {
  // Which faces had loaded when the popover's first text went into the page (before its layout).
  const init = () => {
    window.__facesAtFirstText = null;
    new MutationObserver((_, observer) => {
      const content = document.querySelector('.window-content');
      if (!content || !content.textContent.trim()) return;
      window.__facesAtFirstText = [...document.fonts].map((f) => `${f.family.replace(/"/g, '')} ${f.weight} ${f.status}`);
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true, characterData: true });
  };
  // The page waits at most 100 ms for its fonts, which a loaded machine can take longer to
  // give it: a page whose first text came before the fonts is opened once more.
  let opened = await open('', { init });
  await opened.page.waitForSelector('.window .headline');
  let faces = await opened.page.evaluate(() => window.__facesAtFirstText);
  if (faces.some((f) => !f.endsWith(' loaded'))) {
    await opened.context.close();
    opened = await open('', { init });
    await opened.page.waitForSelector('.window .headline');
    faces = await opened.page.evaluate(() => window.__facesAtFirstText);
  }
  const { page, context, errors } = opened;
  assert.deepEqual(faces.sort(), [
    'Archivo 400 loaded', 'Archivo 500 loaded', 'Archivo 600 loaded', 'Funnel Display 600 loaded',
    'Funnel Display 700 loaded', 'Funnel Sans 400 loaded', 'Funnel Sans 500 loaded',
  ]);
  // The plan read was started with the page: its buttons are in the first layout, so the
  // window gets one height, not a second one a moment later.
  await page.waitForSelector('.plan-strip-actions');
  await page.waitForTimeout(200);
  const height = await page.evaluate(() => Math.ceil(document.querySelector('.window-content').getBoundingClientRect().height));
  assert.deepEqual((await calls(page, 'fit_window_height')).map((c) => c.args.height), [height]);
  assert.equal((await calls(page, 'today_plan')).length, 1);
  assert.deepEqual(errors, []);
  await context.close();
});

test('fonts that fail or never come: the first screen shows at once in the system font', async () => {
  const init = () => {
    window.__facesAtFirstText = null;
    new MutationObserver((_, observer) => {
      const content = document.querySelector('.window-content');
      if (!content || !content.textContent.trim()) return;
      window.__facesAtFirstText = [...new Set([...document.fonts].map((f) => f.status))];
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true, characterData: true });
  };
  const held = [];
  // WebKit reports a face still on its way as "error" once its block period is over.
  for (const outcome of ['hang', 'fail']) {
    const beforeLoad = (p) =>
      p.route('**/*.woff2', (route) => (outcome === 'fail' ? route.abort('failed') : void held.push(route)));
    const { page, context, errors } = await open('', { init, beforeLoad });
    await page.waitForSelector('.window .headline');
    assert.deepEqual(await page.evaluate(() => window.__facesAtFirstText), ['error'], outcome);
    // Set in the stack's system fonts: the text has its width and the window its height.
    assert.ok(await page.evaluate(() => document.querySelector('.window .headline').getBoundingClientRect().width > 0));
    assert.ok((await calls(page, 'fit_window_height')).length >= 1);
    assert.deepEqual(errors, []);
    await context.close();
  }
  for (const route of held) await route.abort('failed');
});

test('a status change just after the first status read answered, before the view listens, is read', async () => {
  // The core renames the organisation right after it answered the page's first status read.
  const init = () => {
    const qv = window.webkit.messageHandlers.qv;
    const post = qv.postMessage.bind(qv);
    let reads = 0;
    qv.postMessage = (message) =>
      post(message).then((reply) => {
        if (message.kind !== 'invoke' || message.cmd !== 'agent_status') return reply;
        if (++reads === 1) {
          window.__qv_dispatch__('status-changed', null);
          return reply;
        }
        const envelope = JSON.parse(reply);
        envelope.value.organizationName = 'Renamed';
        return JSON.stringify(envelope);
      });
  };
  const { page, context, errors } = await open('', { init });
  await page.waitForSelector('.window .headline:text-is("Renamed")');
  assert.equal((await calls(page, 'agent_status')).length, 2);
  assert.deepEqual(errors, []);
  await context.close();
});

test('events reach the page through the hidden dispatch hook', async () => {
  const { page, context } = await open('');
  await page.waitForSelector('.window .headline');
  const hook = await page.evaluate(() => {
    const d = Object.getOwnPropertyDescriptor(window, '__qv_dispatch__');
    return { listed: Object.keys(window).includes('__qv_dispatch__'), writable: d.writable, type: typeof d.value };
  });
  assert.deepEqual(hook, { listed: false, writable: false, type: 'function' });
  const before = (await calls(page, 'agent_status')).length;
  await page.evaluate(() => window.__qv_dispatch__('status-changed', null));
  await page.waitForFunction((n) => window.__bridgeCalls.filter((c) => c.cmd === 'agent_status').length > n, before);
  await context.close();
});

test('the harness waits for an element the page keeps replacing', async () => {
  const { page, context } = await open('');
  await page.waitForSelector('.window .headline');
  // A redraw that replaces the node between the look and the driver's handle to it.
  await page.evaluate(() => {
    const swap = new MessageChannel();
    swap.port1.onmessage = () => {
      const d = document.createElement('div');
      d.className = 'swapped';
      d.textContent = 'swapped';
      document.querySelector('.swapped')?.remove();
      document.body.append(d);
      swap.port2.postMessage(null);
    };
    swap.port2.postMessage(null);
  });
  for (let i = 0; i < 100; i++) await page.waitForSelector('.swapped');
  await context.close();
});

test('the policy header is in force and the owner window compiles libsodium under it', async () => {
  const { page, context, errors } = await open('?view=owner');
  await page.waitForSelector('.owner .brand');
  await page.waitForTimeout(1000);
  assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  // An inline script is refused, so the header really applies.
  await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__inline = 1';
    document.body.append(s);
  });
  await page.waitForTimeout(50);
  assert.equal(await page.evaluate(() => window.__inline), undefined);
  assert.ok((await page.evaluate(() => window.__cspViolations)).some((d) => d.startsWith('script-src')));
  assert.deepEqual(errors, []);
  await context.close();
});

test('performance: script size and time from script load to the popover painted', async () => {
  const script = [...files.keys()].find((k) => /^\/assets\/index-[\w-]+\.js$/.test(k));
  const plain = files.get(script).length;
  const gz = gzipSync(files.get(script), { level: 9 }).length;
  figures.push(`script module ${script}: ${plain} bytes plain, ${gz} bytes gzip`);
  // The size is reported with the figures; the bound only catches a bundle that swallowed
  // something it should not (a second copy of libsodium, a development build).
  assert.ok(plain < 1024 * 1024, `script module is ${plain} bytes`);
  const samples = [];
  for (let i = 0; i < 5; i++) {
    const { page, context } = await open('');
    await page.waitForSelector('.window .headline');
    const t = await page.evaluate(
      (src) =>
        new Promise((resolve) => {
          const done = () => {
            const paint = performance.getEntriesByName('first-contentful-paint')[0];
            const res = performance.getEntriesByName(new URL(src, location.href).href)[0];
            if (paint && res) resolve(paint.startTime - res.responseEnd);
            else requestAnimationFrame(done);
          };
          done();
        }),
      script,
    );
    samples.push(t);
    await context.close();
  }
  samples.sort((a, b) => a - b);
  figures.push(`script loaded -> popover first paint: median ${samples[2].toFixed(1)} ms (of ${samples.map((s) => s.toFixed(1)).join(', ')})`);
  // The goal is 100 ms; the bound only catches gross regressions on a busy machine.
  assert.ok(samples[2] < 500, `median ${samples[2]} ms`);
});

popoverTests({ test, browser, origin, fakeBridge, status, baseAnswers, artifacts });
todayTests({ test, browser, origin, fakeBridge, status, baseAnswers, artifacts });
ownerTests({ test, browser, origin, fakeBridge, artifacts });
registerPageTests({ test, browser, origin, fakeBridge, baseAnswers, artifacts, csp: CSP });

let passed = 0;
let failed = 0;
for (const { name, fn } of tests) {
  if (only && !only.test(name)) continue;
  try {
    try {
      await fn();
    } catch (e) {
      // The browser itself went away (a crashed or stalled web process): one more try in a
      // fresh one, said out loud; a test that fails on its own merits fails.
      if (e?.name !== 'NoSuchSessionError') throw e;
      console.log(`# ${name}: the browser went away (${e.message}); trying once more`);
      await fn();
    }
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n  ${String(e?.stack ?? e).split('\n').join('\n  ')}`);
  }
  browser.afterTest?.();
}
await browser.close();
server.close();
for (const f of figures) console.log(`# ${f}`);
console.log(`# ${engine}, screenshots in ${artifacts}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
