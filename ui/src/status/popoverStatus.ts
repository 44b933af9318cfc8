// The status source of the popover and the Today window: the status snapshot, the totals
// and a one-second clock. Only the core's "status-changed" and the views' own actions
// trigger a read; the clock only redraws.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../client/command';
import { agentCommands } from '../client/commands';
import { onStatusChanged, subscribeWhileMounted } from '../client/events';
import { startFirstRead, type FirstRead, type TakenRead } from '../client/firstReads';
import type { AgentStatus, AgentTotals } from '../client/schemas';
import { fontsSettled } from '../shared/fonts';
import { totalsStarts, type TotalsStarts } from '../shared/periods';
import { everyWhileVisible } from '../shared/visibleTimer';

export type TotalsState = { kind: 'ready'; view: AgentTotals; starts: TotalsStarts } | { kind: 'unavailable' };

export type PopoverStatus =
  | { kind: 'loading' }
  | { kind: 'ready'; status: AgentStatus; totals: TotalsState; fetchedAt: number }
  | { kind: 'error'; message: string };

/** One read of status and totals together; never rejects. */
export async function readPopoverStatus(clock: () => number = Date.now): Promise<PopoverStatus> {
  const starts = totalsStarts(clock());
  const [status, totals] = await Promise.allSettled([agentCommands.status(), agentCommands.totals(starts)]);
  if (performance.getEntriesByName('status_read').length === 0) performance.mark('status_read');
  if (status.status === 'rejected') return { kind: 'error', message: errorText(status.reason) };
  return {
    kind: 'ready',
    status: status.value,
    totals: totals.status === 'fulfilled' ? { kind: 'ready', view: totals.value, starts } : { kind: 'unavailable' },
    fetchedAt: clock(),
  };
}

export interface PopoverStatusSource {
  state: PopoverStatus;
  now: number;
  refresh: () => void;
}

// The first read of the popover's page, started before its view renders (see main.tsx).
let firstRead: FirstRead<PopoverStatus> | null = null;

/** Starts the status read of the page's first screen now, so that it travels while the page
 *  renders and loads its fonts; the first status source to mount takes it. */
export function startFirstStatusRead(): void {
  firstRead = startFirstRead(() => readPopoverStatus());
}

function takeFirstRead(): TakenRead<PopoverStatus> | null {
  return firstRead?.take() ?? null;
}

export function usePopoverStatus(): PopoverStatusSource {
  const [state, setState] = useState<PopoverStatus>({ kind: 'loading' });
  const [now, setNow] = useState(() => Date.now());
  // Taken at the first render, so a view that fails and is built again reads anew.
  const [first] = useState(takeFirstRead);
  const alive = useRef(true);

  const apply = useCallback((read: Promise<PopoverStatus>) => {
    // Overlapping reads are neither queued nor cancelled: the last to finish wins. The first
    // screen with text waits for the page's fonts (see shared/fonts).
    Promise.all([read, fontsSettled()]).then(([next]) => {
      if (alive.current) setState(next);
    });
  }, []);
  const refresh = useCallback(() => apply(readPopoverStatus()), [apply]);

  useEffect(() => {
    alive.current = true;
    apply(first?.read ?? readPopoverStatus());
    const stopClock = everyWhileVisible(() => setNow(Date.now()), 1000);
    const registration = onStatusChanged(refresh);
    if (first) {
      // A change that came while the taken read was out is read now that this listens.
      const settle = () => {
        if (first.settle() && alive.current) refresh();
      };
      registration.then(settle, settle);
    }
    const unsubscribe = subscribeWhileMounted(registration);
    return () => {
      alive.current = false;
      stopClock();
      unsubscribe();
    };
  }, [apply, first, refresh]);

  return { state, now, refresh };
}
