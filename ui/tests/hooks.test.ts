// The data hooks of the plan and the popover, mounted for real (Preact runs their effects)
// over the fake bridge: they read at mount, read again on "status-changed", what a failed
// read leaves shown, and how the first mount takes the reads the page started early.
import { h, render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, Reject } from '../src/bridge/fake';
import { startFirstPlanRead, useTodayPlan, type TodayPlanState } from '../src/plan/useTodayPlan';
import { startFirstStatusRead, usePopoverStatus, type PopoverStatusSource } from '../src/status/popoverStatus';
import { FIRST_READS_KEPT_MS } from '../src/client/firstReads';
import { block, plan, status, totals } from './fixtures';
import { inZone, local } from './tz';

// Components that render nothing need no document: a bare parent is enough for Preact.
function mount<T>(hook: () => T): { current: () => T; first: () => T; unmount: () => void } {
  let latest: T | undefined;
  let first: T | undefined;
  function Probe() {
    latest = hook();
    if (first === undefined) first = latest;
    return null;
  }
  const parent = { childNodes: [], firstChild: null, nodeType: 1, insertBefore() {}, appendChild() {}, removeChild() {} };
  render(h(Probe, {}), parent as unknown as Element);
  return { current: () => latest as T, first: () => first as T, unmount: () => render(null, parent as unknown as Element) };
}

const waitFor = (check: () => void) => vi.waitFor(check, { timeout: 2000, interval: 5 });

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
});

describe('useTodayPlan', () => {
  it('reloads on status-changed and keeps the last good plan after a failed load', async () => {
    const first = plan({ blocks: [block({ name: 'First' })] });
    bridge.on('today_plan', first);
    const hook = mount<TodayPlanState>(useTodayPlan);
    await waitFor(() => expect(hook.current().today?.blocks[0]?.name).toBe('First'));
    await waitFor(() => expect([...bridge.listening.values()]).toContain('status-changed'));

    bridge.on('today_plan', new Reject('Quenlor Varez could not read the day plan.'));
    bridge.emit('status-changed');
    await waitFor(() => expect(hook.current().error).toBe('Quenlor Varez could not read the day plan.'));
    expect(hook.current().today?.blocks[0]?.name).toBe('First');
    expect(bridge.callsOf('today_plan')).toHaveLength(2);

    bridge.on('today_plan', plan({ blocks: [block({ name: 'Second' })] }));
    bridge.emit('status-changed');
    await waitFor(() => expect(hook.current().today?.blocks[0]?.name).toBe('Second'));
    expect(hook.current().error).toBeNull();

    hook.unmount();
    await waitFor(() => expect(bridge.listening.size).toBe(0));
    bridge.emit('status-changed');
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.callsOf('today_plan')).toHaveLength(3);
  });
});

describe('useTodayPlan across midnight', () => {
  inZone('Europe/Berlin');
  afterEach(() => vi.useRealTimers());

  it('names the day of the plan shown, which a failed load after midnight leaves as it was', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(local(2026, 12, 14, 23, 59));
    bridge.on('today_plan', plan({ blocks: [block({ name: 'Monday' })] }));
    const hook = mount<TodayPlanState>(useTodayPlan);
    await waitFor(() => expect(hook.current().day).toBe('2026-12-14'));
    await waitFor(() => expect([...bridge.listening.values()]).toContain('status-changed'));

    vi.setSystemTime(local(2026, 12, 15, 0, 1));
    bridge.on('today_plan', new Reject('Quenlor Varez could not read the day plan.'));
    bridge.emit('status-changed');
    await waitFor(() => expect(hook.current().error).not.toBeNull());
    expect(hook.current().today?.blocks[0]?.name).toBe('Monday');
    expect(hook.current().day).toBe('2026-12-14');

    bridge.on('today_plan', plan({ blocks: [block({ name: 'Tuesday' })] }));
    bridge.emit('status-changed');
    await waitFor(() => expect(hook.current().today?.blocks[0]?.name).toBe('Tuesday'));
    expect(hook.current().day).toBe('2026-12-15');
    expect((bridge.callsOf('today_plan').at(-1)?.args as { local: { day: string } }).local.day).toBe('2026-12-15');
    hook.unmount();
  });
});

describe('usePopoverStatus', () => {
  it('reloads on status-changed; a failed status read is the error, a failed totals read keeps the status', async () => {
    bridge.on('agent_status', status({ todaySeconds: 60 })).on('agent_totals', totals({ seconds: 600 }));
    const hook = mount<PopoverStatusSource>(usePopoverStatus);
    await waitFor(() => expect(hook.current().state.kind).toBe('ready'));
    await waitFor(() => expect([...bridge.listening.values()]).toContain('status-changed'));

    // Totals that fail to load leave the status shown, with the total unavailable.
    bridge.on('agent_status', status({ todaySeconds: 120 })).on('agent_totals', new Reject('offline'));
    bridge.emit('status-changed');
    await waitFor(() => {
      const s = hook.current().state;
      expect(s.kind === 'ready' && s.status.todaySeconds).toBe(120);
      expect(s.kind === 'ready' && s.totals.kind).toBe('unavailable');
    });

    bridge.on('agent_status', new Reject('The local data could not be read.'));
    bridge.emit('status-changed');
    await waitFor(() => expect(hook.current().state).toEqual({ kind: 'error', message: 'The local data could not be read.' }));

    bridge.on('agent_status', status({ todaySeconds: 180 })).on('agent_totals', totals({ seconds: 900 }));
    bridge.emit('status-changed');
    await waitFor(() => {
      const s = hook.current().state;
      expect(s.kind === 'ready' && s.status.todaySeconds).toBe(180);
      expect(s.kind === 'ready' && s.totals.kind === 'ready' && s.totals.view.seconds).toBe(900);
    });
    expect(bridge.callsOf('agent_status')).toHaveLength(4);
    hook.unmount();
  });
});

describe('reads started with the page', () => {
  it('the first status source to mount takes the read in flight; one built again reads anew', async () => {
    bridge.on('agent_status', status({ todaySeconds: 60 })).on('agent_totals', totals({ seconds: 600 }));
    startFirstStatusRead();
    const hook = mount<PopoverStatusSource>(usePopoverStatus);
    await waitFor(() => expect(hook.current().state.kind).toBe('ready'));
    await waitFor(() => expect([...bridge.listening.values()]).toContain('status-changed'));
    expect(bridge.callsOf('agent_status')).toHaveLength(1);
    hook.unmount();

    bridge.on('agent_status', status({ todaySeconds: 120 }));
    const again = mount<PopoverStatusSource>(usePopoverStatus);
    await waitFor(() => {
      const s = again.current().state;
      expect(s.kind === 'ready' && s.status.todaySeconds).toBe(120);
    });
    expect(bridge.callsOf('agent_status')).toHaveLength(2);
    again.unmount();
  });

  it.each([
    { when: 'has come before the first render', early: true },
    { when: 'is still on its way at the first render', early: false },
  ])('a first plan read that $when is shown without a second read', async ({ early }) => {
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    bridge.on('today_plan', async () => {
      if (!early) await held;
      return plan({ blocks: [block({ name: 'Early' })] });
    });
    startFirstPlanRead();
    if (early) await new Promise((r) => setTimeout(r, 20));
    const hook = mount<TodayPlanState>(useTodayPlan);
    expect(hook.first().today?.blocks[0]?.name).toBe(early ? 'Early' : undefined);
    release();
    await waitFor(() => expect(hook.current().today?.blocks[0]?.name).toBe('Early'));
    await waitFor(() => expect([...bridge.listening.values()]).toContain('status-changed'));
    expect(bridge.callsOf('today_plan')).toHaveLength(1);
    expect(hook.current().loaded).toBe(1);

    // Later loads are the hook's own, numbered after the first.
    bridge.on('today_plan', plan({ blocks: [block({ name: 'Later' })] }));
    bridge.emit('status-changed');
    await waitFor(() => expect(hook.current().today?.blocks[0]?.name).toBe('Later'));
    expect(hook.current().loaded).toBe(2);
    hook.unmount();
  });
});

// A change the core makes after it answered an early read, before the hook that takes the read
// listens itself: the page must not keep showing what the read saw.
describe('a status change while the early reads are on their way', () => {
  const hooks = [
    {
      name: 'status',
      start: startFirstStatusRead,
      cmd: 'agent_status',
      mount: () => mount<PopoverStatusSource>(usePopoverStatus),
      answer: (v: string) => (bridge.on('agent_status', status({ memberName: v })).on('agent_totals', totals()), undefined),
      shown: (hook: { current: () => unknown }) => {
        const s = (hook.current() as PopoverStatusSource).state;
        return s.kind === 'ready' ? s.status.memberName : null;
      },
    },
    {
      name: 'plan',
      start: startFirstPlanRead,
      cmd: 'today_plan',
      mount: () => mount<TodayPlanState>(useTodayPlan),
      answer: (v: string) => (bridge.on('today_plan', plan({ blocks: [block({ name: v })] })), undefined),
      shown: (hook: { current: () => unknown }) => (hook.current() as TodayPlanState).today?.blocks[0]?.name ?? null,
    },
  ];
  const listens = () => [...bridge.listening.values()].filter((e) => e === 'status-changed').length;

  it.each(hooks.flatMap((h) => ['before the view mounts', 'after its first render'].map((when) => ({ ...h, when }))))(
    '$name: a change $when is read again',
    async ({ start, cmd, mount: mountHook, answer, shown, when }) => {
      answer('Before');
      start();
      await waitFor(() => expect(bridge.callsOf(cmd)).toHaveLength(1));
      await new Promise((r) => setTimeout(r, 10));
      answer('After');
      const hook = when === 'before the view mounts' ? (bridge.emit('status-changed'), mountHook()) : mountHook();
      if (when === 'after its first render') bridge.emit('status-changed');
      await waitFor(() => expect(shown(hook)).toBe('After'));
      // Only the hook's own subscription is left once it listens.
      await waitFor(() => expect(listens()).toBe(1));
      hook.unmount();
      await waitFor(() => expect(listens()).toBe(0));
    },
  );

  it('without a change both early reads are taken, and the early listener ends with them', async () => {
    hooks.forEach((h) => h.answer('Only'));
    startFirstStatusRead();
    startFirstPlanRead();
    const both = hooks.map((h) => h.mount());
    await waitFor(() => hooks.forEach((h, i) => expect(h.shown(both[i]!)).toBe('Only')));
    await waitFor(() => expect(listens()).toBe(2));
    expect(bridge.callsOf('agent_status')).toHaveLength(1);
    expect(bridge.callsOf('today_plan')).toHaveLength(1);
    both.forEach((h) => h.unmount());
  });

  it('early reads that fail show the same sentences as the hooks\' own reads', async () => {
    bridge.on('agent_status', new Reject('The local data could not be read.')).on('agent_totals', totals());
    bridge.on('today_plan', new Reject('Quenlor Varez could not read the day plan.'));
    startFirstStatusRead();
    startFirstPlanRead();
    await waitFor(() => expect(bridge.callsOf('today_plan')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 10));
    const source = mount<PopoverStatusSource>(usePopoverStatus);
    const day = mount<TodayPlanState>(useTodayPlan);
    await waitFor(() => expect(source.current().state).toEqual({ kind: 'error', message: 'The local data could not be read.' }));
    await waitFor(() => expect(day.current().error).toBe('Quenlor Varez could not read the day plan.'));
    expect(bridge.callsOf('agent_status')).toHaveLength(1);
    expect(bridge.callsOf('today_plan')).toHaveLength(1);
    source.unmount();
    day.unmount();
  });

  it('an early read no view takes is dropped after a while, and its listener with it', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      hooks[1]!.answer('Old');
      startFirstPlanRead();
      await vi.advanceTimersByTimeAsync(0);
      await vi.waitFor(() => expect(listens()).toBe(1));
      await vi.advanceTimersByTimeAsync(FIRST_READS_KEPT_MS);
      await vi.waitFor(() => expect(listens()).toBe(0));
    } finally {
      vi.useRealTimers();
    }
    hooks[1]!.answer('New');
    const hook = hooks[1]!.mount();
    await waitFor(() => expect(hooks[1]!.shown(hook)).toBe('New'));
    expect(bridge.callsOf('today_plan')).toHaveLength(2);
    hook.unmount();
  });
});
