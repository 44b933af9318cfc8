// The activity panel's day choices and event texts.
import type { ActivityEvent } from '../../client/schemas';
import { formatLongDate, formatShortDate, plural } from '../../shared/format';
import { currentLocalDay } from '../../shared/periods';
import { texts } from '../../shared/texts';

export interface DayChoice {
  key: string;
  label: string;
  longLabel: string;
}

/** Today and the six days before it, today first, each taken at its local noon. */
export function dayChoices(now: number): DayChoice[] {
  const d = new Date(now);
  const out: DayChoice[] = [];
  for (let back = 0; back < 7; back++) {
    const noon = new Date(d.getFullYear(), d.getMonth(), d.getDate() - back, 12).getTime();
    const label = back === 0 ? texts.activity.today : back === 1 ? texts.activity.yesterday : formatShortDate(noon);
    out.push({ key: currentLocalDay(noon).day, label, longLabel: formatLongDate(noon) });
  }
  return out;
}

export function shownDay(choices: readonly DayChoice[], chosen: string): DayChoice {
  return choices.find((c) => c.key === chosen) ?? (choices[0] as DayChoice);
}

const stopped = new Set(['idle_paused', 'sleep_paused', 'app_closed_running']);

export function isStopped(event: ActivityEvent): boolean {
  return stopped.has(event.code);
}

export function eventText(event: ActivityEvent): string {
  const e = texts.activity.events;
  if (event.code === 'idle_paused') return e.idle_paused(plural(event.idleMinutes ?? 0, 'minute', 'minutes'));
  return e[event.code as Exclude<keyof typeof e, 'idle_paused'>];
}
