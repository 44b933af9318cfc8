import { describe, expect, it, vi } from 'vitest';
import type { ActivityEvent, Block, BreakPreview } from '../src/client/schemas';
import { dayChoices, eventText, isStopped, shownDay } from '../src/views/today/activity';
import { onBreakView, previewLines } from '../src/views/today/breaks';
import {
  blockProblem,
  blockTags,
  editorDraft,
  newBlockAfter,
  pomodoroDigits,
  pomodoroLine,
  saveDraft,
  spanText,
} from '../src/views/today/editor';
import { PlanSaver } from '../src/views/today/planEdits';
import { UnsavedGuard } from '../src/views/today/unsaved';
import { block as blockFixture } from './fixtures';
import { inZone, local } from './tz';

const block = (over: Partial<Block> = {}) => blockFixture(over) as unknown as Block;
const clock = (m: number) => `${Math.floor(m / 60)}:${String(m % 60).padStart(2, '0')}`;

describe('new block', () => {
  it.each([
    ['no blocks', [], 540, 600],
    ['after the latest end', [block({ start: 540, end: 600 }), block({ id: 'b', start: 300, end: 420 })], 600, 660],
    ['ending at 11:30 PM', [block({ start: 1320, end: 1410 })], 1380, 1439],
    ['ending at midnight', [block({ start: 1320, end: 1440 })], 1380, 1439],
  ])('%s', (_, blocks, start, end) => {
    const b = newBlockAfter(blocks as Block[], 'new');
    expect(b).toEqual({
      id: 'new',
      name: 'Work',
      kind: 'work',
      start,
      end,
      placement: 'flexible',
      pomodoro: null,
      part: null,
      shortened: false,
    });
  });

  it('a late proposal overlaps the last block and is refused until its times change', () => {
    const last = block({ start: 1320, end: 1410 });
    expect(blockProblem(newBlockAfter([last], 'new'), [last])).toBe('This block overlaps another one. Change its times.');
  });

  it('gets a fresh id each time', () => {
    expect(newBlockAfter([]).id).not.toBe(newBlockAfter([]).id);
  });
});

describe('editor checks', () => {
  const others = [block({ id: 'a', start: 540, end: 600 }), block({ id: 'b', start: 720, end: 780 })];
  it.each([
    ['a name of spaces', { name: '   ' }, 'Give the block a name.'],
    ['end at its start', { start: 600, end: 600 }, 'The block has to end after it starts.'],
    ['end before start', { start: 660, end: 630 }, 'The block has to end after it starts.'],
    ['overlap at the start', { start: 590, end: 650 }, 'This block overlaps another one. Change its times.'],
    ['inside another', { start: 730, end: 740 }, 'This block overlaps another one. Change its times.'],
    ['around another', { start: 500, end: 800 }, 'This block overlaps another one. Change its times.'],
    ['touching both neighbours', { start: 600, end: 720 }, null],
    ['itself in the list', { id: 'a', start: 540, end: 610 }, null],
  ])('%s', (_, over, problem) => {
    expect(blockProblem(block({ id: 'x', ...over }), others)).toBe(problem);
  });

  const draft = (over: Partial<ReturnType<typeof editorDraft>>, b: Partial<Block> = {}) => ({
    ...editorDraft(block({ id: 'x', start: 600, end: 720, ...b })),
    pomodoroOn: true,
    ...over,
  });
  it.each([
    ['work 4', { work: '4' }, 'Pomodoro work time has to be between 5 and 120 minutes.'],
    ['work 121', { work: '121' }, 'Pomodoro work time has to be between 5 and 120 minutes.'],
    ['work empty', { work: '' }, 'Pomodoro work time has to be between 5 and 120 minutes.'],
    ['break 0', { rest: '0' }, 'Pomodoro break time has to be between 1 and 60 minutes.'],
    ['break 61', { rest: '61' }, 'Pomodoro break time has to be between 1 and 60 minutes.'],
    ['both bad: work first', { work: '200', rest: '0' }, 'Pomodoro work time has to be between 5 and 120 minutes.'],
  ])('pomodoro %s', (_, over, problem) => {
    expect(saveDraft(draft(over), block(), [])).toEqual({ ok: false, problem });
  });

  it('pomodoro checks come before the block checks, and only for work with the switch on', () => {
    expect(saveDraft(draft({ work: '4' }, { name: ' ' }), block(), [])).toMatchObject({ problem: expect.stringMatching(/^Pomodoro/u) });
    expect(saveDraft(draft({ work: '4' }, { kind: 'meal' }), block(), [])).toMatchObject({ ok: true });
    expect(saveDraft(draft({ work: '4', pomodoroOn: false }), block(), [])).toMatchObject({ ok: true });
  });

  it('a saved block is trimmed, keeps part and shortened of the opened block, and has a pomodoro only as work', () => {
    const opened = block({ id: 'x', part: 'second', shortened: true, pomodoro: { work_minutes: 50, break_minutes: 10 } });
    const d = editorDraft(opened);
    expect([d.pomodoroOn, d.work, d.rest]).toEqual([true, '50', '10']);
    const saved = saveDraft({ ...d, block: { ...d.block, name: '  Review  ', part: null } }, opened, []);
    expect(saved).toEqual({ ok: true, block: { ...opened, name: 'Review' } });
    const asMeal = saveDraft({ ...d, block: { ...d.block, kind: 'meal' } }, opened, []);
    expect(asMeal).toMatchObject({ ok: true, block: { kind: 'meal', pomodoro: null } });
    expect(editorDraft(block())).toMatchObject({ pomodoroOn: false, work: '25', rest: '5' });
  });

  it('pomodoro fields keep three digits and nothing else', () => {
    expect(pomodoroDigits('2a5')).toBe('25');
    expect(pomodoroDigits('12345')).toBe('123');
    expect(pomodoroDigits('abc')).toBe('');
  });

  it.each([
    [120, '25', '5', '4 cycles in 2h · 1h 40m of work'],
    [100, '25', '5', '4 cycles in 1h 40m · 1h 25m of work'],
    [20, '25', '5', '1 cycle in 20m · 20m of work'],
    [120, '4', '5', 'Work 5 to 120 minutes, break 1 to 60.'],
    [120, '25', '', 'Work 5 to 120 minutes, break 1 to 60.'],
  ])('pomodoro line for %i minutes with %j and %j', (length, work, rest, line) => {
    expect(pomodoroLine(length, work, rest)).toBe(line);
  });
});

describe('block rows', () => {
  const tags = (b: Partial<Block>, minute: number, running = false, logged = 0) =>
    blockTags(block(b), minute, running, logged).map((t) => (t.time ? `[${t.text}]` : t.text));

  it.each([
    ['done with time logged', {}, 800, true, 4000, ['Done', '[Logged 1h 06m]', 'Flexible']],
    ['done without time', {}, 800, false, 0, ['Done', 'Flexible']],
    ['now while running', { placement: 'fixed' as const }, 600, true, 0, ['Running', 'Fixed']],
    ['now while paused', {}, 600, false, 0, ['Flexible']],
    ['a meal now while running', { kind: 'meal' as const }, 600, true, 0, ['Meal', 'Not work time', 'Flexible']],
    ['personal', { kind: 'personal' as const }, 100, false, 0, ['Personal', 'Not work time', 'Flexible']],
    [
      'a pomodoro second part, shortened',
      { pomodoro: { work_minutes: 25, break_minutes: 5 }, part: 'second' as const, shortened: true },
      100,
      false,
      0,
      ['Flexible', '[Pomodoro 25m and 5m]', 'Part 2', 'Shortened'],
    ],
    ['a routine row never reads done', { part: 'first' as const }, -1, true, 500, ['Flexible', 'Part 1']],
  ])('%s', (_, b, minute, running, logged, expected) => {
    expect(tags(b, minute, running, logged)).toEqual(expected);
  });

  it('span lines: left while now, length otherwise', () => {
    expect(spanText(block({ start: 540, end: 720 }), 600, clock)).toBe('9:00 to 12:00 · 2h left');
    expect(spanText(block({ start: 540, end: 725 }), 100, clock)).toBe('9:00 to 12:05 · 3h 05m');
  });
});

describe('saving while edits keep coming', () => {
  function harness() {
    const sends: {
      blocks: Block[];
      routineId: string | null;
      day: string | null;
      resolve: () => void;
      reject: (e: unknown) => void;
    }[] = [];
    let loads = 0;
    const saver = new PlanSaver({
      send: (blocks, routineId, day) =>
        new Promise<void>((resolve, reject) => {
          sends.push({ blocks, routineId, day, resolve: () => resolve(), reject });
        }),
      reload: () => ++loads,
      changed: () => {},
    });
    const handlers = () => ({ onSaved: vi.fn(), onFailed: vi.fn() });
    const flush = () => new Promise((r) => setTimeout(r, 0));
    return { saver, sends, handlers, flush, loads: () => loads };
  }
  const a = block({ id: 'a', start: 540, end: 600 });
  const b = block({ id: 'b', start: 600, end: 660 });
  const c = block({ id: 'c', start: 700, end: 760 });
  const ids = (blocks: Block[]) => blocks.map((x) => x.id);

  it('an edit made during a save waits for it, is sent with it, and neither is lost to a stale load', async () => {
    const { saver, sends, handlers, flush, loads } = harness();
    saver.loaded([a], 1, '2026-12-14');
    const first = handlers();
    saver.edit({ kind: 'put', block: b }, first);
    expect(ids(sends[0]!.blocks)).toEqual(['a', 'b']);
    saver.edit({ kind: 'put', block: c }, handlers());
    expect(sends).toHaveLength(1);
    expect(ids(saver.blocks())).toEqual(['a', 'b', 'c']);
    // A load that started before the save answers late: the edits still show.
    saver.loaded([a], 2, '2026-12-14');
    expect(ids(saver.blocks())).toEqual(['a', 'b', 'c']);
    sends[0]!.resolve();
    await flush();
    expect(first.onSaved).toHaveBeenCalledOnce();
    expect(sends).toHaveLength(2);
    expect(ids(sends[1]!.blocks)).toEqual(['a', 'b', 'c']);
    expect(sends[1]!.routineId).toBeNull();
    // The load started after the first save brings b back; c still waits for its own.
    saver.loaded([a, b], loads(), '2026-12-14');
    expect(ids(saver.blocks())).toEqual(['a', 'b', 'c']);
    sends[1]!.resolve();
    await flush();
    saver.loaded([a, b, c], loads(), '2026-12-14');
    expect(saver.busy()).toBe(false);
    expect(ids(saver.blocks())).toEqual(['a', 'b', 'c']);
  });

  it('a failed save drops its own edit only; the next edit is sent on the loaded plan', async () => {
    const { saver, sends, handlers, flush } = harness();
    saver.loaded([a], 1, '2026-12-14');
    const failing = handlers();
    saver.edit({ kind: 'delete', id: 'a' }, failing);
    saver.edit({ kind: 'put', block: c }, handlers());
    expect(ids(saver.blocks())).toEqual(['c']);
    sends[0]!.reject('the local database lock is poisoned');
    await flush();
    expect(failing.onFailed).toHaveBeenCalledWith('the local database lock is poisoned');
    expect(ids(sends[1]!.blocks)).toEqual(['a', 'c']);
    expect(ids(saver.blocks())).toEqual(['a', 'c']);
  });

  it('a save names the day its plan was loaded for; a refused one reads the plan again', async () => {
    const { saver, sends, handlers, flush, loads } = harness();
    saver.loaded([a], 1, '2026-12-14');
    const refused = handlers();
    saver.edit({ kind: 'put', block: b }, refused);
    expect(sends[0]!.day).toBe('2026-12-14');
    sends[0]!.reject('This plan is for another day. It has been reloaded.');
    await flush();
    expect(refused.onFailed).toHaveBeenCalledWith('This plan is for another day. It has been reloaded.');
    expect(loads()).toBe(1);
    expect(ids(saver.blocks())).toEqual(['a']);
    // The next day's plan came: edits go onto it, named with its day.
    saver.loaded([c], loads() + 1, '2026-12-15');
    saver.edit({ kind: 'put', block: b }, handlers());
    expect(sends[1]!.day).toBe('2026-12-15');
    expect(ids(sends[1]!.blocks)).toEqual(['c', 'b']);
  });

  it('sends all but the saved block in their order, then the saved block; a routine keeps its id', async () => {
    const { saver, sends, handlers, flush } = harness();
    saver.loaded([b, a], 1, '2026-12-14');
    saver.edit({ kind: 'put', block: { ...a, name: 'Renamed' } }, handlers());
    expect(sends[0]!.blocks.map((x) => x.name)).toEqual(['Deep work', 'Renamed']);
    expect(ids(sends[0]!.blocks)).toEqual(['b', 'a']);
    sends[0]!.resolve();
    await flush();
    saver.edit({ kind: 'routine', blocks: [c], routineId: 'r1' }, handlers());
    expect(sends[1]).toMatchObject({ routineId: 'r1' });
    expect(ids(sends[1]!.blocks)).toEqual(['c']);
  });
});

describe('unsaved-edits guard', () => {
  function harness(saveResult: Promise<boolean> = Promise.resolve(true)) {
    const reports: boolean[] = [];
    const failures: unknown[] = [];
    let report: (u: boolean) => Promise<unknown> = (u) => {
      reports.push(u);
      return Promise.resolve(null);
    };
    const guard = new UnsavedGuard(
      (u) => report(u),
      (e) => failures.push(e),
      () => {},
    );
    const save = vi.fn(() => saveResult);
    const action = vi.fn();
    return { guard, reports, failures, save, action, setReport: (r: typeof report) => (report = r) };
  }

  it('with nothing pending, leaving happens at once and nothing is reported', () => {
    const h = harness();
    h.guard.leave(h.action);
    expect(h.action).toHaveBeenCalledOnce();
    expect(h.reports).toEqual([]);
  });

  it('reports only changes between none and some', () => {
    const h = harness();
    h.guard.setPending({ name: 'Weekdays', save: h.save });
    h.guard.setPending({ name: 'Week', save: h.save });
    h.guard.setPending(null);
    h.guard.setPending(null);
    expect(h.reports).toEqual([true, false]);
  });

  it('Cancel keeps the edit; Discard clears it, reports false and leaves', () => {
    const h = harness();
    h.guard.setPending({ name: 'Weekdays', save: h.save });
    h.guard.leave(h.action);
    expect(h.guard.decision?.name).toBe('Weekdays');
    h.guard.cancel();
    expect([h.guard.decision, h.guard.pending?.name, h.action.mock.calls.length]).toEqual([null, 'Weekdays', 0]);
    h.guard.leave(h.action);
    h.guard.discard();
    expect([h.guard.decision, h.guard.pending, h.action.mock.calls.length]).toEqual([null, null, 1]);
    expect(h.reports).toEqual([true, false]);
  });

  it('Save leaves only when the save succeeded; a failed one keeps the edit pending', async () => {
    const failing = harness(Promise.resolve(false));
    failing.guard.setPending({ name: 'Weekdays', save: failing.save });
    failing.guard.leave(failing.action);
    const done = failing.guard.save();
    expect(failing.guard.decision).toBeNull();
    await done;
    expect([failing.action.mock.calls.length, failing.guard.pending?.name]).toEqual([0, 'Weekdays']);

    const ok = harness();
    ok.guard.setPending({ name: 'Weekdays', save: ok.save });
    ok.guard.leave(ok.action);
    await ok.guard.save();
    expect([ok.action.mock.calls.length, ok.guard.pending, ok.reports]).toEqual([1, null, [true, false]]);
  });

  it('a failed report goes to the frame error', async () => {
    const h = harness();
    h.setReport(() => Promise.reject('Quenlor Varez could not open the Today window.'));
    h.guard.setPending({ name: 'Weekdays', save: h.save });
    await new Promise((r) => setTimeout(r, 0));
    expect(h.failures).toEqual(['Quenlor Varez could not open the Today window.']);
  });
});

describe('break sheet lines', () => {
  const work = block({ id: 'w', name: 'Deep work', start: 540, end: 720 });
  const review = block({ id: 'r', name: 'Review', start: 720, end: 780 });
  const standup = block({ id: 's', name: 'Standup', start: 780, end: 800, placement: 'fixed' });
  const present = [work, review, standup];

  it('says what pauses, what moves shorter, and what a fixed block cuts', () => {
    const resumes = block({ id: 'w2', name: 'Deep work', start: 660, end: 740, part: 'second' });
    const preview: BreakPreview = {
      blocks: [
        { ...work, end: 630 },
        block({ id: 'br', name: 'Meal', kind: 'meal', start: 630, end: 660 }),
        resumes,
        { ...review, start: 740, end: 780 },
        standup,
      ],
      breakBlock: block({ id: 'br', name: 'Meal', kind: 'meal', start: 630, end: 660 }),
      resumes,
      trimmedByFixed: true,
      endsAtFixed: null,
    };
    expect(previewLines(preview, present, clock)).toEqual({
      endsAtFixed: null,
      resumes: 'Deep work pauses now and continues at 11:00 until 12:20.',
      moves: ['Review moves to 12:20 and gets 20m shorter'],
      trimmed: "Deep work now ends at 12:20 so it doesn't run into Standup at 13:00.",
    });
  });

  it('a block that only moves gets no line; a fixed block that ends the break is named', () => {
    const preview: BreakPreview = {
      blocks: [{ ...review, start: 750, end: 810 }],
      breakBlock: block({ id: 'br', kind: 'meal', start: 630, end: 660 }),
      resumes: null,
      trimmedByFixed: true,
      endsAtFixed: standup,
    };
    expect(previewLines(preview, present, clock)).toEqual({
      endsAtFixed: 'Standup at 13:00 is fixed, so this break ends at 11:00.',
      resumes: null,
      moves: [],
      trimmed: null,
    });
    expect(previewLines(null, present, clock)).toEqual({ endsAtFixed: null, resumes: null, moves: [], trimmed: null });
  });
});

describe('on-break panel', () => {
  inZone('Europe/Berlin');
  const at = (h: number, m: number) => local(2026, 12, 21, h, m);
  const pomodoroBlock = block({ id: 'p', name: 'Build', start: 540, end: 720, pomodoro: { work_minutes: 25, break_minutes: 5 } });
  const later = block({ id: 'l', name: 'Review', start: 780, end: 840 });

  it('a pomodoro break names the cycle until it is over, then asks for Back to Work', () => {
    const open = { kind: 'pomodoro' as const, startedAtMs: at(9, 25), endsAtMs: at(9, 30) };
    const during = onBreakView(open, [pomodoroBlock, later], 567, at(9, 27));
    expect(during).toMatchObject({
      title: 'Pomodoro break',
      meta: 'Then Build until 12:00\u00a0PM',
      cycle: 'Cycle 1 of 6 · break until 9:30\u00a0AM',
      over: false,
      paused: 'Work time and screenshots paused at 9:25\u00a0AM',
      phrase: 'Rest is part of the effort. Look away from the screen.',
      addMinutes: 5,
      addLabel: 'Add 5m',
    });
    const over = onBreakView(open, [pomodoroBlock, later], 571, at(9, 31));
    expect([over.over, over.cycle]).toEqual([true, null]);
  });

  it('a meal break names when the next work block resumes', () => {
    const meal = block({ id: 'm', name: 'Lunch', kind: 'meal', start: 720, end: 780 });
    const open = { kind: 'meal' as const, startedAtMs: at(12, 0), endsAtMs: at(13, 0) };
    expect(onBreakView(open, [meal, later], 730, at(12, 10))).toMatchObject({
      title: 'Meal break',
      meta: 'Back at 1:00\u00a0PM to Review',
      cycle: null,
      phrase: null,
      paused: 'Timer paused at 12:00\u00a0PM · not counted as work',
      callout: 'When the break ends, Review continues and the timer starts again.',
      addMinutes: 15,
    });
    expect(onBreakView(open, [meal], 730, at(12, 10)).meta).toBe('Back at 1:00\u00a0PM to work');
  });
});

describe('activity', () => {
  inZone('Europe/Berlin');

  it('offers today and the six days before it, each keyed by its local date', () => {
    const choices = dayChoices(local(2027, 1, 2, 0, 30));
    expect(choices.map((c) => c.key)).toEqual([
      '2027-01-02',
      '2027-01-01',
      '2026-12-31',
      '2026-12-30',
      '2026-12-29',
      '2026-12-28',
      '2026-12-27',
    ]);
    expect(choices.map((c) => c.label).slice(0, 3)).toEqual(['Today', 'Yesterday', 'Thu, Dec 31']);
    expect(choices[2]!.longLabel).toBe('Thursday, December 31');
    expect(shownDay(choices, '2026-12-20').key).toBe('2027-01-02');
    expect(shownDay(choices, '2026-12-28').key).toBe('2026-12-28');
  });

  it('keeps its choices across a daylight-saving change', () => {
    expect(dayChoices(local(2026, 3, 30, 0, 10)).map((c) => c.key).slice(0, 3)).toEqual([
      '2026-03-30',
      '2026-03-29',
      '2026-03-28',
    ]);
  });

  it.each([
    [{ atMs: 0, code: 'idle_paused', idleMinutes: 1 }, 'Paused after 1 minute without activity', true],
    [{ atMs: 0, code: 'idle_paused', idleMinutes: 2 }, 'Paused after 2 minutes without activity', true],
    [{ atMs: 0, code: 'app_closed_running', idleMinutes: null }, 'Quenlor Varez closed while the timer was running', true],
    [{ atMs: 0, code: 'server_unavailable', idleMinutes: null }, 'Server unreachable. Time and screenshots are kept on this computer', false],
    [{ atMs: 0, code: 'back_to_work', idleMinutes: null }, 'You pressed Back to Work', false],
  ])('%j reads %j', (event, text, stopped) => {
    expect(eventText(event as ActivityEvent)).toBe(text);
    expect(isStopped(event as ActivityEvent)).toBe(stopped);
  });
});
