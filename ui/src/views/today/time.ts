// The time field's pure parts: labels, the 5-minute list, reading typed times, the filter,
// keyboard moves and where the list goes.
import { formatMinutes } from '../../shared/format';

export const LAST_OPTION = 1439;
export const STEP = 5;
export const LIST_MARGIN = 8;
export const LIST_ROWS = 5;
export const PAGE_OPTIONS = 12;

export interface TimeOption {
  minute: number;
  label: string;
  duration: string | null;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** 12-hour label with a plain space; 1440, the end of the day, reads 12:00 AM. */
export function timeLabel(minute: number): string {
  const h = Math.floor(minute / 60) % 24;
  const hour = h % 12 === 0 ? 12 : h % 12;
  return `${hour}:${pad2(minute % 60)} ${h < 12 ? 'AM' : 'PM'}`;
}

export function timeOptions(after: number | null = null): TimeOption[] {
  const first = after === null ? 0 : Math.floor(after / STEP) * STEP + STEP;
  const out: TimeOption[] = [];
  for (let m = first; m <= LAST_OPTION; m += STEP) {
    out.push({ minute: m, label: timeLabel(m), duration: after === null ? null : formatMinutes(m - after) });
  }
  return out;
}

export function optionText(option: TimeOption): string {
  return option.duration === null ? option.label : `${option.label} · ${option.duration}`;
}

export function normalTyped(text: string): string {
  return text.trim().toLowerCase().replace(/[\s.]/gu, '');
}

const TYPED = /^(?:(\d{1,2}):(\d{2})|(\d{1,4}))([ap])?m?$/u;

/** The minute of the day a typed text means, or null when it means none. */
export function parseTypedTime(text: string): number | null {
  const m = TYPED.exec(normalTyped(text));
  if (!m) return null;
  let hours: number;
  let minutes: number;
  if (m[3] !== undefined) {
    const digits = m[3];
    if (digits.length <= 2) {
      hours = Number(digits);
      minutes = 0;
    } else {
      hours = Number(digits.slice(0, -2));
      minutes = Number(digits.slice(-2));
    }
  } else {
    hours = Number(m[1]);
    minutes = Number(m[2]);
  }
  if (minutes > 59) return null;
  const half = m[4];
  if (half === undefined) return hours <= 23 ? hours * 60 + minutes : null;
  if (hours < 1 || hours > 12) return null;
  return ((hours % 12) + (half === 'p' ? 12 : 0)) * 60 + minutes;
}

export function optionKeys(minute: number): string[] {
  const h = Math.floor(minute / 60);
  const mm = pad2(minute % 60);
  const h12 = h % 12 === 0 ? 12 : h % 12;
  return [`${h12}${mm}${h < 12 ? 'am' : 'pm'}`, `${h}${mm}`, `${pad2(h)}${mm}`];
}

export function filterOptions(options: readonly TimeOption[], text: string): TimeOption[] {
  const q = normalTyped(text).replace(':', '');
  if (q === '') return [...options];
  return options.filter((o) => optionKeys(o.minute).some((k) => k.startsWith(q)));
}

export function firstAtOrAfter(options: readonly TimeOption[], minute: number): number {
  if (options.length === 0) return -1;
  const i = options.findIndex((o) => o.minute >= minute);
  return i === -1 ? options.length - 1 : i;
}

export type CommitResult = { kind: 'accept'; minute: number } | { kind: 'close' } | { kind: 'problem'; problem: Problem };
export type Problem = 'unreadable' | 'tooEarly';

/** What Enter, Tab or leaving the field does with the field's state. */
export function commitTyped(
  text: string,
  typed: boolean,
  active: number,
  shown: readonly TimeOption[],
  after: number | null,
): CommitResult {
  const chosen = active >= 0 ? shown[active] : undefined;
  if (chosen) return { kind: 'accept', minute: chosen.minute };
  if (!typed) return { kind: 'close' };
  const parsed = parseTypedTime(text);
  if (parsed !== null && (after === null || parsed > after)) return { kind: 'accept', minute: parsed };
  const first = shown[0];
  if (first) return { kind: 'accept', minute: first.minute };
  return { kind: 'problem', problem: parsed === null ? 'unreadable' : 'tooEarly' };
}

export type MoveKey = 'ArrowDown' | 'ArrowUp' | 'PageDown' | 'PageUp' | 'Home' | 'End';

export function isMoveKey(key: string): key is MoveKey {
  return ['ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'Home', 'End'].includes(key);
}

/** The active index after a moving key, clamped to a list of `length` options. */
export function moveIndex(key: MoveKey, active: number, length: number): number {
  const last = length - 1;
  const clamp = (i: number) => Math.min(last, Math.max(0, i));
  switch (key) {
    case 'ArrowDown':
      return active < 0 ? 0 : clamp(active + 1);
    case 'ArrowUp':
      return active < 0 ? last : clamp(active - 1);
    case 'PageDown':
      return clamp(active + PAGE_OPTIONS);
    case 'PageUp':
      return clamp(active - PAGE_OPTIONS);
    case 'Home':
      return 0;
    case 'End':
      return last;
  }
}

export interface Placement {
  side: 'below' | 'above';
  room: number;
}

/** Below when it fits there or there is at least as much room below as above. */
export function placeList(m: {
  fullHeight: number;
  rowHeight: number;
  fieldTop: number;
  fieldBottom: number;
  frameTop: number;
  frameBottom: number;
}): Placement {
  const rows = LIST_ROWS * m.rowHeight;
  const height = Math.min(m.fullHeight, rows);
  const below = m.frameBottom - m.fieldBottom - LIST_MARGIN;
  const above = m.fieldTop - m.frameTop - LIST_MARGIN;
  const side = below >= height || below >= above ? 'below' : 'above';
  return { side, room: Math.min(rows, side === 'below' ? below : above) };
}
