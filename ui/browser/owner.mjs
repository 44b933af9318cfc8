// Browser tests of the owner window: the team, a member's day, the screenshot key with a
// bundle made here and thumbnails sealed here, and the audit log. Called by run.mjs.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import sodium from 'libsodium-wrappers-sumo';

const PASSPHRASE = 'tide pool lantern 7';
const M1 = '11111111-1111-4111-8111-111111111111';
const M2 = '22222222-2222-4222-8222-222222222222';
const S1 = 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa';
const S2 = 'bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb';

const pad = (n) => String(n).padStart(2, '0');
const localDate = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const at = (hours, minutes = 0) => {
  const d = new Date();
  d.setHours(hours, minutes, 0, 0);
  return d.toISOString();
};
// Fixed when the suite starts, so that every use of a reply names the same instants.
const started = Date.now();
const fromNow = (minutes) => new Date(started + minutes * 60_000).toISOString();
const clock = (iso) =>
  new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', hour12: true })
    .format(Date.parse(iso))
    .replace(/\s+(?=[AP]M$)/u, '\u00a0');

// Injected after the shared fake: desk reads answered by path, each call recorded, and every
// object URL the page makes or revokes noted.
function deskRoutes(routes) {
  window.__desk = { routes, held: [] };
  window.__urls = { made: [], revoked: [] };
  const make = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (b) => {
    const u = make(b);
    window.__urls.made.push(u);
    return u;
  };
  URL.revokeObjectURL = (u) => {
    window.__urls.revoked.push(u);
    revoke(u);
  };
  const qv = window.webkit.messageHandlers.qv;
  const base = qv.postMessage.bind(qv);
  const reply = (r) => {
    if (!r) return { ok: false, error: 'The desktop app cannot open this page.' };
    if ('error' in r) return { ok: false, error: r.error };
    if ('bytes' in r) return { ok: true, value: { $bytes: r.bytes } };
    return { ok: true, value: r.value };
  };
  qv.postMessage = (m) => {
    const desk = m.kind === 'invoke' && (m.cmd === 'desk_read' || m.cmd === 'desk_read_bytes');
    if (!desk) return base(m);
    window.__bridgeCalls.push({ cmd: m.cmd, args: m.args });
    const path = m.args.path ?? '';
    const r = window.__desk.routes[path] ?? window.__desk.routes[path.split('?')[0]];
    if (r && r.hold) return new Promise((resolve) => window.__desk.held.push(() => resolve(reply(r.then))));
    return new Promise((resolve) => setTimeout(() => resolve(reply(r)), 0));
  };
}

export function ownerTests({ test, browser, origin, fakeBridge, artifacts }) {
  let fixture = null;

  async function makeFixture() {
    if (fixture) return fixture;
    await sodium.ready;
    const keys = sodium.crypto_box_keypair();
    const b64 = (b) => sodium.to_base64(b, sodium.base64_variants.ORIGINAL);
    const bundleFor = (passphrase, over = {}) => {
      const salt = sodium.randombytes_buf(sodium.crypto_pwhash_SALTBYTES);
      const nonce = sodium.randombytes_buf(sodium.crypto_secretbox_NONCEBYTES);
      const ops = sodium.crypto_pwhash_OPSLIMIT_INTERACTIVE;
      const mem = sodium.crypto_pwhash_MEMLIMIT_INTERACTIVE;
      const key = sodium.crypto_pwhash(32, passphrase, salt, ops, mem, sodium.crypto_pwhash_ALG_ARGON2ID13);
      return {
        public_key: b64(keys.publicKey),
        wrapped_private_key: b64(sodium.crypto_secretbox_easy(keys.privateKey, nonce, key)),
        wrap_nonce: b64(nonce),
        kdf_salt: b64(salt),
        kdf_opslimit: ops,
        kdf_memlimit: mem,
        key_fingerprint: sodium.to_hex(sodium.crypto_generichash(16, keys.publicKey, null)),
        ...over,
      };
    };
    // The test's pictures, made as JPEGs by the browser itself.
    const context = await browser.newContext();
    const page = await context.newPage();
    const colours = { [S1]: [220, 30, 30], [S2]: [30, 60, 220] };
    const jpegs = {};
    for (const [id, rgb] of Object.entries(colours)) {
      const bytes = await page.evaluate(async ([r, g, b]) => {
        const c = document.createElement('canvas');
        c.width = 160;
        c.height = 100;
        const ctx = c.getContext('2d');
        ctx.fillStyle = `rgb(${r},${g},${b})`;
        ctx.fillRect(0, 0, 160, 100);
        const blob = await new Promise((res) => c.toBlob(res, 'image/jpeg', 0.9));
        return [...new Uint8Array(await blob.arrayBuffer())];
      }, rgb);
      jpegs[id] = Uint8Array.from(bytes);
    }
    await context.close();
    const sealed = (id) => b64(sodium.crypto_box_seal(jpegs[id], keys.publicKey));
    fixture = { bundle: bundleFor(PASSPHRASE), bundleFor, sealed, colours, b64 };
    return fixture;
  }

  const account = (role = 'owner') => ({ memberId: M1, displayName: 'Noor Haddad', role, server: 'https://time.example.org' });
  const member = (id, name, over = {}) => ({
    member_id: id, display_name: name, now: 'working', today_seconds: 3 * 3600 + 5 * 60, week_seconds: 20 * 3600,
    last_screenshot_at: null, today_minimum_seconds: null, week_minimum_seconds: null, break_seconds_today: 1800,
    discarded_today: { count: 0, seconds: 0 }, deleted_today: { count: 0, seconds: 0 }, ...over,
  });
  const team = [
    member(M1, 'Ada Brook', { today_minimum_seconds: 8 * 3600, week_minimum_seconds: 40 * 3600, last_screenshot_at: at(9) }),
    member(M2, 'Lin Osei', { now: 'on_a_break', discarded_today: { count: 1, seconds: 90 }, deleted_today: { count: 2, seconds: 600 } }),
  ];
  const memberDay = (over = {}) => ({
    member_id: M1, display_name: 'Ada Brook', day: localDate(new Date()), now: 'working',
    worked_seconds: 4 * 3600 + 30 * 60, minimum_seconds: 8 * 3600, week_seconds: 20 * 3600, week_minimum_seconds: 40 * 3600,
    break_seconds: 45 * 60,
    blocks: [
      { id: 'b1', name: 'Deep work', starts_at: fromNow(-90), ends_at: fromNow(-45), placement: 'fixed', pomodoro_work_minutes: 25, pomodoro_break_minutes: 5 },
      { id: 'b2', name: 'Reviews', starts_at: fromNow(180), ends_at: fromNow(240), placement: 'flexible', pomodoro_work_minutes: null, pomodoro_break_minutes: null },
    ],
    computers: [{ id: 'c1', name: 'ada-laptop', platform: 'linux', worked_seconds: 4 * 3600 + 30 * 60 }],
    screenshots: { taken: 2, discarded: { count: 1, seconds: 60 }, deleted: { count: 1, seconds: 30 } },
    ...over,
  });
  const org = { id: 'o1', name: 'Northwind', timezone: 'Europe/Berlin', minimum: { mode: 'week', minutes: 2400, work_days: 31 } };

  async function routes(over = {}) {
    const f = await makeFixture();
    return {
      '/v1/organization': { value: org },
      '/v1/team': { value: team },
      [`/v1/members/${M1}/day`]: { value: memberDay() },
      [`/v1/members/${M2}/day`]: { value: memberDay({ member_id: M2, display_name: 'Lin Osei', blocks: [], computers: [] }) },
      '/v1/screenshots': { value: [{ id: S1, captured_at: at(0, 10) }, { id: S2, captured_at: at(0, 20) }] },
      [`/v1/screenshots/${S1}/thumbnail`]: { bytes: f.sealed(S1) },
      [`/v1/screenshots/${S2}/thumbnail`]: { bytes: f.sealed(S2) },
      '/v1/organization/key': { value: f.bundle },
      '/v1/audit': { value: { entries: [], total: 0, page: 1, page_size: 50 } },
      '/v1/audit/verify': { value: { is_valid: true, checked: 1, first_invalid_id: null } },
      ...over,
    };
  }

  async function openOwner({ role = 'owner', desk = {}, answers = {}, scheme = 'light', clock = false, beforeLoad } = {}) {
    const context = await browser.newContext({ colorScheme: scheme, viewport: { width: 1180, height: 800 } });
    const page = await context.newPage();
    if (beforeLoad) await beforeLoad(page);
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    if (clock) await page.clock.install();
    const script = {
      answers: {
        record_view_failure: { value: null },
        desk_account: { value: account(role) },
        desk_sign_out: { value: null },
        open_web_panel: { value: null },
        ...answers,
      },
    };
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify(script)})`);
    await page.addInitScript(`(${deskRoutes})(${JSON.stringify(await routes(desk))})`);
    await page.goto(`${origin}/index.html?view=owner`);
    return { page, context, errors };
  }

  const reads = (page, path) =>
    page.evaluate((p) => window.__bridgeCalls.filter((c) => c.args.path?.split('?')[0] === p).map((c) => c.args.path), path);
  const texts = (page, selector) => page.locator(selector).allTextContents();

  async function openDay(page) {
    await page.click('text=Ada Brook');
    await page.waitForSelector('.owner-facts');
  }
  async function unlock(page, passphrase = PASSPHRASE) {
    await page.click('button:text-is("Unlock Screenshots")');
    await page.waitForSelector('.plan-dialog .fingerprint');
    await page.fill('.plan-dialog input[type=password]', passphrase);
    await page.click('.plan-dialog button[type=submit]');
  }
  // The centre colour of every shown thumbnail, read back through a canvas.
  const shownColours = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll('img.owner-shot-canvas')].map((img) => {
        const c = document.createElement('canvas');
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const ctx = c.getContext('2d');
        ctx.drawImage(img, 0, 0);
        return { size: [c.width, c.height], rgb: [...ctx.getImageData(80, 50, 1, 1).data.slice(0, 3)] };
      }),
    );
  const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 24);
  async function expectUnlocked(page) {
    await page.waitForFunction(() => document.querySelectorAll('img.owner-shot-canvas').length === 2);
    const shown = await shownColours(page);
    const f = await makeFixture();
    assert.deepEqual(shown.map((s) => s.size), [[160, 100], [160, 100]]);
    assert.ok(near(shown[0].rgb, f.colours[S1]) && near(shown[1].rgb, f.colours[S2]), JSON.stringify(shown));
  }
  async function expectLocked(page) {
    await page.waitForSelector('button:text-is("Unlock Screenshots")');
    assert.equal(await page.locator('img.owner-shot-canvas').count(), 0);
    assert.equal(await page.locator('.owner-shot-locked[role=img][aria-label="Locked screenshot"]').count(), 2);
    assert.equal(
      await page.textContent('.owner-shot-hint'),
      'Unlock screenshots to see them. They are decrypted only on this computer.',
    );
    // Every picture's object URL is gone with the key.
    const urls = await page.evaluate(() => window.__urls);
    assert.ok(urls.made.length > 0);
    assert.deepEqual([...urls.made].sort(), [...new Set(urls.revoked)].sort());
  }

  test('owner window: header, the team with its figures, re-read every minute, light and dark', async () => {
    for (const scheme of ['light', 'dark']) {
      const { page, context, errors } = await openOwner({ scheme, clock: true });
      await page.waitForSelector('.owner-table');
      assert.equal(await page.textContent('.owner-account'), 'Noor Haddad · Owner');
      assert.deepEqual(await texts(page, '.owner-nav .plan-tab'), ['Team', 'Audit Log']);
      assert.equal(await page.getAttribute('.owner-nav .plan-tab >> nth=0', 'aria-current'), 'page');
      assert.equal(await page.getAttribute('.owner-nav', 'aria-label'), 'Quenlor Varez');
      assert.deepEqual(await texts(page, '.owner-head .plan-meta >> nth=0'), [
        'Northwind · Europe/Berlin · minimum 8h a day, 40h a week',
      ]);
      assert.match(await page.textContent('.owner-head .plan-meta >> nth=1'), /^Updated \d{1,2}:\d{2}\u00a0[AP]M$/u);
      assert.deepEqual(await texts(page, '.owner-table th'), ['Engineer', 'Now', 'Today', 'This week', 'Breaks', 'Screenshots']);
      const rows = await page.$$eval('.owner-table tbody tr', (trs) =>
        trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => [...td.childNodes].map((n) => n.textContent).join('|'))),
      );
      assert.deepEqual(rows, [
        ['Ada Brook', 'Working', '3h 05m of 8h', '20h of 40h', '30m', ''],
        ['Lin Osei', 'On a break', '3h 05m', '20h', '30m', '1 discarded · 2m|2 deleted · 10m'],
      ]);
      assert.equal(
        await page.textContent('.owner-section > .callout'),
        'Breaks show as a total. Engineers keep the names of their meal and personal blocks to themselves.',
      );
      await page.screenshot({ path: join(artifacts, `owner-team-${scheme}.png`) });
      if (scheme === 'light') {
        // The minute's re-read keeps the table up; a failed one replaces it with the problem box.
        assert.equal((await reads(page, '/v1/team')).length, 1);
        await page.evaluate(() => (window.__desk.routes['/v1/team'] = { hold: true, then: { error: 'The server could not be reached. Check your connection and try again.' } }));
        await page.clock.fastForward(60_000);
        await page.waitForFunction(() => window.__desk.held.length === 1);
        assert.equal(await page.locator('.owner-table').count(), 1);
        await page.evaluate(() => window.__desk.held.pop()());
        await page.waitForSelector('.owner-problem');
        assert.equal(await page.textContent('.owner-problem [role=alert]'), 'The server could not be reached. Check your connection and try again.');
        assert.equal((await reads(page, '/v1/organization')).length, 2);
      }
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('owner window: no account leaves the main area empty; header actions show their failures', async () => {
    const { page, context } = await openOwner({
      answers: { desk_account: { value: null }, open_web_panel: { error: 'Quenlor Varez could not open the web panel.' } },
    });
    await page.waitForSelector('.owner-bar');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'desk_account'));
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.owner-main').innerHTML(), '');
    assert.equal(await page.locator('.owner-account').count(), 0);
    await page.click('text=Web Panel');
    await page.waitForSelector('.owner-error');
    assert.equal(await page.textContent('.owner-error'), 'Quenlor Varez could not open the web panel.');
    await context.close();

    const none = await openOwner({ desk: { '/v1/team': { value: [] } } });
    await none.page.waitForSelector('.owner-section');
    assert.deepEqual(await texts(none.page, '.owner-section > .callout'), [
      'No engineers yet. Invite them from the web panel.',
      'Breaks show as a total. Engineers keep the names of their meal and personal blocks to themselves.',
    ]);
    assert.equal(await none.page.locator('.owner-table').count(), 0);
    await none.context.close();

    const failed = await openOwner({ answers: { desk_account: { error: 'The server sent an unexpected response.' } } });
    await failed.page.waitForSelector('.owner-error');
    assert.equal(await failed.page.textContent('.owner-error'), 'The server sent an unexpected response.');
    assert.equal(await failed.page.locator('.owner-main').innerHTML(), '');
    await failed.context.close();
  });

  test('member day: started blocks, the planned next, the facts, the day picker and the admin counts', async () => {
    const { page, context, errors } = await openOwner({ role: 'admin' });
    await page.waitForSelector('.owner-table');
    await openDay(page);
    assert.equal(await page.textContent('.owner-head-row .plan-title'), 'Ada Brook');
    assert.equal(await page.getAttribute('.owner-back [aria-hidden=true]', 'aria-hidden'), 'true');
    const today = localDate(new Date());
    assert.deepEqual(await reads(page, `/v1/members/${M1}/day`), [`/v1/members/${M1}/day?on=${today}`]);
    assert.equal(await page.getAttribute('.owner-day-picker input', 'max'), today);
    assert.deepEqual(await texts(page, '.owner-block > :nth-child(2)'), ['Deep work']);
    const [deep, reviews] = memberDay().blocks;
    assert.equal(await page.textContent('.owner-block .plan-meta'), `${clock(deep.starts_at)} to ${clock(deep.ends_at)}`);
    assert.deepEqual(await texts(page, '.owner-day > .callout'), [
      `Planned work next: Reviews ${clock(reviews.starts_at)}`,
      'Only work is listed. Breaks count as one total, with no names or times.',
    ]);
    const facts = await page.$$eval('.owner-facts > div', (ds) => ds.map((d) => [...d.children].map((c) => c.textContent)));
    assert.deepEqual(facts, [
      ['Worked today', '4h 30m', 'of 8h minimum · week 20h of 40h'],
      ['Breaks', '45m'],
      ['Pomodoro', 'Deep work, 25m and 5m'],
      ['Computers', 'ada-laptop · 4h 30m'],
    ]);
    // An admin sees counts and never reads the list or the key.
    assert.equal(await page.textContent('.owner-shots-head .plan-meta'), '2 today · 1 discarded · 1 deleted · 2m removed');
    assert.equal(
      await page.textContent('.owner-shots .callout'),
      'Only the owner can open screenshots. You see how many were taken, discarded or deleted.',
    );
    assert.deepEqual(await reads(page, '/v1/screenshots'), []);
    // Another day reads again; an emptied field or a day after today changes nothing.
    const yesterday = localDate(new Date(Date.now() - 86_400_000));
    await page.fill('.owner-day-picker input', yesterday);
    await page.waitForFunction((n) => window.__bridgeCalls.filter((c) => c.args.path?.includes('/day?')).length === n, 2);
    assert.equal((await reads(page, `/v1/members/${M1}/day`)).at(-1), `/v1/members/${M1}/day?on=${yesterday}`);
    await page.fill('.owner-day-picker input', '');
    await page.fill('.owner-day-picker input', localDate(new Date(Date.now() + 2 * 86_400_000)));
    await page.waitForTimeout(100);
    assert.equal((await reads(page, `/v1/members/${M1}/day`)).length, 2);
    assert.equal(await page.inputValue('.owner-day-picker input'), yesterday);
    await page.screenshot({ path: join(artifacts, 'owner-day-admin.png') });
    await page.click('.owner-back');
    await page.waitForSelector('.owner-table');
    // A day without blocks or computers, and without a day minimum.
    await page.evaluate(
      ([path, day]) => (window.__desk.routes[path] = { value: day }),
      [`/v1/members/${M2}/day`, memberDay({ member_id: M2, blocks: [], computers: [], minimum_seconds: null })],
    );
    await page.click('text=Lin Osei');
    await page.waitForSelector('.owner-facts');
    assert.equal(await page.textContent('.owner-head-row .plan-title'), 'Lin Osei');
    assert.deepEqual(await texts(page, '.owner-day > .callout'), [
      'No work blocks on this day.',
      'Only work is listed. Breaks count as one total, with no names or times.',
    ]);
    const empty = await page.$$eval('.owner-facts > div', (ds) => ds.map((d) => [...d.children].map((c) => c.textContent)));
    assert.deepEqual(empty, [['Worked today', '4h 30m'], ['Breaks', '45m'], ['Computers']]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('screenshot key: wrong passphrase refused, the right one opens the test images, Lock forgets', async () => {
    for (const scheme of ['light', 'dark']) {
      const { page, context, errors } = await openOwner({ scheme });
      await page.waitForSelector('.owner-table');
      await openDay(page);
      await page.waitForSelector('.owner-shot-locked');
      assert.deepEqual(await texts(page, '.owner-shots-head .plan-meta'), ['2 today', '1 discarded · 1 deleted · 2m removed']);
      const [list] = await reads(page, '/v1/screenshots');
      const q = new URLSearchParams(list.split('?')[1]);
      const d = new Date();
      assert.deepEqual([...q.keys()], ['member_id', 'start', 'end']);
      assert.equal(q.get('start'), new Date(d.getFullYear(), d.getMonth(), d.getDate()).toISOString());
      assert.equal(q.get('end'), new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).toISOString());
      assert.ok(list.includes('%3A'), list);
      assert.deepEqual(await reads(page, `/v1/screenshots/${S1}/thumbnail`), []);

      await page.click('button:text-is("Unlock Screenshots")');
      await page.waitForSelector('.plan-dialog .fingerprint');
      const f = await makeFixture();
      const groups = await page.textContent('.plan-dialog .fingerprint');
      assert.equal(groups, `Fingerprint ${f.bundle.key_fingerprint.match(/.{4}/g).join(' ')}`);
      assert.equal(groups.split(' ').length, 9);
      const submit = page.locator('.plan-dialog button[type=submit]');
      assert.equal(await submit.isDisabled(), true);
      await page.fill('.plan-dialog input[type=password]', 'tide pool lantern 8');
      assert.equal(await submit.isDisabled(), false);
      await page.press('.plan-dialog input[type=password]', 'Enter');
      await page.waitForSelector('.plan-dialog [role=alert]');
      assert.equal(
        await page.textContent('.plan-dialog [role=alert]'),
        'That passphrase does not open the screenshots. Check it and try again.',
      );
      assert.equal(await page.inputValue('.plan-dialog input[type=password]'), 'tide pool lantern 8');
      assert.equal(await page.locator('img.owner-shot-canvas').count(), 0);

      await page.fill('.plan-dialog input[type=password]', PASSPHRASE);
      await submit.click();
      await page.waitForSelector('.plan-dialog', { state: 'detached' });
      await expectUnlocked(page);
      assert.deepEqual(await texts(page, 'figure.owner-shot img'), ['', '']);
      assert.match(await page.getAttribute('figure.owner-shot img >> nth=0', 'alt'), /^Screenshot at 12:10\u00a0AM$/u);
      assert.equal(await page.locator('.owner-shot-hint').count(), 0);
      await page.screenshot({ path: join(artifacts, `owner-day-${scheme}.png`), fullPage: true });

      await page.click('button:text-is("Lock Screenshots")');
      await expectLocked(page);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('screenshot key: every forgetting event drops the thumbnails and the key', async () => {
    const events = [
      ['owner-lock closed', (page) => page.evaluate(() => window.__qv_dispatch__('owner-lock', 'closed'))],
      ['owner-lock slept', (page) => page.evaluate(() => window.__qv_dispatch__('owner-lock', 'slept'))],
      ['owner-lock idle', (page) => page.evaluate(() => window.__qv_dispatch__('owner-lock', 'idle'))],
      ['pagehide', (page) => page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')))],
      ['the day changes', (page) => page.fill('.owner-day-picker input', localDate(new Date(Date.now() - 86_400_000)))],
      ['leaving the day', (page) => page.click('.owner-back')],
    ];
    for (const [name, trigger] of events) {
      const { page, context, errors } = await openOwner();
      await page.waitForSelector('.owner-table');
      await openDay(page);
      await unlock(page);
      await expectUnlocked(page);
      await trigger(page);
      if (name === 'the day changes') {
        // Another day's list, and the key kept: only the pictures of the old day go.
        const d = new Date(Date.now() - 86_400_000);
        const start = new Date(d.getFullYear(), d.getMonth(), d.getDate()).toISOString();
        await page.waitForFunction(
          (s) => window.__bridgeCalls.some((c) => new URLSearchParams(c.args.path?.split('?')[1]).get('start') === s),
          start,
        );
        await page.waitForFunction(() => window.__urls.made.slice(0, 2).every((u) => window.__urls.revoked.includes(u)));
        // The old day's list is never read again for the new day.
        await page.waitForFunction(() => document.querySelectorAll('img.owner-shot-canvas').length === 2);
        assert.equal((await reads(page, '/v1/screenshots')).length, 2, name);
        assert.equal(await page.locator('button:text-is("Lock Screenshots")').count(), 1, name);
      } else if (name === 'leaving the day') {
        await page.waitForSelector('.owner-table');
        const urls = await page.evaluate(() => window.__urls);
        assert.deepEqual([...urls.made].sort(), [...urls.revoked].sort(), name);
      } else {
        await expectLocked(page);
      }
      assert.deepEqual(errors, [], name);
      await context.close();
    }

    // Fifteen minutes without a pointer press, key or wheel; moving the pointer is no input.
    const { page, context } = await openOwner({ clock: true });
    await page.waitForSelector('.owner-table');
    await openDay(page);
    await unlock(page);
    await expectUnlocked(page);
    await page.clock.fastForward(14 * 60_000);
    await page.keyboard.press('Shift');
    await page.clock.fastForward(14 * 60_000);
    await page.mouse.move(200, 200);
    await page.mouse.move(300, 300);
    assert.equal(await page.locator('img.owner-shot-canvas').count(), 2);
    await page.clock.fastForward(60_000 + 1000);
    await expectLocked(page);
    await context.close();

    // Sign-out locks first, also when the call then fails.
    const out = await openOwner({ answers: { desk_sign_out: { error: 'The server could not be reached. Check your connection and try again.' } } });
    await out.page.waitForSelector('.owner-table');
    await openDay(out.page);
    await unlock(out.page);
    await expectUnlocked(out.page);
    await out.page.click('text=Sign Out');
    await expectLocked(out.page);
    await out.page.waitForSelector('.owner-error');
    assert.equal(await out.page.textContent('.owner-error'), 'The server could not be reached. Check your connection and try again.');
    await out.context.close();
  });

  test('screenshot key: a lock during the unlock wins; a mismatching key and unreadable thumbnails', async () => {
    const { page, context } = await openOwner();
    await page.waitForSelector('.owner-table');
    await openDay(page);
    await page.click('button:text-is("Unlock Screenshots")');
    await page.waitForSelector('.plan-dialog .fingerprint');
    await page.fill('.plan-dialog input[type=password]', PASSPHRASE);
    await page.evaluate(() => {
      document.querySelector('.plan-dialog button[type=submit]').click();
      window.__qv_dispatch__('owner-lock', 'idle');
    });
    await page.waitForSelector('.plan-dialog', { state: 'detached' });
    await page.waitForTimeout(100);
    assert.equal(await page.locator('button:text-is("Unlock Screenshots")').count(), 1);
    assert.deepEqual(await reads(page, `/v1/screenshots/${S1}/thumbnail`), []);
    await context.close();

    const f = await makeFixture();
    const mismatch = await openOwner({
      desk: {
        '/v1/organization/key': { value: { ...f.bundle, key_fingerprint: f.bundle.key_fingerprint.toUpperCase() } },
        [`/v1/screenshots/${S1}/thumbnail`]: { bytes: f.b64(new Uint8Array(47)) },
        [`/v1/screenshots/${S2}/thumbnail`]: { error: 'Your session ended. Sign in again.' },
      },
    });
    await mismatch.page.waitForSelector('.owner-table');
    await openDay(mismatch.page);
    await unlock(mismatch.page);
    await mismatch.page.waitForSelector('.plan-dialog [role=alert]');
    assert.equal(
      await mismatch.page.textContent('.plan-dialog [role=alert]'),
      'This key does not match your organization. Do not unlock, and check the key in the web panel.',
    );
    // With the right fingerprint: a short sealed thumbnail and a failed read, each in place.
    await mismatch.page.evaluate((b) => (window.__desk.routes['/v1/organization/key'] = { value: b }), f.bundle);
    await mismatch.page.click('.plan-dialog button:text-is("Cancel")');
    await unlock(mismatch.page);
    await mismatch.page.waitForSelector('figure.owner-shot .error-text >> nth=1');
    assert.deepEqual(await texts(mismatch.page, 'figure.owner-shot .error-text'), [
      'This screenshot could not be opened.',
      'Your session ended. Sign in again.',
    ]);
    await mismatch.context.close();
  });

  // libsodium comes as a chunk of its own that the owner page loads after its first screen.
  test('screenshot key: an unlock before libsodium arrives waits for it; a failed load says so and can be retried', async () => {
    const chunk = '**/assets/libsodium-*.js';
    // Held back: the unlock shows its progress and finishes once the chunk comes.
    {
      let release;
      const arrived = new Promise((r) => (release = r));
      const { page, context, errors } = await openOwner({
        beforeLoad: (p) =>
          p.route(chunk, async (route) => {
            await arrived;
            await route.continue();
          }),
      });
      await page.waitForSelector('.owner-table');
      await openDay(page);
      await unlock(page);
      await page.waitForSelector('.plan-dialog button[type=submit]:text-is("Unlocking…")');
      await page.waitForTimeout(300);
      assert.equal(await page.locator('.plan-dialog').count(), 1);
      release();
      await page.waitForSelector('.plan-dialog', { state: 'detached' });
      await expectUnlocked(page);
      assert.deepEqual(errors, []);
      await context.close();
    }
    // Refused: a sentence of the app's own, the dialog usable, and the next try loads it.
    {
      let refuse = true;
      const { page, context } = await openOwner({
        beforeLoad: (p) => p.route(chunk, (route) => (refuse ? route.abort('failed') : route.continue())),
      });
      await page.waitForSelector('.owner-table');
      await openDay(page);
      await unlock(page);
      await page.waitForSelector('.plan-dialog [role=alert]');
      assert.equal(
        await page.textContent('.plan-dialog [role=alert]'),
        'Screenshot decryption could not start. Try again.',
      );
      const submit = page.locator('.plan-dialog button[type=submit]');
      assert.equal(await submit.textContent(), 'Unlock');
      assert.equal(await submit.isDisabled(), false);
      refuse = false;
      await submit.click();
      await page.waitForSelector('.plan-dialog', { state: 'detached' });
      await expectUnlocked(page);
      await context.close();
    }
  });

  test('server errors on each read: problem boxes with Try Again, the dialog, the thumbnails', async () => {
    const down = { error: 'The server could not be reached. Check your connection and try again.' };
    const cases = [
      ['/v1/organization', '.owner-main .owner-problem', null],
      ['/v1/team', '.owner-main .owner-problem', null],
      [`/v1/members/${M1}/day`, '.owner-section .owner-problem', 'day'],
      ['/v1/screenshots', '.owner-shots .owner-problem', 'day'],
      ['/v1/audit', '.owner-section .owner-problem', 'audit'],
    ];
    for (const [path, box, where] of cases) {
      const { page, context } = await openOwner({ desk: { [path]: down } });
      if (where === 'day') {
        await page.waitForSelector('.owner-table');
        await page.click('text=Ada Brook');
      } else if (where === 'audit') {
        await page.waitForSelector('.owner-table');
        await page.click('text=Audit Log');
      }
      await page.waitForSelector(box);
      assert.equal(await page.textContent(`${box} [role=alert]`), down.error, path);
      const before = (await reads(page, path)).length;
      await page.evaluate((p) => (window.__desk.routes[p] = { hold: true, then: { error: 'The server sent an unexpected response.' } }), path);
      await page.click(`${box} button:text-is("Try Again")`);
      await page.waitForFunction(() => window.__desk.held.length === 1);
      // Try Again re-reads without passing through loading: the box stays until the answer.
      assert.equal(await page.locator(box).count(), 1, path);
      await page.evaluate(() => window.__desk.held.pop()());
      await page.waitForFunction(
        ([b, t]) => document.querySelector(`${b} [role=alert]`)?.textContent === t,
        [box, 'The server sent an unexpected response.'],
      );
      assert.equal((await reads(page, path)).length, before + 1, path);
      await context.close();
    }

    const { page, context } = await openOwner({ desk: { '/v1/organization/key': { error: 'Your session ended. Sign in again.' } } });
    await page.waitForSelector('.owner-table');
    await openDay(page);
    await page.click('button:text-is("Unlock Screenshots")');
    await page.waitForSelector('.plan-dialog [role=alert]');
    assert.equal(await page.textContent('.plan-dialog [role=alert]'), 'Your session ended. Sign in again.');
    await page.fill('.plan-dialog input[type=password]', PASSPHRASE);
    assert.equal(await page.locator('.plan-dialog button[type=submit]').isDisabled(), true);
    assert.equal(await page.locator('.plan-dialog .fingerprint').count(), 0);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.plan-dialog', { state: 'detached' });
    await context.close();

    // A reply of the wrong shape is the client's sentence.
    const bad = await openOwner({ desk: { '/v1/team': { value: [{ member_id: M1 }] } } });
    await bad.page.waitForSelector('.owner-problem');
    assert.equal(await bad.page.textContent('.owner-problem [role=alert]'), 'Quenlor Varez sent an unexpected response. Restart the app.');
    await bad.context.close();
  });

  test('audit log: filters, pages, the glossary with every description, the chain check', async () => {
    const entry = (id, action, payload, over = {}) => ({
      id, actor_type: 'member', actor_name: 'Noor Haddad', action, target_name: 'Ada Brook', reason: null, payload,
      created_at: '2026-12-21T09:07:00Z', ...over,
    });
    const entries = [
      entry(51, 'member.rate_changed', { from_cents: 2500, to_cents: null }),
      entry(52, 'payments.exported', { paid_from: '2026-01-01', paid_to: '2026-01-31', statements: 3 }, { actor_name: null, target_name: null }),
      entry(53, 'time_entry.edited', { from: 1 }, { reason: 'Forgot to stop' }),
      entry(54, 'server.restarted', null),
      entry(55, 'payments.exported', { paid_from: '2026-01-01', statements: 3 }),
    ];
    const { page, context, errors } = await openOwner({
      desk: {
        '/v1/audit': { value: { entries, total: 151, page: 1, page_size: 50 } },
        '/v1/audit/verify': { hold: true, then: { value: { is_valid: true, checked: 1, first_invalid_id: null } } },
      },
    });
    await page.waitForSelector('.owner-table');
    await page.click('text=Audit Log');
    await page.waitForSelector('.owner-pager');
    await page.waitForSelector('.owner-table');
    assert.equal(await page.getAttribute('.owner-nav .plan-tab >> nth=1', 'aria-current'), 'page');
    assert.deepEqual(await reads(page, '/v1/audit'), ['/v1/audit?page=1&page_size=50']);
    const rows = await page.$$eval('.owner-table tbody tr', (trs) =>
      trs.map((tr) => [...tr.querySelectorAll('td')].slice(1).map((td) => [...td.childNodes].map((n) => n.textContent).join('|'))),
    );
    assert.deepEqual(rows, [
      ['Noor Haddad', 'member.rate_changed|$25.00 USD / hour to Not set', 'Ada Brook', ''],
      ['System', 'payments.exported|Jan 1, 2026 to Jan 31, 2026 · 4 files', '', ''],
      ['Noor Haddad', 'time_entry.edited', 'Ada Brook', 'Forgot to stop'],
      ['Noor Haddad', 'server.restarted', 'Ada Brook', ''],
      ['Noor Haddad', 'payments.exported', 'Ada Brook', ''],
    ]);
    assert.match(await page.textContent('.owner-table tbody td'), / \d{1,2}:07\u00a0[AP]M$/u);
    assert.equal(await page.textContent('.owner-pager .plan-meta'), 'Page 1 of 4');
    assert.equal(await page.locator('.owner-pager button >> nth=0').isDisabled(), true);

    // Pages, then a filter: back to page 1 with only the set filters in the query.
    await page.click('.owner-pager button:text-is("Next")');
    await page.click('.owner-pager button:text-is("Next")');
    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.args.path?.startsWith('/v1/audit?')).length === 3);
    assert.equal((await reads(page, '/v1/audit')).at(-1), '/v1/audit?page=3&page_size=50');
    const engineers = await texts(page, '.owner-filters select >> nth=0 >> option');
    assert.deepEqual(engineers, ['All engineers', 'Ada Brook', 'Lin Osei']);
    const actions = await texts(page, '.owner-filters select >> nth=1 >> option');
    assert.equal(actions.length, 46);
    assert.deepEqual(actions.slice(0, 2), ['All actions', 'time_entry.edited']);
    await page.selectOption('.owner-filters select >> nth=0', M2);
    await page.selectOption('.owner-filters select >> nth=1', 'member.updated');
    await page.fill('.owner-filters input[type=date] >> nth=0', '2026-12-01');
    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.args.path?.startsWith('/v1/audit?')).length === 6);
    assert.equal(
      (await reads(page, '/v1/audit')).at(-1),
      `/v1/audit?page=1&page_size=50&start=2026-12-01&member_id=${M2}&actions=member.updated`,
    );

    // The glossary beside the table, with every action's meaning.
    await page.click('button:text-is("Glossary")');
    assert.equal(await page.getAttribute('button:text-is("Glossary")', 'aria-pressed'), 'true');
    await page.waitForSelector('.plan-grid .owner-glossary');
    const glossary = await page.$$eval('.owner-glossary section', (ss) =>
      ss.map((s) => [s.querySelector('h3').textContent, [...s.querySelectorAll('.owner-glossary-entry')].map((e) => [e.querySelector('dt').textContent, e.querySelector('dd').textContent])]),
    );
    assert.deepEqual(glossary.map(([title]) => title), ['Time', 'Screenshots and apps', 'People', 'Computers', 'Organization', 'Payments']);
    const meanings = Object.fromEntries(glossary.flatMap(([, list]) => list));
    assert.equal(Object.keys(meanings).length, 45);
    assert.deepEqual(Object.keys(meanings), actions.slice(1));
    assert.equal(meanings['screenshot.discarded'], 'An engineer discarded a screenshot during its 60-second preview. Shows when it was taken and the minutes removed, never what it showed.');
    assert.equal(meanings['payments.purged'], 'Pay statements of a permanently deleted engineer were erased 30 days after the deletion. Shows how many.');
    await page.screenshot({ path: join(artifacts, 'owner-audit-light.png') });
    await page.click('.owner-glossary button:text-is("Close")');
    await page.waitForSelector('.owner-glossary', { state: 'detached' });

    // The chain check: busy, intact, broken, a failure that keeps the last result.
    await page.click('button:text-is("Verify Chain")');
    await page.waitForSelector('button:text-is("Checking…")[disabled]');
    await page.evaluate(() => window.__desk.held.pop()());
    await page.waitForSelector('.owner-verify .callout');
    assert.equal(await page.textContent('.owner-verify .callout'), 'Chain intact. 1 entry checked.');
    await page.evaluate(() => (window.__desk.routes['/v1/audit/verify'] = { value: { is_valid: false, checked: 9, first_invalid_id: null } }));
    await page.click('button:text-is("Verify Chain")');
    await page.waitForSelector('.owner-verify .error-text');
    assert.equal(await page.textContent('.owner-verify .error-text'), "The chain breaks at entry 0. Report this to your server's operator.");
    await page.evaluate(() => (window.__desk.routes['/v1/audit/verify'] = { error: 'Your session ended. Sign in again.' }));
    await page.click('button:text-is("Verify Chain")');
    await page.waitForSelector('.owner-verify [role=alert]');
    assert.equal(await page.textContent('.owner-verify [role=alert]'), 'Your session ended. Sign in again.');
    assert.equal(await page.locator('.owner-verify .error-text:not([role])').count(), 1);

    // Leaving the tab starts it afresh.
    await page.click('.owner-nav button:text-is("Team")');
    await page.click('.owner-nav button:text-is("Audit Log")');
    await page.waitForSelector('.owner-pager');
    assert.equal((await reads(page, '/v1/audit')).at(-1), '/v1/audit?page=1&page_size=50');
    assert.equal(await page.locator('.owner-verify p').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();

    // No entries: one page, both buttons off; a failed team read leaves the first option.
    const empty = await openOwner();
    await empty.page.waitForSelector('.owner-table');
    await empty.page.evaluate(() => (window.__desk.routes['/v1/team'] = { error: 'The server sent an unexpected response.' }));
    await empty.page.click('text=Audit Log');
    await empty.page.waitForSelector('text=No entries in this range.');
    assert.equal(await empty.page.textContent('.owner-pager .plan-meta'), 'Page 1 of 1');
    assert.equal(await empty.page.locator('.owner-pager button:disabled').count(), 2);
    assert.deepEqual(await texts(empty.page, '.owner-filters select >> nth=0 >> option'), ['All engineers']);
    await empty.context.close();
  });
}
