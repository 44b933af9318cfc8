// Durations, counts, clock times and dates: always en-US in the computer's time zone,
// whatever language the system runs in.

export function formatMinutes(minutes: number): string {
  const t = Math.max(0, Math.floor(Number.isFinite(minutes) ? minutes : 0));
  const h = Math.floor(t / 60);
  const r = t % 60;
  if (h === 0) return `${r}m`;
  if (r === 0) return `${h}h`;
  return `${h}h ${String(r).padStart(2, '0')}m`;
}

/** Seconds are cut to whole minutes, never rounded up. */
export function formatSeconds(seconds: number): string {
  return formatMinutes(Math.floor(seconds / 60));
}

export function plural(n: number, singular: string, pluralWords: string): string {
  return `${n} ${n === 1 ? singular : pluralWords}`;
}

const NBSP = '\u00a0';

// Formatters follow the zone in force when they are made; the zone can change while the
// page lives, so each call makes its own (cheap next to a render).
function format(ms: number, options: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat('en-US', options).format(ms);
}

export function formatClockTime(ms: number): string {
  return format(ms, { hour: 'numeric', minute: '2-digit', hour12: true }).replace(/\s+(?=[AP]M$)/u, NBSP);
}

export function formatShortDate(ms: number): string {
  return format(ms, { weekday: 'short', month: 'short', day: 'numeric' });
}

export function formatLongDate(ms: number): string {
  return format(ms, { weekday: 'long', month: 'long', day: 'numeric' });
}

export function formatMonth(ms: number): string {
  return format(ms, { month: 'long' });
}
