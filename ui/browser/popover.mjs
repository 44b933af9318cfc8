// Browser tests of the tray popover's screens, run by run.mjs with its browser and page
// server. Commands can be held and released one by one to see the states in between.
import assert from 'node:assert/strict';
import { join } from 'node:path';

const TZ = 'America/New_York';
// Monday, Dec 21 2026, 10:00 in New York.
const NOW = Date.UTC(2026, 11, 21, 15, 0);
const MINUTE_NOW = 10 * 60;

const NBSP = '\u00a0';
function clock(ms) {
  return new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', hour12: true, timeZone: TZ })
    .format(ms)
    .replace(/\s+(?=[AP]M$)/u, NBSP);
}

// Wraps the scripted core: `window.__over` answers a command instead of the script,
// `{hold: true}` keeps the call open until `__release` settles it.
const overrides = () => {
  const qv = window.webkit.messageHandlers.qv;
  const scripted = qv.postMessage.bind(qv);
  window.__over = {};
  window.__held = [];
  qv.postMessage = (message) => {
    const o = message.kind === 'invoke' ? window.__over[message.cmd] : undefined;
    if (!o) return scripted(message);
    window.__bridgeCalls.push({ cmd: message.cmd, args: message.args });
    if (o.hold) return new Promise((resolve) => window.__held.push({ cmd: message.cmd, resolve }));
    return new Promise((r) => setTimeout(() => r('error' in o ? { ok: false, error: o.error } : { ok: true, value: o.value }), 0));
  };
  window.__release = (cmd, answer, last = false) => {
    const i = last ? window.__held.findLastIndex((h) => h.cmd === cmd) : window.__held.findIndex((h) => h.cmd === cmd);
    if (i < 0) return false;
    const [h] = window.__held.splice(i, 1);
    h.resolve('error' in answer ? { ok: false, error: answer.error } : { ok: true, value: answer.value });
    return true;
  };
};

const preview = {
  serverHost: 'time.northwind.example',
  organizationName: 'Northwind',
  memberName: 'Ada Park',
  fingerprint: '0a1b 2c3d 4e5f 6a7b 8c9d 0e1f 2a3b 4c5d',
  fingerprintHex: '0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d',
};
const LINK = 'kestravon://join?code=Zk3-server=time.northwind.example';

function block(over = {}) {
  return {
    id: '11111111-1111-4111-8111-111111111111', name: 'Deep work', kind: 'work', start: MINUTE_NOW - 60,
    end: MINUTE_NOW + 60, placement: 'flexible', pomodoro: null, part: null, shortened: false, ...over,
  };
}
function plan(over = {}) {
  return { blocks: [], routineId: null, edited: false, openBreak: null, minimum: null, noticeAccepted: true,
    breakSecondsToday: 0, loggedSeconds: {}, ...over };
}

export function popoverTests({ test, browser, origin, fakeBridge, status, baseAnswers, artifacts }) {
  async function open({ answers = {}, over = {}, scheme = 'light', height = 480 } = {}) {
    const context = await browser.newContext({
      colorScheme: scheme,
      viewport: { width: 340, height },
      timezoneId: TZ,
      locale: 'de-DE',
    });
    const page = await context.newPage();
    await page.clock.setFixedTime(NOW);
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const script = { answers: baseAnswers({ take_pending_link: { value: null }, launch_at_login: { value: false }, ...answers }) };
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify(script)})`);
    await page.addInitScript(`(${overrides})(); Object.assign(window.__over, ${JSON.stringify(over)});`);
    await page.goto(`${origin}/index.html`);
    return { page, context, errors };
  }
  const callsOf = (page, cmd) => page.evaluate((c) => window.__bridgeCalls.filter((x) => x.cmd === c), cmd);
  const waitCalls = (page, cmd, n = 1) =>
    page.waitForFunction(([c, k]) => window.__bridgeCalls.filter((x) => x.cmd === c).length >= k, [cmd, n]);
  const answer = (page, cmd, value) => page.evaluate(([c, v]) => (window.__over[c] = v), [cmd, value]);
  const release = async (page, cmd, value, last = false) => {
    await page.waitForFunction((c) => window.__held.some((h) => h.cmd === c), cmd);
    await page.evaluate(([c, v, l]) => window.__release(c, v, l), [cmd, value, last]);
  };
  const emit = (page, event, payload = null) => page.evaluate(([e, p]) => window.__qv_dispatch__(e, p), [event, payload]);
  const text = (page, selector) => page.locator(selector).first().textContent();
  const rows = (page) =>
    page.$$eval('.group > .row, .group > details > summary', (els) =>
      els.map((r) => [r.querySelector('.row-label')?.textContent, r.querySelector('.row-value')?.className.replace('row-value', '').trim() ?? '', r.querySelector('.row-value')?.textContent]),
    );
  const notEnrolled = { agent_status: { value: status({ enrolled: false, organizationName: null, memberName: null, serverHost: null }) } };

  test('popover link form: nothing before the owner read, the trimmed link, Checking…, a refusal under the field', async () => {
    const { page, context, errors } = await open({ answers: notEnrolled, over: { desk_account: { hold: true }, preview_enrollment: { hold: true } } });
    await waitCalls(page, 'desk_account');
    await page.waitForTimeout(50);
    assert.equal(await page.evaluate(() => document.querySelector('.window-content').childElementCount), 0);
    await release(page, 'desk_account', { value: null });
    const field = page.getByLabel('Invitation link');
    await field.waitFor();
    assert.equal(await text(page, '.link-form .sheet-title'), 'Connect this computer');
    assert.equal(await text(page, '.link-form .callout'), 'Open the invitation link you received, or paste it here.');
    const attrs = await field.evaluate((el) => ['type', 'inputmode', 'autocomplete', 'spellcheck', 'placeholder'].map((a) => el.getAttribute(a)));
    assert.deepEqual(attrs, ['url', 'url', 'off', 'false', 'https://…/join/…']);
    const submit = page.getByRole('button', { name: 'Continue' });
    assert.ok(await submit.isDisabled());
    await field.fill('   ');
    assert.ok(await submit.isDisabled());
    await field.fill('  https://time.northwind.example/join/abc  ');
    await field.press('Enter');
    await page.getByRole('button', { name: 'Checking…' }).waitFor();
    assert.ok(await page.getByRole('button', { name: 'Checking…' }).isDisabled());
    assert.deepEqual((await callsOf(page, 'preview_enrollment')).map((c) => c.args), [{ link: 'https://time.northwind.example/join/abc' }]);
    await release(page, 'preview_enrollment', { error: 'The invitation must use a secure https server address.' });
    await page.locator('.link-form [role=alert]').waitFor();
    assert.equal(await text(page, '.link-form [role=alert]'), 'The invitation must use a secure https server address.');
    assert.equal(await page.getByRole('button', { name: 'Sign in to manage your team' }).count(), 1);
    // The page checks nothing itself: a link the browser would not call a URL still goes to the core.
    await field.fill('time.northwind.example/join/abc');
    await field.press('Enter');
    await waitCalls(page, 'preview_enrollment', 2);
    assert.deepEqual((await callsOf(page, 'preview_enrollment')).at(-1).args, { link: 'time.northwind.example/join/abc' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('popover review: texts, Cancel focused, the digits as previewed, a failed connection back on the form', async () => {
    const { page, context } = await open({
      answers: { ...notEnrolled, desk_account: { value: null }, take_pending_link: { value: LINK }, preview_enrollment: { value: preview } },
      over: { confirm_enrollment: { hold: true } },
    });
    const sheet = page.getByRole('dialog', { name: 'Connect to Northwind?' });
    await sheet.waitFor();
    assert.equal(await sheet.getAttribute('aria-modal'), 'true');
    const described = await sheet.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby')).textContent);
    assert.equal(described, 'This computer will send your time and encrypted screenshots to time.northwind.example as Ada Park.');
    assert.equal(await text(page, '.review strong'), 'time.northwind.example');
    assert.deepEqual(await page.locator('.fingerprint-line').allTextContents(), ['0a1b 2c3d 4e5f 6a7b', '8c9d 0e1f 2a3b 4c5d']);
    assert.equal(await text(page, '.key-box .field-label'), 'Organization key');
    assert.equal(await text(page, '.key-box .callout'), 'Ask the owner to read the key in Settings. Connect only if it matches.');
    assert.equal(await text(page, '.review h3'), 'While the timer runs, Quenlor Varez records');
    assert.equal((await page.locator('.review .notice-list li').allTextContents()).length, 4);
    assert.equal(await text(page, '.review .notice-list li'), 'When you start and stop, and the note you add.');
    assert.equal(await text(page, '.review .notice-footer'), 'Nothing is recorded while the timer is paused.');
    assert.ok((await text(page, '.review .sheet-indent .callout')).startsWith('Team leads. Your organization can make'));
    assert.equal(await page.locator('[role=note]').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByRole('button', { name: 'Connecting…' }).waitFor();
    assert.ok(await page.getByRole('button', { name: 'Cancel' }).isDisabled());
    assert.deepEqual((await callsOf(page, 'confirm_enrollment')).map((c) => c.args), [{ link: LINK, fingerprintHex: preview.fingerprintHex }]);
    await release(page, 'confirm_enrollment', { error: 'The server could not be reached. Your time and screenshots stay saved on this computer.' });
    await page.locator('.link-form [role=alert]').waitFor();
    assert.equal(await text(page, '.link-form [role=alert]'), 'The server could not be reached. Your time and screenshots stay saved on this computer.');
    assert.equal(await page.getByLabel('Invitation link').inputValue(), '');
    // Cancel on a new review returns to the form without an error.
    await page.getByLabel('Invitation link').fill(LINK);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByLabel('Invitation link').waitFor();
    assert.equal(await page.locator('.link-form [role=alert]').count(), 0);
    await context.close();
  });

  test('popover review on an enrolled computer: the link event is taken from the slot, the replacing note, Connect refreshes', async () => {
    const { page, context } = await open({ answers: { preview_enrollment: { value: preview }, confirm_enrollment: { value: null } } });
    await page.locator('.header .headline').waitFor();
    // The waiting link is taken once the event subscription is answered.
    await waitCalls(page, 'take_pending_link');
    await emit(page, 'enrollment-link', LINK);
    await page.getByRole('dialog').waitFor();
    assert.equal((await callsOf(page, 'take_pending_link')).length, 2);
    assert.equal(
      await text(page, '[role=note]'),
      'This replaces your connection to Northwind on time.example.org. Time already on this computer for it is removed.',
    );
    const reads = (await callsOf(page, 'agent_status')).length;
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.locator('.header .headline').waitFor();
    await waitCalls(page, 'agent_status', reads + 1);
    assert.equal(await page.getByRole('dialog').count(), 0);
    await context.close();
  });

  test('popover: the late preview of an older link never replaces the review of a newer one', async () => {
    const { page, context } = await open({ over: { preview_enrollment: { hold: true } } });
    await waitCalls(page, 'take_pending_link');
    await emit(page, 'enrollment-link', 'kestravon://join?code=old');
    await emit(page, 'enrollment-link', 'kestravon://join?code=new');
    await page.waitForFunction(() => window.__held.length === 2);
    await release(page, 'preview_enrollment', { value: { ...preview, organizationName: 'Newer' } }, true);
    await page.getByRole('dialog', { name: 'Connect to Newer?' }).waitFor();
    await release(page, 'preview_enrollment', { value: { ...preview, organizationName: 'Older' } });
    await page.waitForTimeout(100);
    assert.equal(await page.getByRole('dialog', { name: 'Connect to Newer?' }).count(), 1);
    await context.close();
  });

  test('popover: a link that arrives under a blocking problem waits until the problem is gone', async () => {
    const { page, context } = await open({
      answers: { agent_status: { value: status({ stateProblem: 'credential_missing' }) }, take_pending_link: { value: LINK }, preview_enrollment: { value: preview } },
    });
    await page.getByRole('heading', { name: 'The sign-in for this computer is missing' }).waitFor();
    await waitCalls(page, 'preview_enrollment');
    await page.waitForTimeout(100);
    assert.equal(await page.getByRole('dialog').count(), 0);
    await answer(page, 'agent_status', { value: status() });
    await emit(page, 'status-changed');
    await page.getByRole('dialog', { name: 'Connect to Northwind?' }).waitFor();
    await context.close();
  });

  test('popover local-state problems: each blocking code, its text and its way out', async () => {
    const table = [
      ['database_unreadable', 'Quenlor Varez cannot read its data', 'The file that holds your time and encrypted screenshots on this computer is damaged. The timer is off and nothing was deleted.'],
      ['database_unavailable', 'Quenlor Varez cannot open its data', 'Check that the disk has free space and that you can write to your user folder. The timer is off and nothing was deleted.'],
      ['enrollment_invalid', 'The saved connection is damaged', 'Quenlor Varez cannot tell which organization this computer belongs to. The timer is off and nothing was deleted.'],
      ['server_not_allowed', 'The saved server is not secure', 'This computer was connected to a server without https, which this version does not accept. The timer is off and nothing was deleted.'],
      ['queue_without_organization', 'Saved work has no organization', 'This computer has time or screenshots, but the connection they belong to is gone. Quenlor Varez will not send them anywhere. The timer is off and nothing was deleted.'],
      ['credential_missing', 'The sign-in for this computer is missing', 'The system keychain no longer has it, so Quenlor Varez cannot upload. The timer is off and nothing was deleted.'],
    ];
    for (const [code, title, body] of table) {
      const { page, context } = await open({ answers: { agent_status: { value: status({ stateProblem: code }) } } });
      const screen = page.getByRole('region', { name: title });
      await screen.waitFor();
      assert.equal(await screen.getByRole('alert').textContent(), body, code);
      const buttons = await screen.getByRole('button').allTextContents();
      assert.deepEqual(buttons, code === 'database_unavailable' ? ['Quit Quenlor Varez', 'Try Again'] : ['Quit Quenlor Varez', 'Reconnect…'], code);
      await context.close();
    }
  });

  test('popover set-aside and retry: busy labels, failures stay shown, the status is read again', async () => {
    let { page, context } = await open({
      answers: { agent_status: { value: status({ stateProblem: 'enrollment_invalid' }) } },
      over: { set_aside_local_state: { hold: true } },
    });
    await page.getByRole('button', { name: 'Reconnect…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Reconnect this computer?' });
    await dialog.waitFor();
    assert.deepEqual(await dialog.locator('p').allTextContents(), [
      'You need a new invitation link. Quenlor Varez moves the old data aside on this computer and starts with no connection.',
      'Time and screenshots that were not uploaded stay in that copy and will not be uploaded. If an older copy exists, this one replaces it.',
    ]);
    const described = await dialog.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby')).textContent);
    assert.ok(described.startsWith('Time and screenshots'));
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
    const reads = (await callsOf(page, 'agent_status')).length;
    await dialog.getByRole('button', { name: 'Reconnect', exact: true }).click();
    await page.getByRole('button', { name: 'Reconnecting…' }).waitFor();
    assert.ok(await dialog.getByRole('button', { name: 'Cancel' }).isDisabled());
    const sentence = 'Quenlor Varez could not move its old data. Check that the disk has free space and try again.';
    await release(page, 'set_aside_local_state', { error: sentence });
    await dialog.getByRole('alert').waitFor();
    assert.equal(await dialog.getByRole('alert').textContent(), sentence);
    await waitCalls(page, 'agent_status', reads + 1);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Reconnect…' }).waitFor();
    await context.close();

    ({ page, context } = await open({
      answers: { agent_status: { value: status({ stateProblem: 'database_unavailable' }) } },
      over: { retry_local_state: { hold: true } },
    }));
    await page.getByRole('button', { name: 'Try Again' }).click();
    await page.getByRole('button', { name: 'Trying…' }).waitFor();
    const before = (await callsOf(page, 'agent_status')).length;
    await release(page, 'retry_local_state', { error: 'local database error: disk I/O error' });
    await page.locator('.retry [role=alert]').waitFor();
    assert.equal(await text(page, '.retry [role=alert]'), 'local database error: disk I/O error');
    await waitCalls(page, 'agent_status', before + 1);
    await context.close();
  });

  test('popover: keychain and client problems stay on the main panel as uploads paused', async () => {
    for (const [code, body] of [
      ['keychain_unavailable', 'Quenlor Varez cannot read its sign-in from the system keychain. Unlock the keychain or allow access, then try again. Your time is still tracked.'],
      ['client_unavailable', 'Quenlor Varez could not prepare a secure connection. Your time is still tracked.'],
    ]) {
      const { page, context } = await open({ answers: { agent_status: { value: status({ stateProblem: code }) } } });
      const notice = page.getByRole('region', { name: 'Uploads are paused' });
      await notice.waitFor();
      assert.equal(await notice.locator('p').first().textContent(), body);
      assert.equal(await notice.getByRole('button', { name: 'Try Again' }).count(), 1);
      assert.equal(await page.locator('.today').count(), 1, 'main panel');
      assert.deepEqual((await rows(page)).find((r) => r[0] === 'Sync'), ['Sync', 'warning', 'Paused']);
      await context.close();
    }
  });

  test('popover main panel: header, notices and rows with their words and actions', async () => {
    const at = NOW - 20 * 60_000;
    const { page, context, errors } = await open({
      answers: {
        agent_status: {
          value: status({
            autoStop: { reason: 'idle', atMs: at, idleMinutes: 12 }, nameNotice: true, rename: 'old_copy',
            captureState: 'no_permission', update: 'waits_for_pause', connection: 'offline',
            pending: { entries: 2, screenshots: 1 }, lastCaptureAtMs: at,
            rejected: [
              { startedAtMs: at, endedAtMs: at + 59_000, reason: 'overlap', note: 'Standup' },
              { startedAtMs: at, endedAtMs: at + 3_600_000, reason: 'other_device', note: null },
            ],
          }),
        },
        launch_at_login: { value: true }, set_launch_at_login: { value: null }, dismiss_name_notice: { value: null },
        open_today: { value: null }, quit_app: { value: null },
        move_old_copy_to_trash: { error: 'This is only available on macOS.' },
        open_screen_recording_settings: { error: 'Privacy Settings can only be opened on macOS.' },
        dismiss_auto_stop: { error: 'internal state lock is poisoned' },
      },
    });
    await page.locator('.header .headline').waitFor();
    assert.equal(await text(page, '.header .headline'), 'Northwind');
    assert.equal(await text(page, '.header .meta'), 'Ada · time.example.org');
    const auto = page.getByRole('status');
    assert.equal(await auto.locator('.auto-stop-title').textContent(), `Timer paused at ${clock(at)}`);
    assert.equal(await auto.locator('p').first().textContent(), `No activity for 12 minutes. Time after ${clock(at)} is not counted.`);
    assert.match(await auto.getAttribute('class'), /\bauto-stop-popover\b/);
    await auto.getByRole('button', { name: 'Dismiss' }).click();
    await auto.getByRole('alert').waitFor();
    assert.equal(await auto.getByRole('alert').textContent(), 'Something went wrong. Try again.');

    const name = page.getByRole('region', { name: 'Kestravon is now Quenlor Varez' });
    assert.equal(await name.locator('p').first().textContent(),
      'Same app, new name and icon. Your time, your connection to Northwind and your permissions did not change. There is nothing to do.');
    const reads = (await callsOf(page, 'agent_status')).length;
    await name.getByRole('button', { name: 'Got It' }).click();
    await waitCalls(page, 'dismiss_name_notice');
    await waitCalls(page, 'agent_status', reads + 1);

    const old = page.getByRole('region', { name: 'The old Kestravon is still installed' });
    await old.getByRole('button', { name: 'Move to Trash' }).click();
    await old.getByRole('alert').waitFor();
    assert.equal(await old.getByRole('alert').textContent(), 'This is only available on macOS.');
    const capture = page.getByRole('region', { name: 'Screen recording is off' });
    await capture.getByRole('button', { name: 'Open Privacy Settings' }).click();
    await capture.getByRole('alert').waitFor();
    assert.equal(await capture.getByRole('alert').textContent(), 'Privacy Settings can only be opened on macOS.');

    assert.deepEqual(await rows(page), [
      ['Screenshots', 'warning', 'Needs permission'],
      ['Last screenshot', '', `${clock(at)}, encrypted`],
      ['App usage', '', 'Not available on this system'],
      ['Sync', 'warning', 'Offline · 3 waiting to upload'],
      ['Update ready', '', 'After you pause'],
      ['2 entries were rejected', 'warning', 'Details'],
      ['Open at Login', '', undefined],
    ]);
    await page.locator('.rejected summary').click();
    assert.deepEqual(await page.locator('.rejected-list li').evaluateAll((lis) => lis.map((li) => [...li.querySelectorAll('p')].map((p) => p.textContent))), [
      [`${clock(at)} · 0 min · Standup`, 'It overlaps time already recorded for you, maybe from another computer.'],
      [`${clock(at)} to ${clock(at + 3_600_000)}`, 'Another computer already sent this entry.'],
    ]);
    assert.equal(await text(page, '.rejected-footer'), 'Rejected time does not count. The organization owner can see these entries.');

    const login = page.getByRole('switch', { name: 'Open at Login' });
    await page.waitForFunction(() => document.querySelector('.switch')?.getAttribute('aria-checked') === 'true');
    await login.click();
    await page.waitForFunction(() => document.querySelector('.switch')?.getAttribute('aria-checked') === 'false');
    assert.deepEqual((await callsOf(page, 'set_launch_at_login')).map((c) => c.args), [{ enabled: false }]);

    await page.getByRole('button', { name: 'Open Today' }).click();
    await waitCalls(page, 'open_today');
    assert.deepEqual((await callsOf(page, 'open_today')).map((c) => c.args), [{ choice: null }]);
    assert.equal(await text(page, '.footer .version'), `Version ${status().version}`);
    await page.getByRole('button', { name: 'Quit Quenlor Varez' }).click();
    await waitCalls(page, 'quit_app');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('popover devices and captures: one notice at most, revoked first', async () => {
    const table = [
      [{ captureState: 'wayland_unsupported' }, 'Screenshots are not available', 'This Linux session uses Wayland, which does not allow background screenshots. Your time is still tracked. To enable screenshots, sign in with an Xorg session.', 'notice warning'],
      [{ captureState: 'key_changed' }, 'The organization key changed', 'Quenlor Varez stopped taking screenshots because the server sent a different key than the one you approved. Tell the organization owner.', 'notice danger'],
      [{ update: 'reinstall' }, 'Update available', 'Quenlor Varez cannot replace itself where it is installed. Download the latest version from your invitation page and install it.', 'notice warning'],
      [{ rename: 'old_copy_stuck' }, 'Kestravon could not be moved', 'macOS did not allow it. Drag Kestravon from Applications to the Trash. Your time is not in it.', 'notice warning'],
    ];
    for (const [over, title, body, cls] of table) {
      const { page, context } = await open({ answers: { agent_status: { value: status(over) } } });
      const notice = page.getByRole('region', { name: title });
      await notice.waitFor();
      assert.equal(await notice.locator('p').first().textContent(), body);
      assert.equal(await notice.getAttribute('class'), cls);
      await context.close();
    }
    // needs_password shows only while paused.
    for (const running of [true, false]) {
      const { page, context } = await open({ answers: { agent_status: { value: status({ rename: 'needs_password', running, startedAtMs: running ? NOW : null }) } } });
      await page.locator('.header .headline').waitFor();
      assert.equal(await page.getByRole('region', { name: 'One step to finish the new name' }).count(), running ? 0 : 1);
      await context.close();
    }
  });

  test('popover revoked: the core numbers unchanged, danger notice, timer off, link form below', async () => {
    const { page, context } = await open({
      answers: { agent_status: { value: status({ deviceRevoked: true, running: true, startedAtMs: NOW - 3_600_000, todaySeconds: 7260 }) }, agent_totals: { value: { period: 'week', seconds: 36_000, source: 'offline', asOfMs: NOW } } },
    });
    const notice = page.getByRole('region', { name: 'This device was removed' });
    await notice.waitFor();
    assert.equal(await notice.getAttribute('class'), 'notice danger');
    assert.equal(await notice.locator('p').textContent(), 'The organization owner revoked this device. Ask for a new invitation link to enroll again.');
    assert.ok(await page.getByRole('button', { name: 'Pause Timer' }).isDisabled());
    assert.equal(await page.getByRole('button', { name: 'Meal Break' }).count(), 0);
    assert.equal(await text(page, '.today .large-title'), '10h');
    assert.match(await text(page, '.today .total-title'), /^Today 2h 01m · since /);
    assert.equal(await page.locator('.footer + .link-form').count(), 1);
    await context.close();
  });

  test('popover totals card: source notes, the month, the period switch, today only without totals', async () => {
    const asOf = NOW - 5 * 60_000;
    const table = [
      [{ source: 'this_computer', asOfMs: null }, 'This computer only · no server total yet', 1],
      [{ source: 'all_computers', asOfMs: null }, 'This computer only · no server total yet', 1],
      [{ source: 'uploading', asOfMs: asOf }, 'Uploading · the total updates when done', 1],
      [{ source: 'offline', asOfMs: asOf }, `Offline · shows ${clock(asOf)}, plus this computer since then`, 1],
      [{ source: 'server_unavailable', asOfMs: asOf }, `Server unavailable · shows ${clock(asOf)}, plus this computer since then`, 1],
      [{ source: 'all_computers', asOfMs: asOf }, `All your computers · updated ${clock(asOf)}`, 0],
    ];
    for (const [over, note, icons] of table) {
      const { page, context } = await open({ answers: { agent_totals: { value: { period: 'week', seconds: 72_000, ...over } } } });
      await page.locator('.today .total-note').waitFor();
      assert.equal(await text(page, '.today .total-note'), note);
      assert.equal(await page.locator('.today .total-note svg').count(), icons, note);
      await context.close();
    }
    let { page, context } = await open({
      answers: { agent_totals: { value: { period: 'month', seconds: 72_000, source: 'all_computers', asOfMs: asOf } }, set_totals_period: { value: null } },
    });
    await page.locator('.today .total-head').waitFor();
    assert.equal(await text(page, '.today .total-head .field-label'), 'December');
    assert.equal(await text(page, '.today .large-title'), '20h');
    assert.equal(await text(page, '.today .total-title'), 'Today 3h 25m · since Tue, Dec 1');
    assert.equal(await text(page, '.today .meta'), 'Paused');
    const group = page.getByRole('radiogroup', { name: 'Total for' });
    assert.ok(await group.getByRole('radio', { name: 'Month' }).isChecked());
    await group.getByText('Week').click();
    await waitCalls(page, 'set_totals_period');
    assert.deepEqual((await callsOf(page, 'set_totals_period')).map((c) => c.args), [{ period: 'week' }]);
    await context.close();

    ({ page, context } = await open({ answers: { agent_totals: { error: 'offline' } } }));
    await page.locator('.today .total-note').waitFor();
    assert.deepEqual(await page.locator('.today > *').allTextContents(), ['Today', '3h 25m', 'Paused', 'Total not available right now']);
    await context.close();
  });

  test('popover plan strip: current and next block, minimums, and Back to Work during a break', async () => {
    const minimum = { mode: 'day', minutes: 420, workDays: 31 };
    const blocks = [block(), block({ id: '2', name: 'Lunch', kind: 'meal', start: MINUTE_NOW + 60, end: MINUTE_NOW + 120 })];
    let { page, context } = await open({ answers: { today_plan: { value: plan({ blocks, minimum }) }, open_today: { value: null } } });
    const strip = page.getByRole('region', { name: 'Today' }).and(page.locator('.plan-strip'));
    await strip.locator('.plan-strip-line').first().waitFor();
    assert.deepEqual(await strip.locator('.plan-strip-line').allTextContents(), [
      'Deep work · until 11:00\u00a0AM',
      'Today 3h 25m of 7h · Week 20h of 35h',
    ]);
    assert.equal(await text(page, '.plan-next .row-value'), 'Lunch at 11:00\u00a0AM');
    await strip.getByRole('button', { name: 'Meal Break' }).click();
    await strip.getByRole('button', { name: 'Personal Time' }).click();
    await waitCalls(page, 'open_today', 2);
    assert.deepEqual((await callsOf(page, 'open_today')).map((c) => c.args), [{ choice: 'meal' }, { choice: 'personal' }]);
    await context.close();

    const openBreak = { kind: 'meal', startedAtMs: NOW - 10 * 60_000, endsAtMs: NOW + 20 * 60_000 };
    ({ page, context } = await open({
      answers: {
        today_plan: { value: plan({ blocks, openBreak, minimum: { mode: 'week', minutes: 2400, workDays: 31 } }) },
        back_to_work: { error: 'Quenlor Varez is installing an update. Try again in a moment.' },
      },
    }));
    await page.getByRole('button', { name: 'Back to Work' }).waitFor();
    assert.equal(await page.getByRole('timer', { name: 'Break left' }).textContent(), '20m');
    assert.equal(await text(page, '.plan-strip .headline'), `Meal break · back at ${clock(openBreak.endsAtMs)}`);
    assert.deepEqual(await page.locator('.plan-strip-line').allTextContents(), ['Timer paused · then Deep work']);
    assert.equal(await page.getByRole('button', { name: 'Start Timer' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Meal Break' }).count(), 0);
    await page.getByRole('button', { name: 'Back to Work' }).click();
    await page.locator('.plan-strip [role=alert]').waitFor();
    assert.equal(await text(page, '.plan-strip [role=alert]'), 'Quenlor Varez is installing an update. Try again in a moment.');
    await context.close();
  });

  test('popover timer and note: one draft in flight, the latest text when it returns, start after the draft', async () => {
    const { page, context } = await open({ over: { set_note_draft: { hold: true }, start_timer: { value: null } } });
    const note = page.getByLabel('Note');
    await note.waitFor();
    assert.equal(await note.getAttribute('placeholder'), 'What are you working on?');
    assert.equal(await note.getAttribute('maxlength'), '500');
    await note.pressSequentially('Fix', { delay: 10 });
    await waitCalls(page, 'set_note_draft');
    await page.getByRole('button', { name: 'Start Timer' }).click();
    await page.waitForTimeout(50);
    assert.deepEqual((await callsOf(page, 'set_note_draft')).map((c) => c.args.note), ['F']);
    assert.equal((await callsOf(page, 'start_timer')).length, 0, 'the start waits for the draft');
    await release(page, 'set_note_draft', { value: null });
    await release(page, 'set_note_draft', { value: null });
    await waitCalls(page, 'start_timer');
    assert.deepEqual((await callsOf(page, 'set_note_draft')).map((c) => c.args.note), ['F', 'Fix']);
    await answer(page, 'start_timer', { error: 'Enroll this computer before starting the timer.' });
    await page.getByRole('button', { name: 'Start Timer' }).click();
    await page.locator('.window-content > [role=alert]').waitFor();
    assert.equal(await text(page, '.window-content > [role=alert]'), 'Enroll this computer before starting the timer.');
    await context.close();

    const running = await open({ answers: { agent_status: { value: status({ running: true, startedAtMs: NOW - 90 * 60_000, note: null }) }, pause_timer: { value: null } } });
    await running.page.getByRole('button', { name: 'Pause Timer' }).waitFor();
    assert.equal(await text(running.page, '.note-text.empty'), 'No note');
    assert.equal(await text(running.page, '.today .meta'), `Running since ${clock(NOW - 90 * 60_000)}`);
    await running.page.getByRole('button', { name: 'Pause Timer' }).click();
    await waitCalls(running.page, 'pause_timer');
    await running.context.close();
  });

  test('popover owner entry: the sign-in rules, trimmed fields, a failure keeps them, success opens the team card', async () => {
    const account = { memberId: 'm1', displayName: 'Mara Lind', role: 'admin', server: 'https://time.northwind.example' };
    const { page, context } = await open({
      answers: { ...notEnrolled, desk_account: { value: null }, open_owner_window: { error: 'Quenlor Varez could not open its window.' } },
      over: { desk_sign_in: { hold: true } },
    });
    await page.getByRole('button', { name: 'Sign in to manage your team' }).click();
    const form = page.locator('form.sign-in');
    await form.waitFor();
    assert.equal(await page.getByLabel('Invitation link').count(), 0, 'the form alone');
    assert.equal(await text(page, '.owner-engineer'), "Are you an engineer?Engineers don't sign in. Open the invite link your owner sent you to connect this computer.");
    const signIn = form.getByRole('button', { name: 'Sign In' });
    await page.getByLabel('Server').fill('   ');
    await page.getByLabel('Email').fill('mara@northwind.example');
    await page.getByLabel('Password').fill('  ');
    assert.ok(await signIn.isDisabled(), 'blank server');
    await page.getByLabel('Server').fill(' https://time.northwind.example ');
    assert.ok(await signIn.isEnabled(), 'a password of spaces counts');
    await page.getByLabel('Password').press('Enter');
    await form.getByRole('button', { name: 'Signing in…' }).waitFor();
    assert.deepEqual((await callsOf(page, 'desk_sign_in')).map((c) => c.args), [
      { server: 'https://time.northwind.example', email: 'mara@northwind.example', password: '  ' },
    ]);
    await release(page, 'desk_sign_in', { error: 'Enter the address of your Quenlor Varez server, starting with https://.' });
    await form.getByRole('alert').waitFor();
    assert.equal(await form.getByRole('alert').textContent(), 'Enter the address of your Quenlor Varez server, starting with https://.');
    assert.deepEqual(
      [await page.getByLabel('Server').inputValue(), await page.getByLabel('Email').inputValue(), await page.getByLabel('Password').inputValue()],
      [' https://time.northwind.example ', 'mara@northwind.example', '  '],
    );
    // The core judges the address and the email: the browser's own checks never hold the form back.
    await page.getByLabel('Server').fill('time.northwind.example');
    await page.getByLabel('Email').fill('mara');
    await signIn.click();
    await release(page, 'desk_sign_in', { error: 'Enter the address of your Quenlor Varez server, starting with https://.' });
    assert.deepEqual((await callsOf(page, 'desk_sign_in')).at(-1).args, { server: 'time.northwind.example', email: 'mara', password: '  ' });
    await signIn.click();
    await release(page, 'desk_sign_in', { value: account });
    await page.getByRole('button', { name: 'Open Team' }).waitFor();
    assert.equal(await text(page, '.owner-card .headline'), 'Mara Lind · Admin');
    // Every layout change reports the content's new height.
    await page.waitForFunction(() => {
      const fits = window.__bridgeCalls.filter((c) => c.cmd === 'fit_window_height');
      const h = Math.ceil(document.querySelector('.window-content').getBoundingClientRect().height);
      return fits.length >= 3 && fits.at(-1).args.height === h;
    });
    assert.equal(await page.getByLabel('Invitation link').count(), 0);
    await page.getByRole('button', { name: 'Open Team' }).click();
    await page.locator('.owner-card [role=alert]').waitFor();
    assert.equal(await text(page, '.owner-card [role=alert]'), 'Quenlor Varez could not open its window.');
    // A focus that finds no owner: back to the link form; an open form closes.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.getByLabel('Invitation link').waitFor();
    await page.getByRole('button', { name: 'Sign in to manage your team' }).click();
    await form.waitFor();
    await answer(page, 'desk_account', { error: 'Your session ended. Sign in again.' });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.getByLabel('Invitation link').waitFor();
    assert.equal(await text(page, '.window-content > [role=alert]'), 'Your session ended. Sign in again.');
    await context.close();
  });

  test('popover performance: a status-changed event to the new status painted, warm page', async () => {
    const { page, context } = await open();
    await waitCalls(page, 'take_pending_link');
    await page.locator('.today .total-title').waitFor();
    const samples = [];
    for (let i = 1; i <= 10; i++) {
      const seconds = 3600 * i + 60;
      await answer(page, 'agent_status', { value: status({ todaySeconds: seconds }) });
      const ms = await page.evaluate(
        (want) =>
          new Promise((resolve) => {
            const start = performance.now();
            const check = () => {
              if (document.querySelector('.today .total-title')?.textContent?.includes(want)) {
                requestAnimationFrame(() => resolve(performance.now() - start));
              } else requestAnimationFrame(check);
            };
            window.__qv_dispatch__('status-changed', null);
            check();
          }),
        `Today ${i}h 01m`,
      );
      samples.push(ms);
    }
    samples.sort((a, b) => a - b);
    console.log(`# status-changed -> new status painted (warm popover, fake core): median ${samples[5].toFixed(1)} ms, max ${samples[9].toFixed(1)} ms`);
    assert.ok(samples[5] < 150, `median ${samples[5]} ms`);
    await context.close();
  });

  test('popover main panel images, light and dark', async () => {
    const at = NOW - 95 * 60_000;
    const answers = {
      agent_status: { value: status({ running: true, startedAtMs: at, note: 'Release notes for 0.6.8', pending: { entries: 1, screenshots: 0 }, lastCaptureAtMs: NOW - 4 * 60_000 }) },
      agent_totals: { value: { period: 'week', seconds: 19 * 3600 + 40 * 60, source: 'all_computers', asOfMs: NOW - 2 * 60_000 } },
      today_plan: { value: plan({ blocks: [block(), block({ id: '2', name: 'Lunch', kind: 'meal', start: MINUTE_NOW + 60, end: MINUTE_NOW + 120 })], minimum: { mode: 'day', minutes: 420, workDays: 31 } }) },
      launch_at_login: { value: true },
    };
    for (const scheme of ['light', 'dark']) {
      const { page, context, errors } = await open({ answers, scheme, height: 1100 });
      await page.locator('.plan-next').waitFor();
      await page.waitForFunction(() => document.querySelector('.switch')?.getAttribute('aria-checked') === 'true');
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(150);
      const colours = await page.evaluate(() => [getComputedStyle(document.querySelector('.window')).backgroundColor, getComputedStyle(document.querySelector('.headline')).color]);
      assert.deepEqual(colours, scheme === 'light' ? ['rgb(242, 240, 234)', 'rgb(11, 11, 11)'] : ['rgb(11, 11, 11)', 'rgb(242, 240, 234)']);
      const [fit] = (await callsOf(page, 'fit_window_height')).slice(-1);
      const height = await page.evaluate(() => Math.ceil(document.querySelector('.window-content').getBoundingClientRect().height));
      assert.equal(fit.args.height, height, 'the last height sent is the content height');
      await page.locator('.window').screenshot({ path: join(artifacts, `popover-main-${scheme}.png`) });
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
}
