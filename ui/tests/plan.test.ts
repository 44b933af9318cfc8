import { describe, expect, it } from 'vitest';
import type { Block, TodayPlan } from '../src/client/schemas';
import {
  blockState,
  breakMinutes,
  countdownText,
  currentBlock,
  cycleTotals,
  dayMinimumFor,
  daysSummary,
  minuteClock,
  minutesLeftText,
  nextBlock,
  nextWorkBlock,
  openBreakLine,
  phraseFor,
  pomodoroBreakOver,
  pomodoroCycle,
  routinePickerValue,
  sortByStart,
  toggleDay,
  weekMinimumOf,
  workMinutes,
  workPhraseNumber,
} from '../src/plan/model';
import { block, plan } from './fixtures';
import { inZone, local } from './tz';

const b = (over: Record<string, unknown>) => block(over) as unknown as Block;
const pomo = (start: number, end: number, work = 25, rest = 5) =>
  b({ start, end, pomodoro: { work_minutes: work, break_minutes: rest } });

describe('pomodoro cycles', () => {
  it('block-anchored: 27 minutes in is cycle 1, on break, 3 to the switch', () => {
    expect(pomodoroCycle(pomo(540, 720), 567)).toEqual({
      cycle: 1,
      cycles: 6,
      onBreak: true,
      minutesToSwitch: 3,
      switchesAt: 570,
    });
  });

  it.each([
    // block 9:00-12:00, timer started 10:10
    [620, false, 15, 635],
    [640, true, 5, 645],
    [718, true, 2, 720],
  ])('timer-anchored at minute %s', (minute, onBreak, toSwitch, at) => {
    const p = pomodoroCycle(pomo(540, 720), minute, 610)!;
    expect([p.onBreak, p.minutesToSwitch, p.switchesAt]).toEqual([onBreak, toSwitch, at]);
    expect(p.cycle).toBe(Math.floor((minute - 540) / 30) + 1);
  });

  it('fractional minutes round the switch up and its minute down', () => {
    const p = pomodoroCycle(pomo(540, 577), 575.2, 550)!;
    expect(p).toMatchObject({ onBreak: true, minutesToSwitch: 2, switchesAt: 577 });
  });

  it.each([
    ['no pomodoro', b({}), 600],
    ['before the block', pomo(540, 720), 539],
    ['at its end', pomo(540, 720), 720],
    ['0 and 0 minutes', pomo(540, 720, 0, 0), 600],
  ])('no position: %s', (_, blk, minute) => expect(pomodoroCycle(blk, minute)).toBeUndefined());

  it.each([
    [60, 25, 5, 2, 50],
    [70, 25, 5, 3, 60],
    [55, 25, 5, 2, 50],
    [0, 25, 5, 0, 0],
    [60, 0, 0, 0, 0],
  ])('cycleTotals(%s, %s, %s)', (length, work, rest, cycles, minutes) => {
    expect(cycleTotals(length, work, rest)).toEqual({ cycles, workMinutes: minutes });
  });
});

describe('blocks', () => {
  const blocks = [
    b({ id: 'a', start: 540, end: 600 }),
    b({ id: 'm', kind: 'meal', start: 720, end: 780 }),
    b({ id: 'c', start: 600, end: 720 }),
    b({ id: 'd', start: 780, end: 780 }),
  ];

  it('states, current and next', () => {
    expect([blockState(blocks[0]!, 599), blockState(blocks[0]!, 600), blockState(blocks[0]!, 539)]).toEqual([
      'now',
      'done',
      'later',
    ]);
    expect(currentBlock(blocks, 650)?.id).toBe('c');
    expect(currentBlock(blocks, 800)).toBeUndefined();
    expect(nextWorkBlock(blocks, 600)?.id).toBe('c');
    expect(nextWorkBlock(blocks, 700)?.id).toBe('d');
    expect(nextBlock(blocks, 600)?.id).toBe('m');
  });

  it('totals and sorting', () => {
    expect(workMinutes(blocks)).toBe(180);
    expect(breakMinutes(blocks)).toBe(60);
    expect(sortByStart(blocks).map((x) => x.id)).toEqual(['a', 'c', 'm', 'd']);
    expect(blocks[1]!.id).toBe('m');
  });

  it('work phrase number: one per cycle or per 30 minutes', () => {
    expect(workPhraseNumber(b({ start: 540, end: 720 }), 605)).toBe(3);
    expect(workPhraseNumber(pomo(540, 720), 605)).toBe(3);
    expect(phraseFor(['a', 'b', 'c'], 4)).toBe('a');
    expect(phraseFor(['a', 'b', 'c'], 0)).toBe('c');
    expect(phraseFor(['a', 'b', 'c'], -1)).toBe('b');
    expect(phraseFor([], 1)).toBe('');
  });
});

describe('weekdays and minimums', () => {
  it.each([
    [31, 'Mon to Fri'],
    [96, 'Sat to Sun'],
    [21, 'Mon, Wed, Fri'],
    [0, ''],
    [4, 'Wed'],
    [127, 'Mon to Sun'],
  ])('daysSummary(%s) = %s', (bits, text) => expect(daysSummary(bits)).toBe(text));

  it('toggles a day', () => expect(toggleDay(toggleDay(31, 5), 0)).toBe(62));

  it('day and week minimums', () => {
    const day = { mode: 'day' as const, minutes: 480, workDays: 31 };
    expect(dayMinimumFor(day, 5)).toBe(0);
    expect(dayMinimumFor(day, 2)).toBe(480);
    expect(weekMinimumOf(day)).toBe(2400);
    const week = { mode: 'week' as const, minutes: 2400, workDays: 31 };
    expect(dayMinimumFor(week, 2)).toBeUndefined();
    expect(weekMinimumOf(week)).toBe(2400);
    expect(weekMinimumOf(null)).toBeUndefined();
  });

  it('routine picker value', () => {
    const p = plan({ routineId: 'r2' }) as unknown as TodayPlan;
    const routines = [{ id: 'r1', name: 'A', days: 1, blocks: [] }, { id: 'r2', name: 'B', days: 2, blocks: [] }];
    expect(routinePickerValue(p, routines)).toBe('r2');
    expect(routinePickerValue({ ...p, edited: true }, routines)).toBe('edited');
    expect(routinePickerValue({ ...p, routineId: 'gone' }, routines)).toBe('');
  });
});

describe('clock and countdown texts', () => {
  inZone('America/New_York');
  it.each([
    [0, '12:00\u00a0AM'],
    [545, '9:05\u00a0AM'],
    [1439, '11:59\u00a0PM'],
    [1440, '12:00\u00a0AM'],
  ])('minuteClock(%s)', (m, text) => expect(minuteClock(m, local(2026, 3, 8, 12))).toBe(text));

  it('minute clock on a daylight-saving day counts wall-clock minutes', () => {
    // 2026-03-08: New York skips 2:00-3:00.
    expect(minuteClock(180, local(2026, 3, 8, 12))).toBe('3:00\u00a0AM');
  });

  it.each([
    [245_000, '4:05'],
    [244_001, '4:05'],
    [0, '0:00'],
    [-5000, '0:00'],
    [59_999, '1:00'],
  ])('countdownText(%s)', (ms, text) => expect(countdownText(ms)).toBe(text));

  it.each([
    [25 * 60_000, '25m'],
    [24 * 60_000 + 1, '25m'],
    [3_600_000, '1h'],
    [3_900_000, '1h 05m'],
    [-1, '0m'],
  ])('minutes left(%s)', (ms, text) => expect(minutesLeftText(ms)).toBe(text));

  it('open break lines and pomodoro break over', () => {
    const ends = local(2026, 3, 9, 13, 30);
    const p = plan({ openBreak: { kind: 'meal', startedAtMs: ends - 1, endsAtMs: ends } }) as unknown as TodayPlan;
    expect(openBreakLine(p)).toBe('Meal break · back at 1:30\u00a0PM');
    expect(openBreakLine({ ...p, openBreak: { ...p.openBreak!, kind: 'pomodoro' } })).toBe(
      'Pomodoro break · back at 1:30\u00a0PM',
    );
    expect(openBreakLine(plan() as unknown as TodayPlan)).toBeUndefined();
    expect(pomodoroBreakOver({ kind: 'pomodoro', startedAtMs: 0, endsAtMs: ends }, ends)).toBe(true);
    expect(pomodoroBreakOver({ kind: 'pomodoro', startedAtMs: 0, endsAtMs: ends }, ends - 1)).toBe(false);
    expect(pomodoroBreakOver({ kind: 'meal', startedAtMs: 0, endsAtMs: ends }, ends)).toBe(false);
  });
});
