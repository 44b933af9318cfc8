import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../client/command';
import { planCommands } from '../client/commands';
import { onStatusChanged, subscribeWhileMounted } from '../client/events';
import { startFirstRead, type FirstRead, type TakenRead } from '../client/firstReads';
import type { TodayPlan } from '../client/schemas';
import { currentLocalDay } from '../shared/periods';

export const PLAN_REFRESH_MS = 30_000;

export interface TodayPlanState {
  today: TodayPlan | null;
  error: string | null;
  minute: number;
  /** The local day ("YYYY-MM-DD") that the shown plan was loaded for; null before the first. */
  day: string | null;
  /** The number of the load whose plan is shown, 0 before the first. */
  loaded: number;
  /** Starts a load and answers its number; loads are numbered in the order they start. */
  refresh: () => number;
}

// The first plan read of the popover's page, started before its view renders (see main.tsx);
// `plan` holds its answer once it came.
let firstRead: { read: FirstRead<TodayPlan>; plan: TodayPlan | null; day: string } | null = null;

/** Starts the plan read of the page's first screen now; the first `useTodayPlan` to mount
 *  takes it, and shows its plan in its first render when it has already come. */
export function startFirstPlanRead(): void {
  const local = currentLocalDay();
  const first = {
    day: local.day,
    read: startFirstRead(() => {
      const read = planCommands.today(local);
      read.then(
        (plan) => (first.plan = plan),
        () => {},
      );
      return read;
    }),
    plan: null as TodayPlan | null,
  };
  firstRead = first;
}

function takeFirstRead(): { taken: TakenRead<TodayPlan>; plan: TodayPlan | null; day: string } | null {
  const first = firstRead;
  const taken = first?.read.take() ?? null;
  return first && taken ? { taken, plan: first.plan, day: first.day } : null;
}

/** Today's plan, loaded at mount, on every "status-changed" and every 30 s. */
export function useTodayPlan(): TodayPlanState {
  // Taken at the first render, so a view that fails and is built again reads anew; `ready`
  // is the plan that render shows, when it had come by then.
  const [{ first, ready }] = useState(() => {
    const taken = takeFirstRead();
    return { first: taken, ready: taken?.plan ?? null };
  });
  const [today, setToday] = useState<TodayPlan | null>(ready);
  const [error, setError] = useState<string | null>(null);
  const [minute, setMinute] = useState(() => currentLocalDay().minute);
  const [day, setDay] = useState<string | null>(ready && first ? first.day : null);
  const [loaded, setLoaded] = useState(ready ? 1 : 0);
  const alive = useRef(true);
  const started = useRef(ready ? 1 : 0);
  const applied = useRef(ready ? 1 : 0);

  const load = useCallback((early?: { read: Promise<TodayPlan>; day: string }) => {
    const local = currentLocalDay();
    const n = ++started.current;
    const forDay = early ? early.day : local.day;
    (early ? early.read : planCommands.today(local)).then(
      (plan) => {
        // An older load that finishes after a newer one would bring back a plan already replaced.
        if (!alive.current || n < applied.current) return;
        applied.current = n;
        setToday(plan);
        setDay(forDay);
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
  const refresh = useCallback(() => load(), [load]);

  useEffect(() => {
    alive.current = true;
    // A first plan already shown needs no second read at once.
    if (ready === null) load(first ? { read: first.taken.read, day: first.day } : undefined);
    const reload = () => void refresh();
    const timer = setInterval(reload, PLAN_REFRESH_MS);
    const registration = onStatusChanged(reload);
    if (first) {
      // A change that came while the taken read was out is read now that this listens.
      const settle = () => {
        if (first.taken.settle() && alive.current) reload();
      };
      registration.then(settle, settle);
    }
    const unsubscribe = subscribeWhileMounted(registration);
    return () => {
      alive.current = false;
      clearInterval(timer);
      unsubscribe();
    };
  }, [first, ready, load, refresh]);

  return { today, error, minute, day, loaded, refresh };
}
