// The status source of the popover and the Today window: the status snapshot, the totals
// and a one-second clock. Only the core's "status-changed" and the views' own actions
// trigger a read; the clock only redraws.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../client/command';
import { agentCommands } from '../client/commands';
import { onStatusChanged, subscribeWhileMounted } from '../client/events';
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

export function usePopoverStatus(): PopoverStatusSource {
  const [state, setState] = useState<PopoverStatus>({ kind: 'loading' });
  const [now, setNow] = useState(() => Date.now());
  const alive = useRef(true);

  const refresh = useCallback(() => {
    // Overlapping reads are neither queued nor cancelled: the last to finish wins. The first
    // screen with text waits for the page's fonts (see shared/fonts).
    Promise.all([readPopoverStatus(), fontsSettled()]).then(([next]) => {
      if (alive.current) setState(next);
    });
  }, []);

  useEffect(() => {
    alive.current = true;
    refresh();
    const stopClock = everyWhileVisible(() => setNow(Date.now()), 1000);
    const unsubscribe = subscribeWhileMounted(onStatusChanged(refresh));
    return () => {
      alive.current = false;
      stopClock();
      unsubscribe();
    };
  }, [refresh]);

  return { state, now, refresh };
}
