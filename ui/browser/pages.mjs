// Browser tests of the preview window and the Today window's Routines and Screenshots tabs,
// over the scripted core. Registered by run.mjs, which hands in its test hook and fixtures.
import assert from 'node:assert/strict';
import { join } from 'node:path';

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

export function registerPageTests({ test, browser, origin, fakeBridge, baseAnswers, artifacts }) {
  async function openPage(query, { answers = baseAnswers(), steer = {}, scheme = 'light', viewport, time } = {}) {
    const context = await browser.newContext({ colorScheme: scheme, viewport: viewport ?? { width: 640, height: 560 } });
    if (time !== undefined) await context.clock.install({ time });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ answers })})`);
    await page.addInitScript(`(${steerable})(); Object.assign(window.__answers, ${JSON.stringify(steer)});`);
    await page.goto(`${origin}/index.html${query}`);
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
    await page.clock.pauseAt(T + 500);
    const timer = '.preview-send .plan-medium';
    await page.clock.runFor(1_000);
    const first = await text(page, timer);
    assert.ok(first === '1:00' || first === '0:59', first);
    await page.clock.runFor(58_000);
    assert.match(await text(page, timer), /^0:0[12]$/);
    await page.clock.runFor(5_000);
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
}
