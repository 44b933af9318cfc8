// Browser tests of the Today window: a scripted core keeps the day plan, so saves, breaks
// and reloads behave as the real one does for the page.
import assert from 'node:assert/strict';
import { join } from 'node:path';

// Monday 21 December 2026, 2:10 PM in the page's zone.
const NOW = Date.parse('2026-12-21T14:10:00Z');
const ZONE = 'UTC';
const at = (h, m) => Date.parse(`2026-12-21T${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}:00Z`);

const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const blk = (n, name, start, end, over = {}) => ({
  id: id(n), name, kind: 'work', start, end, placement: 'flexible', pomodoro: null, part: null, shortened: false, ...over,
});

export const fullDay = () => [
  blk(1, 'Standup', 540, 555, { placement: 'fixed' }),
  blk(2, 'Deep work', 555, 720, { pomodoro: { work_minutes: 50, break_minutes: 10 } }),
  blk(3, 'Lunch', 720, 780, { kind: 'meal' }),
  blk(4, 'Build the importer', 780, 960, { pomodoro: { work_minutes: 25, break_minutes: 5 } }),
  blk(5, 'School run', 960, 1000, { kind: 'personal', placement: 'fixed' }),
  blk(6, 'Reviews', 1000, 1080, { part: 'second', shortened: true }),
];

const activity = () => [
  { atMs: at(14, 2), code: 'timer_started', idleMinutes: null },
  { atMs: at(13, 58), code: 'idle_paused', idleMinutes: 12 },
  { atMs: at(13, 0), code: 'break_over_resumed', idleMinutes: null },
  { atMs: at(12, 0), code: 'meal_break_started', idleMinutes: null },
  { atMs: at(10, 52), code: 'online', idleMinutes: null },
  { atMs: at(10, 40), code: 'offline', idleMinutes: null },
  { atMs: at(8, 58), code: 'app_opened', idleMinutes: null },
];

// Runs in the page after the fake bridge: answers the plan and break commands from state.
const core = (setup) => {
  const qv = window.webkit.messageHandlers.qv;
  const passOn = qv.postMessage.bind(qv);
  const state = {
    blocks: setup.blocks,
    routineId: null,
    edited: false,
    openBreak: setup.openBreak ?? null,
    minimum: setup.minimum ?? null,
    noticeAccepted: setup.noticeAccepted ?? true,
    loggedSeconds: setup.loggedSeconds ?? {},
    breakSecondsToday: setup.breakSecondsToday ?? 0,
    holdSaves: false,
    held: [],
    failSave: null,
    preview: setup.preview ?? null,
  };
  window.__core = state;
  const unwrapAnswer = (reply) => {
    const r = typeof reply === 'string' ? JSON.parse(reply) : reply;
    return r.ok ? r.value : Promise.reject(r.error);
  };
  const changed = () => setTimeout(() => window.__qv_dispatch__('status-changed', null), 0);
  // A status read fails while statusError is set; routines live here when the test gives some.
  state.statusError = null;
  state.routines = setup.routines;
  const handlers = {
    agent_status: (args) => (state.statusError ? Promise.reject(state.statusError) : passOn({ kind: 'invoke', cmd: 'agent_status', args }).then(unwrapAnswer)),
    ...(setup.routines && {
      routines: () => state.routines,
      save_routine: (args) => {
        state.routines = [...state.routines.filter((r) => r.id !== args.routine.id), args.routine];
        return null;
      },
      delete_routine: (args) => {
        state.routines = state.routines.filter((r) => r.id !== args.id);
        return null;
      },
    }),
    ...(setup.activityByDay && {
      activity_for_day: (args) =>
        new Promise((resolve) => setTimeout(() => resolve(setup.activityByDay[args.day] ?? []), setup.activityDelay?.[args.day] ?? 0)),
    }),
    today_plan: () => ({
      blocks: state.blocks, routineId: state.routineId, edited: state.edited, openBreak: state.openBreak,
      minimum: state.minimum, noticeAccepted: state.noticeAccepted, breakSecondsToday: state.breakSecondsToday,
      loggedSeconds: state.loggedSeconds,
    }),
    save_day_plan: (args) =>
      new Promise((resolve, reject) => {
        const store = () => {
          if (state.failSave) return reject(state.failSave);
          state.blocks = args.blocks;
          state.routineId = args.routineId;
          state.edited = args.routineId === null;
          changed();
          resolve(null);
        };
        if (state.holdSaves) state.held.push(store);
        else store();
      }),
    preview_break: (args) => (args.minutes < 1 ? Promise.reject('a break lasts from 1 minute to 24 hours') : state.preview),
    start_break: (args) => {
      state.openBreak = { kind: args.kind, startedAtMs: Date.now(), endsAtMs: Date.now() + args.minutes * 60_000 };
      changed();
      return null;
    },
    add_break_time: (args) => {
      if (state.openBreak) state.openBreak = { ...state.openBreak, endsAtMs: state.openBreak.endsAtMs + args.minutes * 60_000 };
      changed();
      return null;
    },
    accept_privacy_notice: () => {
      state.noticeAccepted = true;
      changed();
      return null;
    },
    back_to_work: () => {
      state.openBreak = null;
      changed();
      return null;
    },
  };
  qv.postMessage = (message) => {
    const handler = message.kind === 'invoke' ? handlers[message.cmd] : undefined;
    if (!handler || (message.cmd === 'agent_status' && !state.statusError)) return passOn(message);
    window.__bridgeCalls.push({ cmd: message.cmd, args: message.args });
    return Promise.resolve()
      .then(() => handler(message.args))
      .then(
        (value) => ({ ok: true, value: value ?? null }),
        (error) => ({ ok: false, error: String(error) }),
      );
  };
};

export function todayTests({ test, browser, origin, fakeBridge, status, baseAnswers, artifacts }) {
  const answers = (over = {}) =>
    baseAnswers({
      agent_status: { value: status({ todaySeconds: 4 * 3600 + 50 * 60 }) },
      routines: { value: [] },
      activity_for_day: { value: activity() },
      set_today_unsaved: { value: null },
      hide_today: { value: null },
      start_timer: { value: null },
      pause_timer: { value: null },
      set_note_draft: { value: null },
      work_through_break_block: { value: null },
      ...over,
    });

  async function open({ query = '', blocks = fullDay(), setup = {}, over = {}, scheme = 'light', width = 1100, height = 760 } = {}) {
    const context = await browser.newContext({ colorScheme: scheme, viewport: { width, height }, timezoneId: ZONE });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.clock.setFixedTime(NOW);
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ answers: answers(over) })})`);
    await page.addInitScript(`(${core})(${JSON.stringify({ blocks, ...setup })})`);
    await page.goto(`${origin}/index.html?view=today${query}`);
    await page.waitForSelector('.plan-grid');
    return { page, context, errors };
  }
  const calls = (page, cmd) => page.evaluate((c) => window.__bridgeCalls.filter((x) => x.cmd === c), cmd);
  const rows = (page) => page.$$eval('.plan-blocks > li .plan-block-name', (els) => els.map((e) => e.textContent));
  const dialog = (page) => page.locator('dialog[open]');

  test('Today: a full day, with its rows, Now panel, totals and activity, light and dark', async () => {
    for (const scheme of ['light', 'dark']) {
      const { page, context, errors } = await open({
        scheme,
        height: 1180,
        over: { agent_status: { value: status({ running: true, startedAtMs: at(14, 2), todaySeconds: 4 * 3600 + 50 * 60 }) } },
        setup: {
          minimum: { mode: 'day', minutes: 480, workDays: 31 },
          loggedSeconds: { [id(1)]: 900, [id(2)]: 2 * 3600 + 40 * 60, [id(4)]: 20 * 60 },
          breakSecondsToday: 3600,
        },
      });
      await page.waitForSelector('.activity-list');
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual(await rows(page), ['Standup', 'Deep work', 'Lunch', 'Build the importer', 'School run', 'Reviews']);
      const now = page.locator('.plan-block.plan-now');
      assert.equal(await now.locator('.plan-now').textContent(), 'Now');
      assert.equal(await now.locator('.plan-meta').textContent(), '1:00\u00a0PM to 4:00\u00a0PM · 1h 50m left');
      assert.deepEqual(await now.locator('.plan-tag').allTextContents(), ['Running', 'Flexible', 'Pomodoro 25m and 5m']);
      const done = page.locator('.plan-block.plan-done').nth(1);
      assert.deepEqual(await done.locator('.plan-tag').allTextContents(), ['Done', 'Logged 2h 40m', 'Flexible', 'Pomodoro 50m and 10m']);
      assert.equal(await page.locator('.plan-block-meal .plan-private').count(), 1);
      const panel = page.locator('section[aria-label="Now"]');
      assert.equal(await panel.locator('h2').textContent(), 'Build the importer');
      // The timer started at 2:02 PM, so the first break comes 25 minutes later.
      assert.equal(await panel.locator('.plan-meta').nth(2).textContent(), 'Cycle 3 of 6 · break at 2:27\u00a0PM');
      assert.deepEqual(
        await panel.locator('.plan-grid-cycles li').evaluateAll((els) => els.map((e) => e.className.replace('plan-cycle plan-cycle-', ''))),
        ['done', 'done', 'current', 'later', 'later', 'later'],
      );
      assert.ok(await panel.locator('.plan-current.running').isVisible());
      assert.equal(await panel.locator('.button-primary').textContent(), 'Pause Timer');
      const totals = page.locator('section.plan-panel[aria-label="Today"]');
      assert.deepEqual(await totals.locator('.plan-meta').allTextContents(), ['of 8h minimum', 'Breaks 1h', 'of 40h minimum']);
      assert.equal(await totals.locator('.plan-medium').textContent(), '20h');
      assert.equal(await page.locator('.activity-row.stopped .activity-text').textContent(), 'Paused after 12 minutes without activity');
      assert.equal(await page.textContent('.plan-bar-end .plan-meta'), 'Mon, Dec 21 · 2:10\u00a0PM');
      assert.equal(await page.textContent('.plan-tab[aria-current=page]'), 'Today');
      await page.screenshot({ path: join(artifacts, `today-${scheme}.png`), fullPage: true });
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('Today: add, edit and delete a block; a refused block keeps the editor open', async () => {
    const { page, context, errors } = await open({ blocks: [blk(1, 'Standup', 540, 555), blk(2, 'Late', 1320, 1410)] });
    await page.click('text=Add Block');
    assert.equal(await dialog(page).locator('h2').textContent(), 'New block');
    assert.equal(await dialog(page).locator('text=Delete Block').count(), 0);
    assert.equal(await page.inputValue('dialog [role=combobox] >> nth=0'), '11:00 PM');
    assert.equal(await page.inputValue('dialog [role=combobox] >> nth=1'), '11:59 PM');
    await dialog(page).locator('button', { hasText: /^Save$/ }).click();
    assert.equal(await dialog(page).locator('[role=alert]').first().textContent(), 'This block overlaps another one. Change its times.');
    // New times, a padded name, a pomodoro.
    await page.fill('dialog input[maxlength="80"]', '  Planning  ');
    await page.fill('dialog [role=combobox] >> nth=0', '10:00');
    await page.keyboard.press('Enter');
    await page.fill('dialog [role=combobox] >> nth=1', '11');
    await page.keyboard.press('Enter');
    await dialog(page).locator('[role=switch]').nth(1).click();
    await page.fill('dialog input[inputmode=numeric] >> nth=0', '2x5');
    assert.equal(await page.inputValue('dialog input[inputmode=numeric] >> nth=0'), '25');
    assert.equal(await dialog(page).locator('p.plan-meta').textContent(), '2 cycles in 1h · 50m of work');
    await page.screenshot({ path: join(artifacts, 'today-block-editor.png') });
    await dialog(page).locator('button', { hasText: /^Save$/ }).click();
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
    await page.waitForFunction(() => document.querySelectorAll('.plan-blocks > li').length === 3);
    const [add] = await calls(page, 'save_day_plan');
    assert.equal(add.args.routineId, null);
    assert.deepEqual(add.args.blocks.slice(0, 2).map((b) => b.name), ['Standup', 'Late']);
    const added = add.args.blocks[2];
    assert.deepEqual(
      { ...added, id: typeof added.id },
      { id: 'string', name: 'Planning', kind: 'work', start: 600, end: 660, placement: 'flexible',
        pomodoro: { work_minutes: 25, break_minutes: 5 }, part: null, shortened: false },
    );
    assert.deepEqual(await rows(page), ['Standup', 'Planning', 'Late']);

    await page.click('button[aria-label="Edit Late"]');
    assert.equal(await dialog(page).locator('h2').textContent(), 'Edit Late');
    await dialog(page).locator('label', { hasText: 'Personal' }).click();
    assert.ok(await dialog(page).locator('text=Meal and personal blocks stay on this computer').isVisible());
    await dialog(page).locator('button', { hasText: /^Save$/ }).click();
    await page.waitForFunction(() => document.querySelector('.plan-block-personal'));
    const edit = (await calls(page, 'save_day_plan'))[1];
    assert.deepEqual(edit.args.blocks.map((b) => b.name), ['Standup', 'Planning', 'Late']);
    assert.equal(edit.args.blocks[2].kind, 'personal');

    // A time typed and left by pressing Save is the time saved.
    await page.click('button[aria-label="Edit Planning"]');
    await page.fill('dialog [role=combobox] >> nth=1', '10:45');
    await dialog(page).locator('button', { hasText: /^Save$/ }).click();
    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.cmd === 'save_day_plan').length === 3);
    assert.equal((await calls(page, 'save_day_plan'))[2].args.blocks.find((b) => b.name === 'Planning').end, 645);

    await page.click('button[aria-label="Edit Standup"]');
    await dialog(page).locator('text=Delete Block').click();
    await page.waitForFunction(() => document.querySelectorAll('.plan-blocks > li').length === 2);
    assert.deepEqual((await calls(page, 'save_day_plan'))[3].args.blocks.map((b) => b.name), ['Planning', 'Late']);

    // A failed save shows the core's sentence under the list and the list as loaded.
    await page.evaluate(() => (window.__core.failSave = 'the local database lock is poisoned'));
    await page.click('button[aria-label="Edit Late"]');
    await dialog(page).locator('text=Delete Block').click();
    await page.waitForSelector('.plan-day > .error-text');
    assert.equal(await page.textContent('.plan-day > .error-text'), 'the local database lock is poisoned');
    assert.deepEqual(await rows(page), ['Planning', 'Late']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Today: an edit made while a save is in flight is kept and sent after it', async () => {
    const { page, context } = await open({ blocks: [blk(1, 'Standup', 540, 555)] });
    await page.evaluate(() => (window.__core.holdSaves = true));
    await page.click('text=Add Block');
    await dialog(page).locator('button', { hasText: /^Save$/ }).click();
    await page.click('text=Add Block');
    await page.fill('dialog input[maxlength="80"]', 'Second');
    await dialog(page).locator('button', { hasText: /^Save$/ }).click();
    assert.deepEqual(await rows(page), ['Standup', 'Work', 'Second']);
    assert.equal((await calls(page, 'save_day_plan')).length, 1);
    // A plan load that answers before the save is stored does not undo either edit.
    await page.evaluate(() => window.__qv_dispatch__('status-changed', null));
    await page.waitForTimeout(50);
    assert.deepEqual(await rows(page), ['Standup', 'Work', 'Second']);
    await page.evaluate(() => window.__core.held.shift()());
    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.cmd === 'save_day_plan').length === 2);
    await page.evaluate(() => window.__core.held.shift()());
    await page.waitForTimeout(100);
    const saves = await calls(page, 'save_day_plan');
    assert.deepEqual(saves[1].args.blocks.map((b) => b.name), ['Standup', 'Work', 'Second']);
    assert.deepEqual(await page.evaluate(() => window.__core.blocks.map((b) => b.name)), ['Standup', 'Work', 'Second']);
    assert.deepEqual(await rows(page), ['Standup', 'Work', 'Second']);
    await context.close();
  });

  test('Today: keyboard use of the time field', async () => {
    const { page, context } = await open({ blocks: [blk(1, 'Standup', 540, 555)] });
    await page.click('button[aria-label="Edit Standup"]');
    const start = page.locator('dialog [role=combobox]').nth(0);
    const end = page.locator('dialog [role=combobox]').nth(1);
    await start.focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await start.getAttribute('aria-expanded'), 'true');
    const active = await start.getAttribute('aria-activedescendant');
    assert.equal(await page.textContent(`[id="${active}"]`), '9:00 AM');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('PageDown');
    assert.equal(await page.textContent(`[id="${await start.getAttribute('aria-activedescendant')}"]`), '10:05 AM');
    await page.keyboard.press('Enter');
    assert.equal(await start.inputValue(), '10:05 AM');
    assert.equal(await start.getAttribute('aria-expanded'), 'false');
    // The end keeps its value when the start moves past it; the list offers times after the start.
    assert.equal(await end.inputValue(), '9:15 AM');
    await end.click();
    assert.equal(await page.locator('dialog [role=listbox]:visible [role=option]').first().textContent(), '10:10 AM · 5m');
    await page.keyboard.type('9');
    await page.keyboard.press('Tab');
    assert.equal(await end.inputValue(), '9:00 PM');
    // Escape with the list open restores the text and keeps the dialog; the next one closes it.
    await end.fill('3:4');
    assert.equal(await end.getAttribute('aria-expanded'), 'true');
    await page.keyboard.press('Escape');
    assert.equal(await end.inputValue(), '9:00 PM');
    assert.equal(await dialog(page).count(), 1);
    await end.fill('9:75');
    await page.keyboard.press('Enter');
    assert.equal(await end.getAttribute('aria-invalid'), 'true');
    assert.equal(await page.textContent('dialog .time-field + [role=alert]'), 'Type a time like 9:05 AM. It stays at 9:00 PM.');
    await end.fill('8:07am');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('dialog .time-field + [role=alert]'), 'Pick a time after 10:05 AM. It stays at 9:00 PM.');
    await end.fill('');
    assert.equal(await end.getAttribute('aria-expanded'), 'true');
    await page.keyboard.press('Escape');
    // Clicking into a field off the 5-minute grid and leaving it keeps the time.
    await end.fill('11:59 pm');
    await page.keyboard.press('Enter');
    await end.click();
    assert.equal(await end.getAttribute('aria-expanded'), 'true');
    await page.keyboard.press('Tab');
    assert.equal(await end.inputValue(), '11:59 PM');
    await end.click();
    await page.click('dialog h2');
    assert.equal(await end.inputValue(), '11:59 PM');
    await end.focus();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Tab');
    assert.equal(await end.inputValue(), '11:50 PM');
    await end.focus();
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    assert.equal(await dialog(page).count(), 0);
    assert.equal((await calls(page, 'save_day_plan')).length, 0);
    await context.close();
  });

  test('Today: taking a meal break with its preview', async () => {
    const work = blk(2, 'Deep work', 780, 960);
    const review = blk(3, 'Review', 960, 1020);
    const preview = {
      blocks: [
        { ...work, end: 850, part: 'first' },
        blk(9, 'Meal', 850, 895, { kind: 'meal' }),
        blk(10, 'Deep work', 895, 985, { part: 'second' }),
        { ...review, start: 985, end: 1020 },
      ],
      breakBlock: blk(9, 'Meal', 850, 895, { kind: 'meal' }),
      resumes: blk(10, 'Deep work', 895, 985, { part: 'second' }),
      trimmedByFixed: false,
      endsAtFixed: null,
    };
    const { page, context, errors } = await open({ blocks: [work, review], setup: { preview } });
    await page.click('text=Meal Break');
    const sheet = dialog(page);
    assert.equal(await sheet.locator('h2').textContent(), 'Take a break from Deep work');
    assert.ok(await sheet.locator('label', { hasText: 'Meal' }).locator('input').isChecked());
    assert.ok(await sheet.locator('label', { hasText: '30m' }).locator('input').isChecked());
    await page.waitForSelector('dialog >> text=Deep work pauses now');
    assert.equal(
      await sheet.locator('p', { hasText: 'pauses now' }).textContent(),
      'Deep work pauses now and continues at 2:55\u00a0PM until 4:25\u00a0PM.',
    );
    assert.deepEqual(await sheet.locator('p.plan-meta').allTextContents(), ['Review moves to 4:25\u00a0PM and gets 25m shorter']);
    assert.deepEqual((await calls(page, 'preview_break')).map((c) => [c.args.kind, c.args.minutes, c.args.local.minute]), [['meal', 30, 850]]);
    // Other keeps the minutes; an empty field is 0, which disables Start Break and clears the lines.
    await sheet.locator('label', { hasText: 'Other' }).click();
    assert.equal(await sheet.locator('input[type=number]').inputValue(), '30');
    await sheet.locator('input[type=number]').fill('');
    await page.waitForFunction(() => !document.querySelector('dialog p.plan-meta'));
    assert.equal(await sheet.locator('input[type=number]').inputValue(), '');
    assert.ok(await sheet.locator('button', { hasText: 'Start Break' }).isDisabled());
    await sheet.locator('label', { hasText: '45m' }).click();
    assert.equal(await sheet.locator('input[type=number]').count(), 0);
    await page.waitForSelector('dialog p.plan-meta');
    await page.screenshot({ path: join(artifacts, 'today-break-sheet.png') });
    await sheet.locator('button', { hasText: 'Start Break' }).click();
    await page.waitForSelector('.plan-on-break');
    assert.equal(await dialog(page).count(), 0);
    const [start] = await calls(page, 'start_break');
    assert.deepEqual([start.args.kind, start.args.minutes], ['meal', 45]);
    assert.equal(await page.textContent('.plan-on-break h2'), 'Meal break');
    await page.screenshot({ path: join(artifacts, 'today-on-break.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Today: the on-break panel, for a pomodoro break past its end and a personal break', async () => {
    const build = blk(4, 'Build the importer', 780, 960, { pomodoro: { work_minutes: 25, break_minutes: 5 } });
    const pomodoro = { kind: 'pomodoro', startedAtMs: at(13, 55), endsAtMs: at(14, 0) };
    const { page, context } = await open({ blocks: [build], setup: { openBreak: pomodoro } });
    const panel = page.locator('.plan-on-break');
    assert.equal(await panel.locator('h2').textContent(), 'Pomodoro break');
    assert.equal(await panel.locator('[role=status]').textContent(), "Break over. Press Back to Work when you're ready.");
    assert.equal(await panel.locator('[role=timer]').count(), 0);
    assert.equal(await panel.locator('.plan-meta').first().textContent(), 'Then Build the importer until 4:00\u00a0PM');
    assert.equal(await page.locator('section[aria-label="Now"]').count(), 0);
    await panel.locator('button', { hasText: 'Add 5m' }).click();
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'add_break_time'));
    assert.deepEqual((await calls(page, 'add_break_time'))[0].args, { minutes: 5 });
    // Five minutes later is still in the past.
    await page.waitForTimeout(100);
    assert.equal(await panel.locator('[role=status]').count(), 1);
    await panel.locator('button', { hasText: 'Back to Work' }).click();
    await page.waitForSelector('section[aria-label="Now"]');
    await context.close();

    const personal = { kind: 'personal', startedAtMs: at(14, 0), endsAtMs: at(14, 15) + 30_000 };
    const second = await open({ blocks: [build], setup: { openBreak: personal } });
    const p2 = second.page.locator('.plan-on-break');
    assert.equal(await p2.locator('h2').textContent(), 'Personal time');
    assert.equal(await p2.locator('[role=timer]').textContent(), '5:30');
    assert.equal(await p2.locator('.plan-meta').first().textContent(), 'Back at 2:15\u00a0PM to Build the importer');
    assert.equal(await p2.locator('.plan-meta').nth(1).textContent(), 'Timer paused at 2:00\u00a0PM · not counted as work');
    await p2.locator('button', { hasText: 'Add 15 Minutes' }).click();
    await second.page.waitForFunction(() => document.querySelector('.plan-on-break [role=timer]')?.textContent === '20:30');
    await second.context.close();
  });

  test('Today: Start Timer in a meal block asks first; working through sends the note and starts', async () => {
    const { page, context } = await open({
      blocks: [blk(3, 'Lunch', 840, 900, { kind: 'meal' })],
      over: {
        agent_status: { value: status({ note: 'Draft', autoStop: { reason: 'idle', atMs: at(13, 58), idleMinutes: 12 } }) },
        dismiss_auto_stop: { value: null },
      },
    });
    // The auto-stop notice in its Today form heads the side column.
    const notice = page.locator('.plan-side > .auto-stop-today');
    assert.equal(
      await notice.locator('p').first().textContent(),
      "No activity for 12 minutes. Time after 1:58\u00a0PM is not counted. Start the timer when you're back.",
    );
    await notice.locator('button[aria-label=Dismiss]').click();
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'dismiss_auto_stop'));
    await page.click('section[aria-label="Now"] >> text=Start Timer');
    assert.equal(await dialog(page).locator('h2').textContent(), 'Lunch is not a work block');
    assert.equal(await dialog(page).locator('p.plan-meta').textContent(), 'Lunch 2:10\u00a0PM to 3:00\u00a0PM becomes work time.');
    await dialog(page).locator('text=Keep Lunch').click();
    assert.equal((await calls(page, 'start_timer')).length + (await calls(page, 'work_through_break_block')).length, 0);
    await page.click('section[aria-label="Now"] >> text=Start Timer');
    assert.equal(await dialog(page).locator('input').inputValue(), 'Draft');
    await dialog(page).locator('input').fill('  Fixing the build ');
    await dialog(page).locator('text=Work Through It').click();
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'start_timer'));
    const order = await page.evaluate(() =>
      window.__bridgeCalls.filter((c) => ['work_through_break_block', 'set_note_draft', 'start_timer'].includes(c.cmd)).map((c) => c.cmd),
    );
    assert.deepEqual(order, ['work_through_break_block', 'set_note_draft', 'start_timer']);
    assert.deepEqual((await calls(page, 'set_note_draft'))[0].args, { note: 'Fixing the build' });
    await context.close();
  });

  test('Today: a break asked for by address or event, and a close with nothing unsaved', async () => {
    const { page, context } = await open({ query: '&break=personal', blocks: [blk(2, 'Deep work', 780, 960)] });
    await page.waitForSelector('dialog[open]');
    assert.ok(await dialog(page).locator('label', { hasText: 'Personal' }).locator('input').isChecked());
    await dialog(page).locator('button', { hasText: 'Cancel' }).click();
    await page.click('.plan-tab >> text=Routines');
    assert.equal(await page.textContent('.plan-tab[aria-current=page]'), 'Routines');
    assert.equal((await calls(page, 'set_today_unsaved')).length, 0);
    await page.evaluate(() => window.__qv_dispatch__('today-break', 'lunch'));
    await page.waitForTimeout(50);
    assert.equal(await page.textContent('.plan-tab[aria-current=page]'), 'Routines');
    await page.evaluate(() => window.__qv_dispatch__('today-break', 'meal'));
    await page.waitForSelector('dialog[open]');
    assert.equal(await page.textContent('.plan-tab[aria-current=page]'), 'Today');
    assert.ok(await dialog(page).locator('label', { hasText: 'Meal' }).locator('input').isChecked());
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__qv_dispatch__('today-close-requested', null));
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'hide_today'));
    await context.close();
  });

  test('Today: routine picker, privacy notice, activity days and a break asked for during a break', async () => {
    const routine = { id: id(50), name: 'Weekdays', days: 31, blocks: [blk(51, 'Focus', 600, 720)] };
    const { page, context, errors } = await open({
      blocks: [blk(1, 'Standup', 540, 555)],
      setup: { noticeAccepted: false, openBreak: { kind: 'meal', startedAtMs: at(14, 0), endsAtMs: at(14, 30) } },
      over: {
        routines: { value: [routine] },
        activity_for_day: { error: 'Activity is kept for the last 7 days only.' },
      },
    });
    await page.evaluate(() => (window.__core.edited = true));
    await page.evaluate(() => window.__qv_dispatch__('status-changed', null));
    await page.waitForFunction(() => document.querySelector('.plan-routine-picker')?.value === 'edited');
    assert.deepEqual(await page.locator('.plan-routine-picker option').allTextContents(), ['Edited', 'Weekdays']);
    assert.ok(await page.locator('.plan-routine-picker option[value=edited]').isDisabled());
    await page.selectOption('.plan-routine-picker', id(50));
    await page.waitForFunction(() => document.querySelector('.plan-routine-picker')?.value !== 'edited');
    const [apply] = await calls(page, 'save_day_plan');
    assert.deepEqual([apply.args.routineId, apply.args.blocks.map((b) => b.name)], [routine.id, ['Focus']]);
    assert.deepEqual(await rows(page), ['Focus']);

    const notice = page.locator('section.plan-notice');
    assert.equal(await notice.locator('h2').textContent(), 'We updated the privacy notice');
    await notice.locator('button', { hasText: 'Accept and Continue' }).click();
    await page.waitForFunction(() => !document.querySelector('section.plan-notice'));

    // The core's own sentence is not shown; Try Again asks again.
    await page.waitForSelector('.activity-panel [role=alert]');
    assert.equal(await page.textContent('.activity-panel [role=alert]'), "Couldn't load this day's activity.");
    const days = await page.locator('.activity-day-select option').allTextContents();
    assert.deepEqual(days.slice(0, 3), ['Today', 'Yesterday', 'Sat, Dec 19']);
    assert.equal(days.length, 7);
    await page.selectOption('.activity-day-select', '2026-12-19');
    await page.waitForFunction(() =>
      window.__bridgeCalls.some((c) => c.cmd === 'activity_for_day' && c.args.day === '2026-12-19'),
    );
    const before = (await calls(page, 'activity_for_day')).length;
    await page.evaluate(() => window.__qv_dispatch__('status-changed', null));
    await page.waitForTimeout(100);
    assert.equal((await calls(page, 'activity_for_day')).length, before);
    await page.click('.activity-panel >> text=Try Again');
    await page.waitForFunction((n) => window.__bridgeCalls.filter((c) => c.cmd === 'activity_for_day').length > n, before);

    // Asked for a break while one is open: the Today tab, and no sheet now or later.
    await page.click('.plan-tab >> text=Screenshots');
    await page.evaluate(() => window.__qv_dispatch__('today-break', 'personal'));
    await page.waitForFunction(() => document.querySelector('.plan-tab[aria-current=page]')?.textContent === 'Today');
    await page.waitForTimeout(50);
    assert.equal(await dialog(page).count(), 0);
    await page.click('.plan-tab >> text=Routines');
    await page.click('.plan-tab >> text=Today');
    await page.waitForTimeout(50);
    assert.equal(await dialog(page).count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Today: a time typed after a click or after Tab replaces the whole text', async () => {
    const { page, context, errors } = await open({ blocks: [blk(1, 'Standup', 540, 555)] });
    await page.click('button[aria-label="Edit Standup"]');
    const start = page.locator('dialog [role=combobox]').nth(0);
    const end = page.locator('dialog [role=combobox]').nth(1);
    const table = [
      ['10', '10:00 AM'],
      ['1030', '10:30 AM'],
      ['7:45', '7:45 AM'],
      ['2:15 pm', '2:15 PM'],
      ['14:40', '2:40 PM'],
      ['8a', '8:00 AM'],
    ];
    for (const how of ['click', 'tab']) {
      for (const [typed, shown] of table) {
        await page.click('dialog h2');
        if (how === 'click') await start.click();
        else {
          await end.click();
          await page.keyboard.press('Shift+Tab');
        }
        assert.deepEqual(
          await start.evaluate((e) => [document.activeElement === e, e.selectionStart, e.selectionEnd, e.value.length]),
          [true, 0, await start.evaluate((e) => e.value.length), await start.evaluate((e) => e.value.length)],
          `${how}: the whole text is selected`,
        );
        await page.keyboard.type(typed);
        await page.keyboard.press('Enter');
        assert.equal(await start.inputValue(), shown, `${how} then "${typed}"`);
        assert.equal(await page.locator('dialog .time-field + [role=alert]').count(), 0, `${how} then "${typed}"`);
      }
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Today: a failed status read keeps the open editors and their edits, and the next read brings the tabs back', async () => {
    const routine = { id: id(60), name: 'Weekdays', days: 31, blocks: [blk(61, 'Focus', 600, 720)] };
    const { page, context, errors } = await open({ blocks: [blk(1, 'Standup', 540, 555), blk(2, 'Deep work', 780, 960)], setup: { routines: [routine] } });
    const fail = async () => {
      const reads = (await calls(page, 'agent_status')).length;
      await page.evaluate(() => (window.__core.statusError = 'The agent is not answering.'));
      await page.evaluate(() => window.__qv_dispatch__('status-changed', null));
      await page.waitForFunction((n) => window.__bridgeCalls.filter((c) => c.cmd === 'agent_status').length > n, reads);
      await page.waitForSelector('.plan-main > [role=alert]');
    };
    const recover = async () => {
      await page.evaluate(() => (window.__core.statusError = null));
      await page.evaluate(() => window.__qv_dispatch__('status-changed', null));
      await page.waitForSelector('.plan-main > [role=alert]', { state: 'detached' });
    };

    // A block editor with a new name.
    await page.click('button[aria-label="Edit Standup"]');
    await page.fill('dialog input[maxlength="80"]', 'Standup and planning');
    await fail();
    assert.equal(await page.inputValue('dialog[open] input[maxlength="80"]'), 'Standup and planning');
    await recover();
    await dialog(page).locator('button', { hasText: /^Save$/ }).click();
    await page.waitForFunction(() => window.__core.blocks.some((b) => b.name === 'Standup and planning'));

    // The break sheet with another kind and length chosen.
    await page.click('text=Meal Break');
    await dialog(page).locator('label', { hasText: 'Personal' }).click();
    await dialog(page).locator('label', { hasText: '45m' }).click();
    await fail();
    assert.ok(await dialog(page).locator('label', { hasText: 'Personal' }).locator('input').isChecked());
    assert.ok(await dialog(page).locator('label', { hasText: '45m' }).locator('input').isChecked());
    await recover();
    await dialog(page).locator('button', { hasText: 'Start Break' }).click();
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'start_break'));
    assert.deepEqual((await calls(page, 'start_break')).map((c) => [c.args.kind, c.args.minutes]), [['personal', 45]]);
    await page.evaluate(() => (window.__core.openBreak = null));

    // A routine with unsaved edits: the window still says so, and the edits save.
    await page.click('.plan-tab >> text=Routines');
    await page.click('.plan-routine-row:has-text("Weekdays")');
    await page.fill('section.plan-panel input', 'Weekdays, late start');
    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.cmd === 'set_today_unsaved').at(-1)?.args.unsaved === true);
    const told = (await calls(page, 'set_today_unsaved')).length;
    await fail();
    assert.equal(await page.inputValue('section.plan-panel input'), 'Weekdays, late start');
    await recover();
    assert.equal((await calls(page, 'set_today_unsaved')).length, told, 'the core is not told the edits are gone');
    await page.click('button:has-text("Save Routine")');
    await page.waitForFunction(() => window.__core.routines.some((r) => r.name === 'Weekdays, late start'));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Today: a break of the other kind asked for while the sheet is open wins', async () => {
    const { page, context } = await open({ query: '&break=meal', blocks: [blk(2, 'Deep work', 780, 960)] });
    await page.waitForSelector('dialog[open]');
    const checked = (kind) => dialog(page).locator('label', { hasText: kind }).locator('input').isChecked();
    assert.ok(await checked('Meal'));
    for (const [kind, label] of [['personal', 'Personal'], ['meal', 'Meal']]) {
      await page.evaluate((k) => window.__qv_dispatch__('today-break', k), kind);
      await page.waitForFunction((l) => [...document.querySelectorAll('dialog[open] label')].find((x) => x.textContent.includes(l))?.querySelector('input').checked, label);
      await page.waitForFunction((k) => window.__bridgeCalls.filter((c) => c.cmd === 'preview_break').at(-1)?.args.kind === k, kind);
    }
    // The same kind again, after the member chose the other one: the request still wins.
    await dialog(page).locator('label', { hasText: 'Personal' }).click();
    await page.evaluate(() => window.__qv_dispatch__('today-break', 'meal'));
    await page.waitForFunction(() => [...document.querySelectorAll('dialog[open] label')].find((x) => x.textContent.includes('Meal'))?.querySelector('input').checked);
    assert.equal(await dialog(page).count(), 1);
    await context.close();
  });

  test('Today: the routine picker lists a routine made in the Routines tab, and drops a deleted one', async () => {
    const { page, context, errors } = await open({ blocks: [blk(1, 'Standup', 540, 555)], setup: { routines: [] } });
    assert.equal(await page.locator('.plan-routine-picker').count(), 0);
    await page.click('.plan-tab >> text=Routines');
    await page.click('button:has-text("New Routine")');
    await page.fill('section.plan-panel input', 'Quiet days');
    await page.click('button:has-text("Save Routine")');
    await page.waitForFunction(() => [...document.querySelectorAll('.plan-routine-picker option')].some((o) => o.textContent === 'Quiet days'));
    await page.click('.plan-routine-row:has-text("Quiet days")');
    await page.click('button:has-text("Delete Routine")');
    const confirm = dialog(page).locator('button', { hasText: 'Delete' });
    if ((await confirm.count()) > 0) await confirm.last().click();
    await page.waitForFunction(() => document.querySelector('.plan-routine-picker') === null);
    // A routine that arrives from elsewhere shows after the core's next word.
    await page.evaluate((r) => window.__core.routines.push(r), { id: id(70), name: 'Imported', days: 0, blocks: [] });
    await page.evaluate(() => window.__qv_dispatch__('status-changed', null));
    await page.waitForFunction(() => [...document.querySelectorAll('.plan-routine-picker option')].some((o) => o.textContent === 'Imported'));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Today: of two days chosen quickly, only the last one shows', async () => {
    const { page, context } = await open({
      setup: {
        activityByDay: {
          '2026-12-21': [],
          '2026-12-20': [{ atMs: at(9, 0) - 86_400_000, code: 'app_quit', idleMinutes: null }],
          '2026-12-19': [],
        },
        activityDelay: { '2026-12-20': 300 },
      },
    });
    await page.waitForSelector('.activity-empty-title');
    assert.equal(await page.textContent('.activity-empty-title'), 'Nothing yet today.');
    await page.selectOption('.activity-day-select', '2026-12-20');
    await page.waitForSelector('ul[aria-label="Loading activity"]');
    assert.equal(await page.locator('ul[aria-label="Loading activity"] .activity-row.skeleton').count(), 4);
    await page.selectOption('.activity-day-select', '2026-12-19');
    await page.waitForTimeout(500);
    assert.equal(await page.textContent('.activity-empty-title'), 'Nothing recorded on Saturday, December 19.');
    await context.close();
  });
}
