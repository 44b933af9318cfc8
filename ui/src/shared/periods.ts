// Local calendar arithmetic. Midnights are built from the local year, month and day so a
// 23- or 25-hour day still starts at its own 00:00.

function toDate(at: Date | number): Date {
  return typeof at === 'number' ? new Date(at) : at;
}

/** Local 00:00 of the calendar day of `at`, in Unix milliseconds. */
export function localMidnightMs(at: Date | number = Date.now()): number {
  const d = toDate(at);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** 0 for Monday up to 6 for Sunday. */
export function weekdayIndex(at: Date | number): number {
  return (toDate(at).getDay() + 6) % 7;
}

export function startOfWeekMs(at: Date | number): number {
  const d = toDate(at);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - weekdayIndex(d)).getTime();
}

export function startOfMonthMs(at: Date | number): number {
  const d = toDate(at);
  return new Date(d.getFullYear(), d.getMonth(), 1).getTime();
}

export interface TotalsStarts {
  weekStartMs: number;
  monthStartMs: number;
}

export function totalsStarts(at: Date | number = Date.now()): TotalsStarts {
  return { weekStartMs: startOfWeekMs(at), monthStartMs: startOfMonthMs(at) };
}

export interface LocalDay {
  day: string;
  weekday: number;
  offsetMinutes: number;
  minute: number;
}

function pad(n: number, width: number): string {
  return String(n).padStart(width, '0');
}

/** The local day as the plan and break commands take it, computed at every call. */
export function currentLocalDay(at: Date | number = Date.now()): LocalDay {
  const d = toDate(at);
  return {
    day: `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1, 2)}-${pad(d.getDate(), 2)}`,
    weekday: weekdayIndex(d),
    offsetMinutes: -d.getTimezoneOffset(),
    minute: d.getHours() * 60 + d.getMinutes(),
  };
}

/** Fractional minutes from local midnight of today to `instantMs`. */
export function minutesSinceMidnight(instantMs: number, now: Date | number = Date.now()): number {
  return (instantMs - localMidnightMs(now)) / 60_000;
}
