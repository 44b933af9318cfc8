// Browser tests of the preview window and the Today window's Routines and Screenshots tabs,
// over the scripted core. Registered by run.mjs, which hands in its test hook and fixtures.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { initFor, withInit } from './webkit.mjs';

// Runs after the scripted core is installed and puts answers that a test can change (or
// hold back) in front of it: window.__answers maps a command to {value}, {error} or
// {hold: true}; held calls wait in window.__held until window.__release(cmd) answers them.
const steerable = () => {
  const real = window.webkit.messageHandlers.qv.postMessage;
  window.__answers = {};
  window.__held = [];
  window.__release = (cmd) => {
    const waiting = window.__held.filter((h) => h.cmd === cmd);
    window.__held = window.__held.filter((h) => h.cmd !== cmd);
    for (const h of waiting) h.answer();
  };
  window.webkit.messageHandlers.qv.postMessage = (message) => {
    const a = message.kind === 'invoke' ? window.__answers[message.cmd] : undefined;
    if (!a) return real(message);
    window.__bridgeCalls.push({ cmd: message.cmd, args: message.args });
    return new Promise((resolve) => {
      const answer = () => {
        const now = window.__answers[message.cmd] ?? a;
        resolve('error' in now ? { ok: false, error: now.error } : JSON.stringify({ ok: true, value: now.value }));
      };
      if (a.hold) window.__held.push({ cmd: message.cmd, answer });
      else setTimeout(answer, 0);
    });
  };
};

const NBSP = '\u00a0';
const clock = (ms) =>
  new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', hour12: true })
    .format(ms)
    .replace(/\s+(?=[AP]M$)/u, NBSP);
const text = (page, selector) => page.locator(selector).textContent();
const texts = (page, selector) => page.locator(selector).allTextContents();

const uiDir = resolve(fileURLToPath(new URL('..', import.meta.url)));

/** The tabs alone on a test page (browser/harness), built with the UI's own build settings
 *  and served under the app's policy. Answers the page's address. */
async function serveHarness(csp) {
  const { build } = await import('vite');
  const out = mkdtempSync(join(tmpdir(), 'qv-tabs-'));
  process.on('exit', () => rmSync(out, { recursive: true, force: true }));
  await build({
    configFile: join(uiDir, 'vite.config.ts'),
    root: uiDir,
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true, rolldownOptions: { input: join(uiDir, 'browser/harness/index.html') } },
  });
  const files = new Map();
  files.set('/tabs.html', readFileSync(join(out, 'browser/harness/index.html')));
  for (const f of readdirSync(join(out, 'assets'))) files.set(`/assets/${f}`, readFileSync(join(out, 'assets', f)));
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
  const server = createServer((req, res) => {
    const { path, id, script } = initFor(new URL(req.url, 'http://x').pathname);
    if (script !== undefined) {
      res.writeHead(200, { 'Content-Type': 'text/javascript', 'Content-Security-Policy': csp });
      return res.end(script);
    }
    const key = files.has(path) ? path : '/tabs.html';
    res.writeHead(200, { 'Content-Type': types[extname(key)] ?? 'application/octet-stream', 'Content-Security-Policy': csp });
    res.end(key.endsWith('.html') ? withInit(files.get(key), id) : files.get(key));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  server.unref();
  return `http://127.0.0.1:${server.address().port}/tabs.html`;
}

export function registerPageTests({ test, browser, origin, fakeBridge, baseAnswers, artifacts, csp }) {
  let harness;
  async function openTab(query, options) {
    harness ??= await serveHarness(csp);
    return openPage(query, options, harness);
  }
  async function openPage(query, { answers = baseAnswers(), steer = {}, scheme = 'light', viewport, time } = {}, base = `${origin}/index.html`) {
    const context = await browser.newContext({ colorScheme: scheme, viewport: viewport ?? { width: 640, height: 560 } });
    if (time !== undefined) await context.clock.install({ time });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ answers })})`);
    await page.addInitScript(`(${steerable})(); Object.assign(window.__answers, ${JSON.stringify(steer)});`);
    await page.goto(`${base}${query}`);
    return { page, context, errors };
  }
  const callsOf = (page, cmd) => page.evaluate((c) => window.__bridgeCalls.filter((x) => x.cmd === c), cmd);
  const setAnswer = (page, cmd, answer) => page.evaluate(([c, a]) => (window.__answers[c] = a), [cmd, answer]);
  const shoot = async (page, name) => {
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: true });
  };

  // Two screens of known colours, as the core's JPEG previews.
  let screens;
  async function screenImages() {
    if (screens) return screens;
    const context = await browser.newContext();
    const page = await context.newPage();
    screens = await page.evaluate(() =>
      ['#1f6feb', '#e8590c'].map((colour, i) => {
        const c = document.createElement('canvas');
        c.width = 320;
        c.height = 200;
        const g = c.getContext('2d');
        g.fillStyle = colour;
        g.fillRect(0, 0, 320, 200);
        g.fillStyle = '#ffffff';
        g.fillRect(20, 20, 180 - i * 60, 24);
        g.fillRect(20, 60, 260, 12);
        return c.toDataURL('image/jpeg', 0.8);
      }),
    );
    await context.close();
    return screens;
  }

  const T = Date.UTC(2026, 11, 21, 14, 20, 0);
  const capture = (over = {}) => ({
    screenshotId: '5b0c7c2e-8a0e-4f7e-9a55-0d1f6b7e2c11',
    capturedAtMs: T,
    coversFromMs: T - 10 * 60_000 - 29_000,
    sendsAtMs: T + 60_000,
    ...over,
  });

  test('preview: heading, screens, countdown, callout; light and dark images', async () => {
    const imgs = await screenImages();
    for (const scheme of ['light', 'dark']) {
      const answers = baseAnswers({ preview_capture: { value: capture({ screens: imgs }) } });
      const { page, context, errors } = await openPage('?view=preview', { answers, scheme, time: T + 1_000 });
      await page.waitForSelector('.preview .preview-screen');
      assert.equal(await text(page, '.preview h1.plan-title'), `Screenshot at ${clock(T)}`);
      assert.equal(
        await text(page, '.preview .plan-meta.tabular'),
        `2 screens · covers ${clock(T - 629_000)} to ${clock(T)}`,
      );
      const alts = await page.$$eval('.preview-screens img.preview-screen', (els) =>
        els.map((e) => [e.alt, e.naturalWidth > 0, e.getBoundingClientRect().width]),
      );
      assert.deepEqual(alts.map(([alt, loaded]) => [alt, loaded]), [['Screen 1 preview', true], ['Screen 2 preview', true]]);
      // Side by side, shrinking evenly.
      assert.ok(Math.abs(alts[0][2] - alts[1][2]) < 1, JSON.stringify(alts));
      assert.equal(await text(page, '.preview-send .plan-label'), 'Sends in');
      assert.equal(await text(page, '.preview-lock'), 'Encrypted for your owner');
      assert.equal(await page.locator('.preview-lock svg').count(), 1);
      // 10 min 29 s is 10 minutes.
      assert.equal(
        await text(page, '.preview .callout'),
        'Discard removes this screenshot and the 10 minutes it covers from your work time. Your owner sees that one was discarded, not what it showed.',
      );
      assert.equal(await text(page, '.plan-actions-row .button.plan-destructive'), 'Discard and Remove 10m');
      assert.equal(await text(page, '.plan-actions-row .button.button-primary'), 'Keep');
      assert.equal(await page.locator('.preview .error-text').count(), 0);
      await page.clock.pauseAt(T + 10_000);
      await page.clock.runFor(1_000);
      assert.equal(await text(page, '.preview-send .plan-medium.tabular'), '0:49');
      await shoot(page, `preview-${scheme}`);
      assert.deepEqual(errors, []);
      assert.equal((await callsOf(page, 'preview_capture')).length, 1);
      await context.close();
    }
  });

  test('preview: the countdown runs down to 0:00 and stays there', async () => {
    const imgs = await screenImages();
    const answers = baseAnswers({ preview_capture: { value: capture({ screens: [imgs[0]], coversFromMs: T }) } });
    const { page, context } = await openPage('?view=preview', { answers, time: T });
    await page.waitForSelector('.preview .preview-screen');
    // Time stands still from 5 s after the capture (the page has loaded by then) and moves by hand.
    await page.clock.pauseAt(T + 5_000);
    const timer = '.preview-send .plan-medium';
    await page.clock.runFor(1_000);
    assert.equal(await text(page, timer), '0:54');
    await page.clock.runFor(53_000);
    assert.equal(await text(page, timer), '0:01');
    await page.clock.runFor(1_000);
    assert.equal(await text(page, timer), '0:00');
    await page.clock.runFor(60_000);
    assert.equal(await text(page, timer), '0:00');
    // One screen, no span: one minute.
    assert.match(await text(page, '.preview .plan-meta'), /^1 screen · covers /);
    assert.equal(await text(page, '.plan-actions-row .plan-destructive'), 'Discard and Remove 1m');
    assert.match(await text(page, '.preview .callout'), /the 1 minute it covers/);
    // The view reads its capture once and never touches its own window.
    assert.equal((await callsOf(page, 'preview_capture')).length, 1);
    const windowCalls = (await page.evaluate(() => window.__bridgeCalls.map((c) => c.cmd))).filter(
      (c) => c !== 'preview_capture',
    );
    assert.deepEqual(windowCalls, []);
    await context.close();

    // Already due when the view loads.
    const late = baseAnswers({ preview_capture: { value: capture({ screens: [imgs[0]], sendsAtMs: T - 3_000 }) } });
    const again = await openPage('?view=preview', { answers: late, time: T });
    await again.page.waitForSelector('.preview .preview-screen');
    assert.equal(await text(again.page, timer), '0:00');
    await again.context.close();
  });

  test('preview: keep and discard send the id, stay disabled on success, work again after a failure', async () => {
    const imgs = await screenImages();
    const id = capture().screenshotId;
    const answers = baseAnswers({ preview_capture: { value: capture({ screens: imgs }) } });
    const discardButton = '.plan-actions-row .plan-destructive';
    const keepButton = '.plan-actions-row .button-primary';

    // Keep: both buttons go disabled while the call runs and stay so; the core closes the window.
    {
      const { page, context } = await openPage('?view=preview', { answers, steer: { keep_preview: { value: null, hold: true } } });
      await page.waitForSelector(keepButton);
      await page.click(keepButton);
      await page.waitForFunction(() => window.__held.length === 1);
      assert.equal(await page.locator(`${keepButton}:disabled`).count(), 1);
      assert.equal(await page.locator(`${discardButton}:disabled`).count(), 1);
      await page.evaluate(() => window.__release('keep_preview'));
      await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'keep_preview'));
      await page.waitForTimeout(50);
      assert.deepEqual((await callsOf(page, 'keep_preview')).map((c) => c.args), [{ screenshotId: id }]);
      assert.equal(await page.locator(`${keepButton}:disabled`).count(), 1);
      assert.equal(await page.locator(`${discardButton}:disabled`).count(), 1);
      assert.equal(await page.locator('.preview .error-text').count(), 0);
      await context.close();
    }

    // Discard after the hold-back: the sentence shows, then a failed Keep replaces it, then Keep works.
    {
      const steer = {
        discard_preview: { error: 'This screenshot was already sent.' },
        keep_preview: { error: 'internal state lock is poisoned' },
      };
      const { page, context, errors } = await openPage('?view=preview', { answers, steer });
      await page.waitForSelector(discardButton);
      await page.click(discardButton);
      await page.waitForSelector('.preview .error-text[role=alert]');
      assert.equal(await text(page, '.preview .error-text'), 'This screenshot was already sent.');
      // The error line sits between the callout and the buttons.
      assert.deepEqual(
        await page.$$eval('.preview > *', (els) => els.map((e) => e.className)).then((c) => c.slice(-3)),
        ['callout', 'error-text', 'plan-actions plan-actions-row'],
      );
      assert.equal(await page.locator(`${discardButton}:enabled`).count(), 1);
      await page.click(keepButton);
      await page.waitForFunction(() => document.querySelector('.preview .error-text')?.textContent === 'internal state lock is poisoned');
      assert.equal(await page.locator('.preview .error-text').count(), 1);
      await setAnswer(page, 'keep_preview', { value: null });
      await page.click(keepButton);
      await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.cmd === 'keep_preview').length === 2);
      assert.deepEqual((await callsOf(page, 'discard_preview')).map((c) => c.args), [{ screenshotId: id }]);
      await page.waitForSelector(`${keepButton}:disabled`);
      // A shown sentence stays until another replaces it.
      assert.equal(await text(page, '.preview .error-text'), 'internal state lock is poisoned');
      assert.deepEqual(errors, []);
      await context.close();
    }

    // A discard that works: the minutes reply is not shown, the buttons stay disabled.
    {
      const { page, context } = await openPage('?view=preview', { answers, steer: { discard_preview: { value: 10 } } });
      await page.waitForSelector(discardButton);
      await page.click(discardButton);
      await page.waitForSelector(`${discardButton}:disabled`);
      assert.deepEqual((await callsOf(page, 'discard_preview')).map((c) => c.args), [{ screenshotId: id }]);
      assert.equal(await page.locator(`${keepButton}:disabled`).count(), 1);
      await context.close();
    }
  });

  test('preview: nothing waiting, a failed read, a reply that is not a JPEG preview', async () => {
    const imgs = await screenImages();
    const table = [
      [{ value: null }, null],
      [{ error: 'internal state lock is poisoned' }, 'internal state lock is poisoned'],
      [
        { value: capture({ screens: [imgs[0], 'data:image/png;base64,iVBORw0KGgo='] }) },
        'Quenlor Varez sent an unexpected response. Restart the app.',
      ],
    ];
    for (const [reply, sentence] of table) {
      const { page, context, errors } = await openPage('?view=preview', { answers: baseAnswers({ preview_capture: reply }) });
      await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'preview_capture'));
      await page.waitForTimeout(100);
      const children = await page.$$eval('main.preview > *', (els) => els.map((e) => e.className));
      if (sentence === null) assert.deepEqual(children, []);
      else {
        assert.deepEqual(children, ['error-text']);
        assert.equal(await text(page, 'main.preview .error-text[role=alert]'), sentence);
      }
      assert.equal(await page.locator('img, button').count(), 0);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  // The Screenshots tab.

  const mid = (() => {
    const d = new Date();
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  })();
  const at = (h, m) => mid + (h * 60 + m) * 60_000;
  // The pages' clock starts in the afternoon of the day the lists were made for, so a run that
  // crosses midnight still sees them as today's.
  const afternoon = at(15, 0);
  const shot = (id, taken, coversFrom, removal = null, minutesRemoved = null) => ({
    id, takenAtMs: taken, coversFromMs: coversFrom, removal, minutesRemoved,
  });
  const sentList = (over = {}) => ({
    screenshots: [
      shot('s-4', at(14, 20), at(14, 10)),
      shot('s-3', at(14, 10), at(14, 0), 'discarded', 10),
      shot('s-2', at(13, 50), at(13, 40), 'deleted', null),
      shot('s-1', at(-8, 0), at(-8, -10)),
    ],
    deletionsUsedToday: 4,
    dailyDeletions: 6,
    ...over,
  });
  const sentQuery = (over = '') => `?tab=screenshots&cadence=${encodeURIComponent('every 10 min')}&seconds=${3 * 3600 + 25 * 60}${over}`;

  test('screenshots tab: sections, states, allowance and texts; light and dark images', async () => {
    for (const scheme of ['light', 'dark']) {
      const steer = { sent_screenshots: { value: sentList() } };
      const { page, context, errors } = await openTab(sentQuery(), { time: afternoon, steer, scheme, viewport: { width: 1000, height: 720 } });
      await page.waitForSelector('.sent-table');
      assert.equal(await text(page, '.plan-day-head .plan-title'), 'Screenshots sent');
      assert.equal(await text(page, '.plan-day-head div .plan-meta'), '3 today · every 10 min');
      assert.equal(await text(page, '.plan-day-head > .plan-meta.tabular'), '4 of 6 deletions used today');
      assert.equal(
        await text(page, '.plan-day > .callout'),
        'Screenshots are encrypted so only your owner can open them, so they are not shown here. You can delete one from today or yesterday, and its minutes stop counting as work.',
      );
      assert.deepEqual(await texts(page, '.plan-day section h3'), ['Today', 'Yesterday']);
      assert.deepEqual(await texts(page, 'section[aria-label=Today] th'), ['Taken', 'Covers', 'Status', 'Action']);
      const rows = await page.$$eval('section[aria-label=Today] tbody tr', (trs) =>
        trs.map((tr) => [...tr.children].map((td) => td.textContent)),
      );
      assert.deepEqual(rows, [
        [clock(at(14, 20)), `${clock(at(14, 10))} to ${clock(at(14, 20))}`, 'Sent', 'Delete With Its Time'],
        [clock(at(14, 10)), `${clock(at(14, 0))} to ${clock(at(14, 10))}`, 'Discarded · 10m removed', 'Nothing to do'],
        [clock(at(13, 50)), `${clock(at(13, 40))} to ${clock(at(13, 50))}`, 'Deleted · 0m removed', 'Nothing to do'],
      ]);
      assert.equal(await page.locator('section[aria-label=Yesterday] tbody tr').count(), 1);
      assert.equal(await page.locator('.plan-destructive').count(), 2);
      await shoot(page, `screenshots-tab-${scheme}`);
      await page.click('section[aria-label=Today] .plan-destructive');
      await page.waitForSelector('dialog[open]');
      await shoot(page, `screenshots-confirm-${scheme}`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('screenshots tab: a sent screenshot deleted with its time, then the allowance spent', async () => {
    const steer = { sent_screenshots: { value: sentList() }, delete_sent_screenshot: { value: { minutesRemoved: 10, deletionsLeftToday: 1 } } };
    const { page, context, errors } = await openTab(sentQuery(), { time: afternoon, steer });
    await page.waitForSelector('.sent-table');
    await page.click('section[aria-label=Today] .plan-destructive');
    await page.waitForSelector('dialog[open]');
    assert.equal(await text(page, 'dialog .plan-dialog-title'), `Delete the ${clock(at(14, 20))} screenshot?`);
    assert.deepEqual(await texts(page, 'dialog .plan-dialog-body p'), [
      `The screenshot is deleted for good, and ${clock(at(14, 10))} to ${clock(at(14, 20))} stops counting as work.`,
      'Your work time today goes from 3h 25m to 3h 15m.',
      'Your owner sees that you deleted a screenshot and how many minutes it removed, not what it showed. You have 1 deletion left today.',
    ]);
    assert.deepEqual(await texts(page, 'dialog .plan-dialog-footer button'), ['Cancel', 'Delete With Its Time']);
    // The core answers the fresh list after the deletion.
    await setAnswer(page, 'sent_screenshots', {
      value: sentList({
        screenshots: [shot('s-4', at(14, 20), at(14, 10), 'deleted', 10), ...sentList().screenshots.slice(1)],
        deletionsUsedToday: 5,
      }),
    });
    await page.click('dialog .plan-dialog-footer .plan-destructive');
    await page.waitForFunction(() => document.querySelector('.plan-day-head > .plan-meta')?.textContent === '5 of 6 deletions used today');
    assert.equal(await page.locator('dialog').count(), 0);
    assert.deepEqual((await callsOf(page, 'delete_sent_screenshot')).map((c) => c.args), [{ id: 's-4' }]);
    assert.equal((await callsOf(page, 'sent_screenshots')).length, 2);
    assert.ok((await callsOf(page, 'sent_screenshots')).every((c) => c.args.dayStartMs === mid));
    assert.deepEqual(await page.evaluate(() => window.__tab.events), ['deleted']);
    assert.equal(await text(page, 'section[aria-label=Today] tbody tr:first-child td:nth-child(3)'), 'Deleted · 10m removed');
    // Yesterday's: no line about today's time, and the last deletion of the day (plural 0).
    await page.click('section[aria-label=Yesterday] .plan-destructive');
    await page.waitForSelector('dialog[open]');
    const body = await texts(page, 'dialog .plan-dialog-body p');
    assert.equal(body.length, 2);
    assert.match(body[1], /You have 0 deletions left today\.$/);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    // All six used: the limit dialog, and nothing is sent.
    await setAnswer(page, 'sent_screenshots', { value: sentList({ deletionsUsedToday: 6 }) });
    await page.evaluate(() => window.__tab.remount());
    await page.waitForFunction(() => document.querySelector('.plan-day-head > .plan-meta')?.textContent === '6 of 6 deletions used today');
    await page.click('section[aria-label=Today] .plan-destructive');
    await page.waitForSelector('dialog[open]');
    assert.equal(await text(page, 'dialog .plan-dialog-title'), "You can't delete more today");
    assert.deepEqual(await texts(page, 'dialog .plan-dialog-body p'), [
      "You already deleted 6 screenshots today, the most allowed. Screenshots from before yesterday, or from days already paid, can't be deleted either.",
      'If a screenshot should not count, ask your owner to edit that time.',
    ]);
    await shoot(page, 'screenshots-limit-light');
    await page.click('dialog .button-primary');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    assert.equal((await callsOf(page, 'delete_sent_screenshot')).length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('screenshots tab: a refused deletion, the notice not accepted, an empty list, a failed read', async () => {
    {
      const steer = {
        sent_screenshots: { value: sentList({ screenshots: [shot('s-9', at(9, 0), at(9, 30))] }) },
        delete_sent_screenshot: { error: 'Connect to the internet to delete a screenshot.' },
      };
      // Covered span longer than today's time: the change line ends at 0m.
      const { page, context } = await openTab(`?tab=screenshots&seconds=120`, { time: afternoon, steer });
      await page.waitForSelector('.sent-table');
      assert.equal(await text(page, '.plan-day-head div .plan-meta'), '1 today · ');
      await page.click('.sent-table .plan-destructive');
      await page.waitForSelector('dialog[open]');
      assert.equal(await text(page, 'dialog .plan-dialog-body p:nth-child(2)'), 'Your work time today goes from 2m to 2m.');
      await page.click('dialog .plan-dialog-footer .plan-destructive');
      await page.waitForSelector('.plan-day > .error-text[role=alert]');
      assert.equal(await text(page, '.plan-day > .error-text'), 'Connect to the internet to delete a screenshot.');
      assert.equal(await page.locator('dialog').count(), 0);
      assert.deepEqual(await page.evaluate(() => window.__tab.events), []);
      assert.equal((await callsOf(page, 'sent_screenshots')).length, 1);
      await context.close();
    }
    {
      const steer = { sent_screenshots: { value: sentList({ screenshots: [shot('s-1', at(-8, 0), at(-8, -10))] }) } };
      const { page, context } = await openTab(sentQuery('&notice=0'), { time: afternoon, steer });
      await page.waitForSelector('.sent-table');
      assert.deepEqual(await texts(page, '.plan-day section h3'), ['Yesterday']);
      assert.equal(await text(page, '.sent-table td:last-child'), 'Nothing to do');
      assert.deepEqual(await texts(page, '.plan-day > .callout'), [
        'Screenshots are encrypted so only your owner can open them, so they are not shown here. You can delete one from today or yesterday, and its minutes stop counting as work.',
        "Until you accept, your blocks stay on this computer and you can't delete sent screenshots.",
      ]);
      await context.close();
    }
    {
      const steer = { sent_screenshots: { value: sentList({ screenshots: [], deletionsUsedToday: 0 }) } };
      const { page, context } = await openTab(sentQuery(), { time: afternoon, steer });
      await page.waitForSelector('.plan-empty');
      assert.equal(await text(page, '.plan-empty'), 'No screenshots sent today or yesterday');
      assert.equal(await page.locator('table').count(), 0);
      await context.close();
    }
    {
      const steer = { sent_screenshots: { error: 'the local database lock is poisoned' } };
      const { page, context } = await openTab(sentQuery(), { time: afternoon, steer });
      await page.waitForSelector('.error-text');
      assert.deepEqual(await page.$$eval('.plan-day > *', (els) => els.map((e) => e.className)), ['error-text']);
      assert.equal(await text(page, '.plan-day .error-text[role=alert]'), 'the local database lock is poisoned');
      await context.close();
    }
  });

  // The Routines tab.

  const blk = (over = {}) => ({
    id: 'b0000000-0000-4000-8000-000000000001', name: 'Deep work', kind: 'work', start: 540, end: 720,
    placement: 'flexible', pomodoro: null, part: null, shortened: false, ...over,
  });
  const weekdays = {
    id: 'a0000000-0000-4000-8000-00000000000a', name: 'Weekdays', days: 0b0011111,
    blocks: [
      blk({ id: 'b0000000-0000-4000-8000-000000000002', name: 'Lunch', kind: 'meal', start: 720, end: 765, placement: 'fixed' }),
      blk({ pomodoro: { work_minutes: 25, break_minutes: 5 } }),
      blk({ id: 'b0000000-0000-4000-8000-000000000003', name: 'Afternoon', start: 765, end: 1020 }),
    ],
  };
  const weekend = { id: 'a0000000-0000-4000-8000-00000000000b', name: 'Weekend', days: 0b1000100, blocks: [] };
  const events = (page) => page.evaluate(() => window.__tab.events);
  const rows = (page) => texts(page, '.plan-routines .plan-routine-row');

  test('routines tab: the list, a new routine saved, a saved one edited, used today and deleted; images', async () => {
    const steer = { routines: { value: [] }, save_routine: { value: null }, delete_routine: { value: null }, save_day_plan: { value: null } };
    const { page, context, errors } = await openTab('?tab=routines&minimum=480', { steer, viewport: { width: 1100, height: 760 } });
    await page.waitForSelector('.plan-empty');
    assert.equal(await text(page, '.plan-side .plan-title'), 'Your routines');
    assert.equal(
      await text(page, '.plan-side > .callout'),
      'Routines stay on this computer. Your owner and admins only see the work blocks of the day you are in.',
    );
    assert.deepEqual(await texts(page, '.plan-empty p'), ['No routines yet', 'A routine fills the days you choose with the same blocks.']);
    assert.equal(await text(page, '.exchange-actions .plan-meta'), 'Routine files move routines between Quenlor apps and computers.');
    assert.equal(await page.locator('.exchange-buttons button:has-text("Export"):disabled').count(), 1);
    assert.equal(await page.locator('.exchange-buttons button:has-text("Import"):enabled').count(), 1);

    // A new routine: no days, no blocks, saved as it is.
    await page.click('button:has-text("New Routine")');
    await page.waitForSelector('section.plan-panel[aria-label="New routine"]');
    assert.equal(await page.inputValue('section.plan-panel input'), 'New routine');
    assert.equal(await text(page, 'section.plan-panel > .plan-meta.tabular'), '0m of work · 0m of breaks · minimum 8h a day');
    assert.equal(await page.locator('button:has-text("Use Today"):disabled').count(), 1);
    assert.equal(await text(page, 'section.plan-panel > p.plan-meta:not(.tabular)'), 'Save the routine to use it today.');
    await page.fill('section.plan-panel input', '   ');
    assert.equal(await page.locator('button:has-text("Save Routine"):disabled').count(), 1);
    await page.fill('section.plan-panel input', '  Quiet days ');
    await setAnswer(page, 'routines', { value: [{ ...weekend, name: 'Quiet days', days: 0 }] });
    await page.click('button:has-text("Save Routine")');
    await page.waitForFunction(() => !document.querySelector('section.plan-panel'));
    const [saved] = (await callsOf(page, 'save_routine')).map((c) => c.args.routine);
    assert.match(saved.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual({ ...saved, id: null }, { id: null, name: 'Quiet days', days: 0, blocks: [] });
    assert.deepEqual(await rows(page), ['Quiet daysNo days set · 0m of work']);
    assert.equal((await callsOf(page, 'routines')).length, 2);

    // A saved routine: rows, the editor's totals, days toggled, Use Today only while unchanged.
    await setAnswer(page, 'routines', { value: [weekdays, weekend] });
    await page.evaluate(() => window.__tab.remount());
    await page.waitForFunction(() => document.querySelectorAll('.plan-routine-row').length === 2);
    assert.deepEqual(await rows(page), ['WeekdaysMon to Fri · 7h 15m of work', 'WeekendWed, Sun · 0m of work']);
    await page.click('.plan-routine-row:has-text("Weekdays")');
    await page.waitForSelector('section.plan-panel[aria-label=Weekdays]');
    assert.equal(await page.getAttribute('.plan-routine-row:has-text("Weekdays")', 'aria-pressed'), 'true');
    assert.equal(await text(page, 'section.plan-panel > .plan-meta.tabular'), '7h 15m of work · 45m of breaks · minimum 8h a day');
    assert.deepEqual(
      await page.$$eval('.plan-day-toggle', (bs) => bs.map((b) => `${b.textContent}${b.getAttribute('aria-pressed') === 'true' ? '+' : ''}`)),
      ['Mon+', 'Tue+', 'Wed+', 'Thu+', 'Fri+', 'Sat', 'Sun'],
    );
    assert.deepEqual(await texts(page, 'section.plan-panel .plan-blocks .plan-block-name'), ['Deep work', 'Lunch', 'Afternoon']);
    assert.equal(await page.locator('button:has-text("Use Today"):enabled').count(), 1);
    assert.equal(await page.locator('text=Save the routine to use it today.').count(), 0);
    await shoot(page, 'routines-tab-light');
    await page.click('.plan-day-toggle:has-text("Sat")');
    await page.waitForFunction(() => window.__tab.unsaved?.name === 'Weekdays');
    assert.equal(await page.locator('button:has-text("Use Today"):disabled').count(), 1);
    await page.click('.plan-day-toggle:has-text("Sat")');
    await page.waitForFunction(() => window.__tab.unsaved === null);
    assert.equal(await page.locator('button:has-text("Use Today"):enabled').count(), 1);

    await page.click('button:has-text("Use Today")');
    await page.waitForFunction(() => window.__tab.events.includes('usedToday'));
    const [use] = await callsOf(page, 'save_day_plan');
    assert.equal(use.args.routineId, weekdays.id);
    assert.deepEqual(use.args.blocks, weekdays.blocks);
    assert.match(use.args.local.day, /^\d{4}-\d{2}-\d{2}$/);

    // A failed save keeps the working copy and shows the sentence; then Delete.
    await page.fill('section.plan-panel input', 'Weekdays 2');
    await setAnswer(page, 'save_routine', { error: 'the local database lock is poisoned' });
    await page.click('button:has-text("Save Routine")');
    await page.waitForSelector('section.plan-panel .error-text[role=alert]');
    assert.equal(await text(page, 'section.plan-panel .error-text'), 'the local database lock is poisoned');
    assert.equal(await page.inputValue('section.plan-panel input'), 'Weekdays 2');
    await setAnswer(page, 'routines', { value: [weekend] });
    await page.click('button:has-text("Delete Routine")');
    await page.waitForFunction(() => !document.querySelector('section.plan-panel'));
    assert.deepEqual((await callsOf(page, 'delete_routine')).map((c) => c.args), [{ id: weekdays.id }]);
    assert.deepEqual(await rows(page), ['WeekendWed, Sun · 0m of work']);
    assert.equal((await events(page)).at(-1), 'unsaved:null');
    assert.deepEqual(errors, []);
    await context.close();

    const dark = await openTab('?tab=routines', { steer: { routines: { value: [weekdays, weekend] } }, scheme: 'dark', viewport: { width: 1100, height: 760 } });
    await dark.page.waitForSelector('.plan-routine-row');
    await dark.page.click('.plan-routine-row:has-text("Weekdays")');
    await dark.page.waitForSelector('section.plan-panel');
    await shoot(dark.page, 'routines-tab-dark');
    await dark.context.close();
  });

  const preview = {
    status: 'preview',
    token: 'c0000000-0000-4000-8000-00000000000c',
    fileName: 'team.quenlor-routine.json',
    routines: [
      { name: 'Early shift', days: 0b0011111, blocks: [blk({ start: 420, end: 660 }), blk({ id: 'x', name: 'Rest', kind: 'personal', start: 660, end: 690 })],
        replaces: 'Weekdays', notes: [{ code: 'softAsFixed', block: 'Deep work' }, { code: 'restAsPersonal', block: 'Rest' }, { code: 'pomodoroNotUsed', block: 'Deep work' }] },
      { name: 'Sundays', days: 0, blocks: [blk()], replaces: null, notes: [] },
    ],
  };

  test('routines tab: an import previewed, cancelled, then applied; an export', async () => {
    const steer = {
      routines: { value: [weekdays] },
      pick_routine_import: { value: preview },
      cancel_routine_import: { value: null },
      apply_routine_import: { value: 2 },
      export_routines: { value: { status: 'exported', count: 1, fileName: 'routines.quenlor-routine.json' } },
    };
    for (const scheme of ['light', 'dark']) {
      const { page, context, errors } = await openTab('?tab=routines', { steer, scheme, viewport: { width: 1100, height: 760 } });
      await page.waitForSelector('.plan-routine-row');
      await page.click('.exchange-buttons button:has-text("Import")');
      await page.waitForSelector('dialog[open]');
      assert.equal(await text(page, 'dialog .plan-dialog-title'), 'Import 2 Routines');
      const body = await page.$$eval('dialog .plan-dialog-body > p', (ps) => ps.map((p) => p.textContent));
      assert.deepEqual(body, [
        'From team.quenlor-routine.json. Nothing changes until you choose Import. Routines with the same id replace the ones you have.',
        'Settings that only other apps use stay with the routine and go back out when you export.',
      ]);
      const items = await page.$$eval('dialog .exchange-row', (rs) =>
        rs.map((r) => [...r.querySelectorAll('.exchange-row-head > *, :scope > .plan-meta, .exchange-notes li')].map((e) => e.textContent)),
      );
      assert.deepEqual(items, [
        ['Early shift', 'Replaces Weekdays', 'Mon to Fri · 4h of work · 2 blocks',
          'Deep work has a preferred start. It comes in as Fixed.',
          'Rest is rest. It comes in as Personal.',
          "Deep work has a pomodoro Quenlor Varez can't run. It stays in the file for export."],
        ['Sundays', 'New', 'No days set · 3h of work · 1 block'],
      ]);
      assert.deepEqual(await texts(page, 'dialog .plan-dialog-footer button'), ['Cancel', 'Import 2 Routines']);
      await shoot(page, `routines-import-preview-${scheme}`);
      if (scheme === 'dark') {
        await context.close();
        continue;
      }
      // Cancel drops the waiting import in the core; Escape does the same.
      await page.click('dialog button:has-text("Cancel")');
      await page.waitForFunction(() => !document.querySelector('dialog'));
      await page.click('.exchange-buttons button:has-text("Import")');
      await page.waitForSelector('dialog[open]');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('dialog'));
      assert.equal((await callsOf(page, 'cancel_routine_import')).length, 2);
      // Import: the token goes back, the list reloads, the count is told.
      await page.click('.exchange-buttons button:has-text("Import")');
      await page.waitForSelector('dialog[open]');
      await setAnswer(page, 'routines', { value: [{ ...weekdays, name: 'Early shift' }, { ...weekend, name: 'Sundays' }] });
      await page.click('dialog .button-primary');
      await page.waitForSelector('.exchange-actions [role=status]');
      assert.equal(await text(page, '.exchange-actions [role=status]'), 'Imported 2 routines.');
      assert.equal(await page.locator('dialog').count(), 0);
      assert.deepEqual((await callsOf(page, 'apply_routine_import')).map((c) => c.args), [{ token: preview.token }]);
      await page.waitForFunction(() => document.querySelectorAll('.plan-routine-row').length === 2);
      assert.equal((await callsOf(page, 'routines')).length, 2);
      // The token is gone in the core by now: its sentence shows, the message is cleared.
      await setAnswer(page, 'apply_routine_import', { error: 'this import is no longer open. Choose the file again.' });
      await page.click('.exchange-buttons button:has-text("Import")');
      await page.waitForSelector('dialog[open]');
      await page.click('dialog .button-primary');
      await page.waitForSelector('.plan-side > .error-text[role=alert]');
      assert.equal(await text(page, '.plan-side > .error-text'), 'this import is no longer open. Choose the file again.');
      assert.equal(await page.locator('.exchange-actions [role=status]').count(), 0);
      // Export: the status line names the file; a success clears the error.
      await page.click('.exchange-buttons button:has-text("Export")');
      await page.waitForSelector('.exchange-actions [role=status]');
      assert.equal(await text(page, '.exchange-actions [role=status]'), 'Exported 1 routine to routines.quenlor-routine.json.');
      assert.equal(await page.locator('.plan-side > .error-text').count(), 0);
      // A preview with no routines cannot be imported.
      await setAnswer(page, 'pick_routine_import', { value: { ...preview, routines: [] } });
      await page.click('.exchange-buttons button:has-text("Import")');
      await page.waitForSelector('dialog[open]');
      assert.equal(await text(page, 'dialog .plan-dialog-title'), 'Import 0 Routines');
      assert.equal(await text(page, 'dialog .plan-dialog-body > p:nth-child(2)'), 'This file has no routines.');
      assert.equal(await page.locator('dialog .button-primary:disabled').count(), 1);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('routines tab: a rejected file with many problems, and each kind of rejection', async () => {
    const problem = (routine, block, issue) => ({ routine, block, issue });
    const problems = [
      problem(null, null, { code: 'tooManyRoutines', maximum: 50 }),
      problem('Weekdays', 'Lunch', { code: 'badTime', field: 'start' }),
      problem('Weekdays', 'Lunch', { code: 'badTime', field: 'start' }),
      problem('Weekdays', null, { code: 'unknownDay', day: 'funday' }),
      problem(null, 'Deep work', { code: 'outOfRange', field: 'minutes', minimum: 1, maximum: 1440 }),
      problem('Late', 'Gym', { code: 'unknownCategory', category: 'sport' }),
      problem('Late', 'Gym', { code: 'crossesMidnight' }),
      problem('Late', null, { code: 'dayInTwoRoutines', day: 'mon' }),
      problem('Late', null, { code: 'emptyId' }),
      problem('Late', null, { code: 'nameTooLong' }),
      problem('Late', 'Walk', { code: 'unknownPlacement', placement: 'soft-ish' }),
    ];
    const steer = { routines: { value: [] }, pick_routine_import: { value: { status: 'rejected', error: { kind: 'invalid', problems } } } };
    for (const scheme of ['light', 'dark']) {
      const { page, context, errors } = await openTab('?tab=routines', { steer, scheme, viewport: { width: 1100, height: 760 } });
      await page.waitForSelector('.plan-empty');
      await page.click('.exchange-buttons button:has-text("Import")');
      await page.waitForSelector('dialog[open]');
      assert.equal(await text(page, 'dialog .plan-dialog-title'), "Can't import this file");
      assert.deepEqual(await texts(page, 'dialog .plan-dialog-body > p'), [
        'Fix these problems in the file and import it again:',
        'And 3 more problems.',
      ]);
      assert.deepEqual(await texts(page, 'dialog .exchange-problems li'), [
        'The file has more than 50 routines.',
        'Weekdays, Lunch: start must be a time like 08:30.',
        'Weekdays: funday is not a day. Use mon to sun.',
        'Deep work: minutes must be a whole number from 1 to 1440.',
        'Late, Gym: sport is not a category. Use work, meal, rest or personal.',
        'Late, Gym: the block goes past midnight.',
        'Late: another routine in the file is also on mon.',
      ]);
      assert.deepEqual(await texts(page, 'dialog button'), ['Close']);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Close');
      await shoot(page, `routines-import-rejected-${scheme}`);
      await page.click('dialog button');
      await page.waitForFunction(() => !document.querySelector('dialog'));
      assert.equal((await callsOf(page, 'cancel_routine_import')).length, 0);
      assert.deepEqual(errors, []);
      await context.close();
    }
    const table = [
      [{ kind: 'tooLarge' }, 'The file is larger than 1 MB. A routine file is much smaller.'],
      [{ kind: 'unreadable' }, "The file couldn't be read. Check that it still exists and try again."],
      [{ kind: 'notJson' }, "This isn't a routine file. Choose a .json file exported from a Quenlor app."],
      [{ kind: 'notRoutineFile' }, "This JSON file isn't a Quenlor routine file."],
      [{ kind: 'unsupportedVersion', version: '2' }, 'This file uses version 2 of the routine format. Quenlor Varez reads version 1.'],
    ];
    const { page, context } = await openTab('?tab=routines', { steer: { routines: { value: [] } } });
    await page.waitForSelector('.plan-empty');
    for (const [error, message] of table) {
      await setAnswer(page, 'pick_routine_import', { value: { status: 'rejected', error } });
      await page.click('.exchange-buttons button:has-text("Import")');
      await page.waitForSelector('dialog[open]');
      assert.deepEqual(await texts(page, 'dialog .plan-dialog-body > *'), [message]);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('dialog'));
    }
    // A cancelled pick changes nothing; a failed one shows the core's sentence.
    await setAnswer(page, 'pick_routine_import', { value: { status: 'cancelled' } });
    await page.click('.exchange-buttons button:has-text("Import")');
    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.cmd === 'pick_routine_import').length === 6);
    await page.waitForTimeout(50);
    assert.equal(await page.locator('dialog, .error-text, [role=status]').count(), 0);
    await setAnswer(page, 'pick_routine_import', { error: 'the file dialog stopped unexpectedly. Try again.' });
    await page.click('.exchange-buttons button:has-text("Import")');
    await page.waitForSelector('.plan-side > .error-text');
    assert.equal(await text(page, '.plan-side > .error-text'), 'the file dialog stopped unexpectedly. Try again.');
    await context.close();
  });

  test('routines tab: importing with unsaved edits waits for the guard, then the editor starts again', async () => {
    const steer = { routines: { value: [weekdays] }, pick_routine_import: { value: { status: 'cancelled' } } };
    const { page, context } = await openTab('?tab=routines', { steer });
    await page.waitForSelector('.plan-routine-row');
    await page.click('.plan-routine-row');
    await page.waitForSelector('section.plan-panel');
    await page.evaluate(() => (window.__tab.guard = true));
    await page.fill('section.plan-panel input', 'Changed');
    await page.waitForFunction(() => window.__tab.unsaved?.name === 'Changed');
    await page.click('.exchange-buttons button:has-text("Import")');
    await page.waitForTimeout(50);
    assert.equal((await callsOf(page, 'pick_routine_import')).length, 0);
    // The member chose Discard in the guard's dialog.
    await page.evaluate(() => window.__tab.pending());
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'pick_routine_import'));
    await page.waitForSelector('section.plan-panel[aria-label=Weekdays]');
    assert.equal(await page.inputValue('section.plan-panel input'), 'Weekdays');
    await page.waitForFunction(() => window.__tab.unsaved === null);
    // The guard's Save saves the working copy.
    await page.fill('section.plan-panel input', ' Weekdays 2 ');
    await page.waitForFunction(() => window.__tab.unsaved?.name === 'Weekdays 2');
    await setAnswer(page, 'save_routine', { value: null });
    assert.equal(await page.evaluate(() => window.__tab.unsaved.save()), true);
    assert.equal((await callsOf(page, 'save_routine'))[0].args.routine.name, 'Weekdays 2');
    await page.waitForFunction(() => !document.querySelector('section.plan-panel'));
    await context.close();
  });

  // Both tabs in their place in the Today window.

  test('Today window: the Routines tab with the block editor and the guard, the Screenshots tab', async () => {
    const answers = baseAnswers({
      routines: { value: [weekdays] },
      activity_for_day: { value: [] },
      set_today_unsaved: { value: null },
      save_routine: { value: null },
      sent_screenshots: { value: sentList() },
      delete_sent_screenshot: { value: { minutesRemoved: 10, deletionsLeftToday: 1 } },
    });
    const { page, context, errors } = await openPage('?view=today', { time: afternoon, answers, viewport: { width: 1100, height: 760 } });
    await page.waitForSelector('.plan-tab');
    await page.click('.plan-tab >> text=Routines');
    await page.click('.plan-routine-row:has-text("Weekdays")');
    await page.waitForSelector('section.plan-panel[aria-label=Weekdays]');
    // The Today window's own block rows: tags, and every block "later".
    assert.equal(await page.locator('section.plan-panel .plan-block.plan-later').count(), 3);
    assert.equal(await page.locator('section.plan-panel .plan-block:not(.plan-later)').count(), 0);
    await page.click('section.plan-panel button:has-text("Add Block")');
    await page.waitForSelector('dialog[open]');
    assert.equal(await text(page, 'dialog .plan-dialog-title'), 'New block');
    await page.click('dialog .button-primary');
    await page.waitForFunction(() => !document.querySelector('dialog'));
    assert.equal(await page.locator('section.plan-panel .plan-block').count(), 4);
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'set_today_unsaved' && c.args.unsaved));
    // Leaving asks first; Save in the guard saves the working copy with its new block.
    await page.click('.plan-tab >> text=Screenshots');
    await page.waitForSelector('dialog[open]');
    assert.equal(await text(page, 'dialog .plan-dialog-body'), 'Save the changes to Weekdays before you leave?');
    await page.click('dialog .button-primary');
    await page.waitForSelector('.sent-table');
    const [saved] = await callsOf(page, 'save_routine');
    assert.equal(saved.args.routine.blocks.length, 4);
    assert.deepEqual(saved.args.routine.blocks.at(-1), { ...saved.args.routine.blocks.at(-1), name: 'Work', start: 1020, end: 1080 });
    // The Screenshots tab gets the cadence and today's time from the window.
    assert.equal(await text(page, '.plan-day-head div .plan-meta'), '3 today · every 10 min');
    await page.click('section[aria-label=Today] .plan-destructive');
    await page.waitForSelector('dialog[open]');
    assert.match(await text(page, 'dialog .plan-dialog-body p:nth-child(2)'), /^Your work time today goes from 3h 25m to 3h 15m\.$/);
    const plans = (await callsOf(page, 'today_plan')).length;
    await page.click('dialog .plan-dialog-footer .plan-destructive');
    await page.waitForFunction((n) => window.__bridgeCalls.filter((c) => c.cmd === 'today_plan').length > n, plans);
    assert.equal((await callsOf(page, 'sent_screenshots')).length, 2);
    await shoot(page, 'today-screenshots-tab-light');
    assert.deepEqual(errors, []);
    await context.close();
  });
}
