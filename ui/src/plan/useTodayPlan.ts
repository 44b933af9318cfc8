import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../client/command';
import { planCommands } from '../client/commands';
import { onStatusChanged, subscribeWhileMounted } from '../client/events';
import type { TodayPlan } from '../client/schemas';
import { currentLocalDay } from '../shared/periods';

export const PLAN_REFRESH_MS = 30_000;

export interface TodayPlanState {
  today: TodayPlan | null;
  error: string | null;
  minute: number;
  /** The number of the load whose plan is shown, 0 before the first. */
  loaded: number;
  /** Starts a load and answers its number; loads are numbered in the order they start. */
  refresh: () => number;
}

/** Today's plan, loaded at mount, on every "status-changed" and every 30 s. */
export function useTodayPlan(): TodayPlanState {
  const [today, setToday] = useState<TodayPlan | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [minute, setMinute] = useState(() => currentLocalDay().minute);
  const [loaded, setLoaded] = useState(0);
  const alive = useRef(true);
  const started = useRef(0);
  const applied = useRef(0);

  const refresh = useCallback(() => {
    const local = currentLocalDay();
    const n = ++started.current;
    planCommands.today(local).then(
      (plan) => {
        // An older load that finishes after a newer one would bring back a plan already replaced.
        if (!alive.current || n < applied.current) return;
        applied.current = n;
        setToday(plan);
        setLoaded(n);
        setMinute(currentLocalDay().minute);
        setError(null);
      },
      (e: unknown) => {
        if (alive.current && n >= applied.current) setError(errorText(e));
      },
    );
    return n;
  }, []);

  useEffect(() => {
    alive.current = true;
    refresh();
    const reload = () => void refresh();
    const timer = setInterval(reload, PLAN_REFRESH_MS);
    const unsubscribe = subscribeWhileMounted(onStatusChanged(reload));
    return () => {
      alive.current = false;
      clearInterval(timer);
      unsubscribe();
    };
  }, [refresh]);

  return { today, error, minute, loaded, refresh };
}
