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
  refresh: () => void;
}

/** Today's plan, loaded at mount, on every "status-changed" and every 30 s. */
export function useTodayPlan(): TodayPlanState {
  const [today, setToday] = useState<TodayPlan | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [minute, setMinute] = useState(() => currentLocalDay().minute);
  const alive = useRef(true);

  const refresh = useCallback(() => {
    const local = currentLocalDay();
    planCommands.today(local).then(
      (plan) => {
        if (!alive.current) return;
        setToday(plan);
        setMinute(currentLocalDay().minute);
        setError(null);
      },
      (e: unknown) => {
        if (alive.current) setError(errorText(e));
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    refresh();
    const timer = setInterval(refresh, PLAN_REFRESH_MS);
    const unsubscribe = subscribeWhileMounted(onStatusChanged(refresh));
    return () => {
      alive.current = false;
      clearInterval(timer);
      unsubscribe();
    };
  }, [refresh]);

  return { today, error, minute, refresh };
}
