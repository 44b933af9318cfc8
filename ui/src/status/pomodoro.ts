// Starts a pomodoro break by itself when the current block's cycle reaches its break:
// at most one per run of the timer.
import { useEffect } from 'preact/hooks';
import { planCommands } from '../client/commands';
import type { TodayPlan } from '../client/schemas';
import { currentBlock, pomodoroCycle } from '../plan/model';
import { currentLocalDay, minutesSinceMidnight, type LocalDay } from '../shared/periods';

export const POMODORO_CHECK_MS = 20_000;

export interface PomodoroDeps {
  todayPlan: (local: LocalDay) => Promise<TodayPlan>;
  startPomodoroBreak: (minutes: number) => Promise<null>;
  clock: () => number;
}

export class PomodoroTrigger {
  /** The run for which a break was started; survives between runs of the trigger. */
  private startedFor: number | null = null;

  constructor(private readonly deps: PomodoroDeps) {}

  async check(runStartedAtMs: number): Promise<void> {
    try {
      const at = this.deps.clock();
      const plan = await this.deps.todayPlan(currentLocalDay(at));
      if (plan.openBreak !== null || this.startedFor === runStartedAtMs) return;
      const block = currentBlock(plan.blocks, currentLocalDay(at).minute);
      if (!block) return;
      const position = pomodoroCycle(block, minutesSinceMidnight(at, at), minutesSinceMidnight(runStartedAtMs, at));
      if (!position?.onBreak) return;
      // Remembered before the call, so overlapping checks of one run start one break.
      this.startedFor = runStartedAtMs;
      await this.deps.startPomodoroBreak(Math.ceil(position.minutesToSwitch));
    } catch {
      this.startedFor = null;
    }
  }
}

export const pagePomodoroTrigger = new PomodoroTrigger({
  todayPlan: (local) => planCommands.today(local),
  startPomodoroBreak: (minutes) => planCommands.startPomodoroBreak(minutes),
  clock: Date.now,
});

/** Runs the trigger while a run is given: a check at once, then every 20 s, afresh
 *  whenever the run's start changes. */
export function usePomodoroTrigger(runStartedAtMs: number | null, trigger: PomodoroTrigger = pagePomodoroTrigger) {
  useEffect(() => {
    if (runStartedAtMs === null) return;
    void trigger.check(runStartedAtMs);
    const timer = setInterval(() => void trigger.check(runStartedAtMs), POMODORO_CHECK_MS);
    return () => clearInterval(timer);
  }, [runStartedAtMs, trigger]);
}
