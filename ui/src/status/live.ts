// The numbers that move between reads: today's seconds and the week or month total.
import type { PopoverStatus } from './popoverStatus';

function runningExtra(state: Extract<PopoverStatus, { kind: 'ready' }>, now: number): number {
  return state.status.running ? Math.max(0, (now - state.fetchedAt) / 1000) : 0;
}

/** Today's seconds to show: the core's count, growing by the clock while the timer runs. */
export function shownTodaySeconds(state: PopoverStatus, now: number): number | null {
  if (state.kind !== 'ready') return null;
  return state.status.todaySeconds + runningExtra(state, now);
}

export function totalsKey(period: string, weekStartMs: number, monthStartMs: number): string {
  return `${period}:${weekStartMs}:${monthStartMs}`;
}

interface Memory {
  key: string;
  seconds: number;
  // The total is only held up while nothing changed that may lower it legitimately.
  running: boolean;
  autoStop: string;
}

/** The shown total never goes back for the same period while time entries wait for
 *  upload; one instance lives as long as the page. */
export class ShownTotal {
  private memory: Memory | null = null;

  show(state: PopoverStatus, now: number): number | null {
    if (state.kind !== 'ready' || state.totals.kind !== 'ready') {
      this.memory = null;
      return null;
    }
    const { view, starts } = state.totals;
    const fresh = view.seconds + runningExtra(state, now);
    const key = totalsKey(view.period, starts.weekStartMs, starts.monthStartMs);
    const running = state.status.running;
    const autoStop = JSON.stringify(state.status.autoStop);
    const m = this.memory;
    const held =
      state.status.pending.entries > 0 && m !== null && m.key === key && m.running === running && m.autoStop === autoStop;
    const shown = held ? Math.max(m.seconds, fresh) : fresh;
    this.memory = { key, seconds: shown, running, autoStop };
    return shown;
  }

  reset(): void {
    this.memory = null;
  }
}

export const pageShownTotal = new ShownTotal();
