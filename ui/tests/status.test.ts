import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, Reject } from '../src/bridge/fake';
import type { AgentStatus, AgentTotals, TodayPlan } from '../src/client/schemas';
import { totalsStarts } from '../src/shared/periods';
import { ShownTotal, shownTodaySeconds } from '../src/status/live';
import { PomodoroTrigger } from '../src/status/pomodoro';
import { readPopoverStatus, type PopoverStatus } from '../src/status/popoverStatus';
import { HeightFitter, reportableHeight } from '../src/status/WindowFrame';
import { block, plan, status, totals } from './fixtures';
import { inZone, local } from './tz';

inZone('Europe/Berlin');

function ready(
  s: Record<string, unknown>,
  t: Record<string, unknown> | null,
  fetchedAt: number,
  starts = { weekStartMs: 1000, monthStartMs: 2000 },
): PopoverStatus {
  return {
    kind: 'ready',
    status: status(s) as unknown as AgentStatus,
    totals: t ? { kind: 'ready', view: totals(t) as unknown as AgentTotals, starts } : { kind: 'unavailable' },
    fetchedAt,
  };
}

describe('live numbers', () => {
  it('today grows by the clock only while the timer runs', () => {
    expect(shownTodaySeconds(ready({ running: true }, null, 10_000), 70_000)).toBe(3660);
    expect(shownTodaySeconds(ready({ running: false }, null, 10_000), 70_000)).toBe(3600);
    expect(shownTodaySeconds(ready({ running: true }, null, 10_000), 5_000)).toBe(3600);
    expect(shownTodaySeconds({ kind: 'loading' }, 0)).toBeNull();
  });

  it('while entries wait, a lower total for the same period does not show', () => {
    const shown = new ShownTotal();
    const waiting = { pending: { entries: 1, screenshots: 0 } };
    expect(shown.show(ready(waiting, { seconds: 5000 }, 0), 0)).toBe(5000);
    expect(shown.show(ready(waiting, { seconds: 4000 }, 0), 0)).toBe(5000);
    // Screenshots waiting do not hold the total.
    expect(shown.show(ready({ pending: { entries: 0, screenshots: 3 } }, { seconds: 4000 }, 0), 0)).toBe(4000);
  });

  it.each([
    ['another period', { period: 'month' }, {}, undefined],
    ['a new week start', {}, {}, { weekStartMs: 9000, monthStartMs: 2000 }],
    ['the timer stopping', {}, { running: false }, undefined],
    ['a new auto-stop', {}, { autoStop: { reason: 'idle', atMs: 5, idleMinutes: 10 } }, undefined],
  ])('%s shows the fresh, lower total', (_, totalOver, statusOver, starts) => {
    const shown = new ShownTotal();
    const base = { running: true, startedAtMs: 1, pending: { entries: 2, screenshots: 0 } };
    expect(shown.show(ready(base, { seconds: 5000 }, 0), 0)).toBe(5000);
    expect(shown.show(ready({ ...base, ...statusOver }, { seconds: 4000, ...totalOver }, 0, starts), 0)).toBe(4000);
  });

  it('grows with the clock while running and forgets when totals are unavailable', () => {
    const shown = new ShownTotal();
    const run = { running: true, pending: { entries: 1, screenshots: 0 } };
    expect(shown.show(ready(run, { seconds: 100 }, 0), 60_000)).toBe(160);
    // A new read whose fetchedAt is later would fall back; the memory holds the number.
    expect(shown.show(ready(run, { seconds: 130 }, 60_000), 60_000)).toBe(160);
    expect(shown.show(ready(run, null, 0), 0)).toBeNull();
    expect(shown.show(ready(run, { seconds: 130 }, 60_000), 60_000)).toBe(130);
  });
});

describe('status reads', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = new FakeBridge().install();
  });

  it('reads status and totals together with the starts of now', async () => {
    const now = local(2026, 3, 1, 10); // a Sunday
    bridge.on('agent_status', status()).on('agent_totals', totals());
    const s = await readPopoverStatus(() => now);
    expect(s.kind).toBe('ready');
    expect(bridge.callsOf('agent_totals')[0]!.args).toEqual(totalsStarts(now));
    expect(bridge.callsOf('agent_totals')[0]!.args.weekStartMs).toBe(local(2026, 2, 23));
  });

  it('a failed totals read leaves the status ready; a failed status read is the error', async () => {
    bridge.on('agent_status', status()).on('agent_totals', new Reject('offline'));
    expect(await readPopoverStatus()).toMatchObject({ kind: 'ready', totals: { kind: 'unavailable' } });
    bridge.on('agent_status', new Reject('internal state lock is poisoned'));
    expect(await readPopoverStatus()).toEqual({ kind: 'error', message: 'internal state lock is poisoned' });
  });
});

describe('pomodoro trigger', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(blocks: Record<string, unknown>[], breakAnswer: () => Promise<null> = async () => null) {
    const asked: number[] = [];
    let planReply: () => Promise<TodayPlan> = async () => plan({ blocks }) as unknown as TodayPlan;
    const trigger = new PomodoroTrigger({
      todayPlan: () => planReply(),
      startPomodoroBreak: (m) => {
        asked.push(m);
        return breakAnswer();
      },
      clock: Date.now,
    });
    return { trigger, asked, setPlan: (f: () => Promise<TodayPlan>) => (planReply = f) };
  }

  const pomodoroBlock = (end: number) => block({ start: 540, end, pomodoro: { work_minutes: 25, break_minutes: 5 } });

  async function runChecks(trigger: PomodoroTrigger, run: number, from: number, until: number) {
    vi.setSystemTime(from);
    for (let t = from; t <= until; t += 20_000) {
      vi.setSystemTime(t);
      await trigger.check(run);
    }
  }

  it('asks for a 5-minute break at the first check at or after 9:35, once per run', async () => {
    const { trigger, asked } = setup([pomodoroBlock(600)]);
    const run = local(2026, 3, 9, 9, 10);
    await runChecks(trigger, run, local(2026, 3, 9, 9, 34, 30), local(2026, 3, 9, 9, 36, 30));
    expect(asked).toEqual([5]);
  });

  it('asks for 2 minutes when the block ends at 9:37', async () => {
    const { trigger, asked } = setup([pomodoroBlock(577)]);
    vi.setSystemTime(local(2026, 3, 9, 9, 35, 12));
    await trigger.check(local(2026, 3, 9, 9, 10));
    expect(asked).toEqual([2]);
  });

  it('after a failed start the next check tries again; a new run starts afresh', async () => {
    let fail = true;
    const { trigger, asked } = setup([pomodoroBlock(600)], async () => {
      if (fail) throw new Error('no');
      return null;
    });
    const run = local(2026, 3, 9, 9, 0);
    vi.setSystemTime(local(2026, 3, 9, 9, 26));
    await trigger.check(run);
    fail = false;
    vi.setSystemTime(local(2026, 3, 9, 9, 26, 20));
    await trigger.check(run);
    await trigger.check(run);
    expect(asked).toEqual([5, 5]);
    // Back to Work: a new run counts from its own start.
    const next = local(2026, 3, 9, 9, 30);
    vi.setSystemTime(local(2026, 3, 9, 9, 54));
    await trigger.check(next);
    expect(asked).toEqual([5, 5]);
    vi.setSystemTime(local(2026, 3, 9, 9, 55));
    await trigger.check(next);
    expect(asked).toEqual([5, 5, 5]);
  });

  it('does nothing with an open break, outside a pomodoro block or when the plan read fails', async () => {
    const { trigger, asked, setPlan } = setup([pomodoroBlock(600)]);
    const run = local(2026, 3, 9, 9, 0);
    vi.setSystemTime(local(2026, 3, 9, 9, 27));
    setPlan(async () =>
      plan({ blocks: [pomodoroBlock(600)], openBreak: { kind: 'meal', startedAtMs: 1, endsAtMs: 2 } }) as unknown as TodayPlan,
    );
    await trigger.check(run);
    setPlan(async () => plan({ blocks: [block({ start: 540, end: 600 })] }) as unknown as TodayPlan);
    await trigger.check(run);
    setPlan(async () => {
      throw new Error('db');
    });
    await trigger.check(run);
    expect(asked).toEqual([]);
  });

  it('overlapping checks of one run start one break', async () => {
    let release: () => void = () => {};
    const { trigger, asked } = setup([pomodoroBlock(600)], () => new Promise((r) => (release = () => r(null))));
    vi.setSystemTime(local(2026, 3, 9, 9, 27));
    const run = local(2026, 3, 9, 9, 0);
    const first = trigger.check(run);
    await Promise.resolve();
    await Promise.resolve();
    await trigger.check(run);
    release();
    await first;
    expect(asked).toEqual([5]);
  });
});

describe('height fitting', () => {
  it('reports only what a shown page of real width measures', () => {
    const cases: [DocumentVisibilityState, number, number, number, number | null][] = [
      ['visible', 340, 3, 836.2, 837],
      // Hidden at start in a window not shown yet: every word on its own line.
      ['hidden', 0, 3, 1074, null],
      ['hidden', 340, 3, 837, null],
      ['visible', 0, 3, 1074, null],
      ['visible', 340, 0, 0, null],
    ];
    for (const [visibilityState, innerWidth, children, height, want] of cases) {
      expect(reportableHeight({ visibilityState, innerWidth }, children, height), `${visibilityState} ${innerWidth}`).toBe(want);
    }
  });

  function fitter() {
    const sent: number[] = [];
    const pending: { resolve: () => void; reject: () => void }[] = [];
    const f = new HeightFitter((h) => {
      sent.push(h);
      return new Promise<void>((resolve, reject) => pending.push({ resolve, reject }));
    });
    return { f, sent, pending };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('sends a height once, not while it is in flight, and again after a failure', async () => {
    const { f, sent, pending } = fitter();
    f.report(300);
    f.report(300);
    expect(sent).toEqual([300]);
    pending[0]!.resolve();
    await settle();
    f.report(300);
    expect(sent).toEqual([300]);
    f.report(320);
    pending[1]!.reject();
    await settle();
    f.report(320);
    expect(sent).toEqual([300, 320, 320]);
  });

  it('a later height wins over an earlier answer', async () => {
    const { f, sent, pending } = fitter();
    f.report(300);
    f.report(340);
    pending[0]!.resolve();
    await settle();
    f.report(340);
    expect(sent).toEqual([300, 340]);
    pending[1]!.resolve();
    await settle();
    f.report(300);
    expect(sent).toEqual([300, 340, 300]);
  });
});
