// The day plan as the UI reasons about it. Minutes are minutes of the local day.
import type { Block, OpenBreak, Routine, TodayPlan, WorkMinimum } from '../client/schemas';
import { formatClockTime, formatMinutes } from '../shared/format';
import { localMidnightMs } from '../shared/periods';
import { texts } from '../shared/texts';

export type BlockState = 'done' | 'now' | 'later';

export interface CyclePosition {
  cycle: number;
  cycles: number;
  onBreak: boolean;
  minutesToSwitch: number;
  switchesAt: number;
}

export const weekdayNames = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'] as const;

/** The clock text of a minute of today; 1440 is the midnight that ends the day. */
export function minuteClock(minute: number, now: Date | number = Date.now()): string {
  const mid = new Date(localMidnightMs(now));
  const at = new Date(mid.getFullYear(), mid.getMonth(), mid.getDate(), 0, minute);
  return formatClockTime(at.getTime());
}

/** m:ss from whole seconds rounded up, never below 0. */
export function countdownText(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function minutesLeftText(ms: number): string {
  return formatMinutes(Math.max(0, Math.ceil(ms / 60_000)));
}

export function blockState(block: Block, minute: number): BlockState {
  if (block.end <= minute) return 'done';
  if (block.start <= minute) return 'now';
  return 'later';
}

export function currentBlock(blocks: readonly Block[], minute: number): Block | undefined {
  return blocks.find((b) => blockState(b, minute) === 'now');
}

function firstStarting(blocks: readonly Block[], keep: (b: Block) => boolean): Block | undefined {
  let best: Block | undefined;
  for (const b of blocks) if (keep(b) && (best === undefined || b.start < best.start)) best = b;
  return best;
}

export function nextWorkBlock(blocks: readonly Block[], minute: number): Block | undefined {
  return firstStarting(blocks, (b) => b.kind === 'work' && b.start >= minute);
}

export function nextBlock(blocks: readonly Block[], minute: number): Block | undefined {
  return firstStarting(blocks, (b) => b.start > minute);
}

export function blockLength(block: Block): number {
  return Math.max(0, block.end - block.start);
}

export function workMinutes(blocks: readonly Block[]): number {
  return blocks.reduce((sum, b) => sum + (b.kind === 'work' ? blockLength(b) : 0), 0);
}

export function breakMinutes(blocks: readonly Block[]): number {
  return blocks.reduce((sum, b) => sum + (b.kind === 'work' ? 0 : blockLength(b)), 0);
}

export function sortByStart<T extends { start: number }>(blocks: readonly T[]): T[] {
  return [...blocks].sort((a, b) => a.start - b.start);
}

export function hasDay(bits: number, day: number): boolean {
  return ((bits >> day) & 1) === 1;
}

export function toggleDay(bits: number, day: number): number {
  return bits ^ (1 << day);
}

export function daysSummary(bits: number): string {
  const days = [0, 1, 2, 3, 4, 5, 6].filter((d) => hasDay(bits, d));
  if (days.length === 0) return '';
  const first = days[0]!;
  const last = days[days.length - 1]!;
  if (days.length === 1) return weekdayNames[first] ?? '';
  if (last - first === days.length - 1) return `${weekdayNames[first]} to ${weekdayNames[last]}`;
  return days.map((d) => weekdayNames[d] ?? '').join(', ');
}

export function cycleTotals(length: number, work: number, rest: number): { cycles: number; workMinutes: number } {
  const l = work + rest;
  if (l <= 0 || length <= 0) return { cycles: 0, workMinutes: 0 };
  const cycles = Math.ceil(length / l);
  let sum = 0;
  for (let n = 0; n < cycles; n++) sum += Math.min(work, length - n * l);
  return { cycles, workMinutes: sum };
}

/** Where `minute` falls in a pomodoro block: anchored to the block, or, with `workSince`,
 *  to the running timer's start (both minutes since local midnight, possibly fractional). */
export function pomodoroCycle(block: Block, minute: number, workSince?: number): CyclePosition | undefined {
  const p = block.pomodoro;
  if (!p || minute < block.start || minute >= block.end) return undefined;
  const work = p.work_minutes;
  const rest = p.break_minutes;
  const l = work + rest;
  if (l <= 0) return undefined;
  const cycle = Math.floor((minute - block.start) / l) + 1;
  const { cycles } = cycleTotals(blockLength(block), work, rest);
  if (workSince === undefined) {
    const pos = (minute - block.start) % l;
    const onBreak = pos >= work;
    const minutesToSwitch = Math.min(onBreak ? l - pos : work - pos, block.end - minute);
    return { cycle, cycles, onBreak, minutesToSwitch, switchesAt: minute + minutesToSwitch };
  }
  const breakStart = Math.max(block.start, workSince) + work;
  const onBreak = minute >= breakStart;
  const sw = Math.min(onBreak ? minute + rest : breakStart, block.end);
  return { cycle, cycles, onBreak, minutesToSwitch: Math.ceil(sw - minute), switchesAt: Math.floor(sw) };
}

export function dayMinimumFor(minimum: WorkMinimum | null, weekday: number): number | undefined {
  if (!minimum || minimum.mode !== 'day') return undefined;
  return hasDay(minimum.workDays, weekday) ? minimum.minutes : 0;
}

export function weekMinimumOf(minimum: WorkMinimum | null): number | undefined {
  if (!minimum) return undefined;
  if (minimum.mode === 'week') return minimum.minutes;
  let days = 0;
  for (let d = 0; d < 7; d++) if (hasDay(minimum.workDays, d)) days++;
  return minimum.minutes * days;
}

export function routinePickerValue(plan: TodayPlan, routines: readonly Routine[]): string {
  if (plan.edited) return 'edited';
  return routines.find((r) => r.id === plan.routineId)?.id ?? '';
}

export function phraseFor(list: readonly string[], n: number): string {
  if (list.length === 0) return '';
  const i = (((n - 1) % list.length) + list.length) % list.length;
  return list[i] ?? '';
}

export function workPhraseNumber(block: Block, minute: number, workSince?: number): number {
  const pos = pomodoroCycle(block, minute, workSince);
  return pos ? pos.cycle : Math.floor((minute - block.start) / 30) + 1;
}

export function pomodoroBreakOver(openBreak: OpenBreak | null, nowMs: number): boolean {
  return openBreak !== null && openBreak.kind === 'pomodoro' && nowMs >= openBreak.endsAtMs;
}

export function openBreakLine(plan: TodayPlan): string | undefined {
  const b = plan.openBreak;
  if (!b) return undefined;
  return texts.plan.openBreak[b.kind](formatClockTime(b.endsAtMs));
}
