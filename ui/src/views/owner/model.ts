// What the team and member-day screens compute from the server's records.
import type { MemberDay, Organization, TeamMember } from '../../client/schemas';
import { formatClockTime, formatMinutes, formatSeconds } from '../../shared/format';
import { currentLocalDay } from '../../shared/periods';
import { texts } from '../../shared/texts';

/** Seconds to whole minutes, halves up. */
export function roundedMinutes(seconds: number): number {
  return Math.floor(seconds / 60 + 0.5);
}

/** Set bits among bits 0 (Monday) to 6 (Sunday). */
export function workDayCount(workDays: number): number {
  let n = 0;
  for (let bit = 0; bit < 7; bit++) if (Math.floor(workDays / 2 ** bit) % 2 === 1) n++;
  return n;
}

export function minimumText(minimum: NonNullable<Organization['minimum']>): string {
  const days = Math.max(1, workDayCount(minimum.work_days));
  const perDay = minimum.mode === 'day' ? minimum.minutes : Math.floor(minimum.minutes / days + 0.5);
  const perWeek = minimum.mode === 'week' ? minimum.minutes : minimum.minutes * days;
  return texts.owner.minimum(formatMinutes(perDay), formatMinutes(perWeek));
}

export function teamHeading(org: Organization): string {
  return texts.owner.teamHeading(org.name, org.timezone, org.minimum ? minimumText(org.minimum) : null);
}

export function withMinimum(seconds: number, minimumSeconds: number | null): string {
  return minimumSeconds === null
    ? formatSeconds(seconds)
    : texts.owner.ofMinimum(formatSeconds(seconds), formatSeconds(minimumSeconds));
}

/** The screenshots cell: its lines, or "None", or nothing at all. */
export function screenshotLines(member: TeamMember): string[] {
  const lines: string[] = [];
  const { discarded_today: discarded, deleted_today: deleted } = member;
  if (discarded.count > 0) lines.push(texts.owner.discardedLine(discarded.count, roundedMinutes(discarded.seconds)));
  if (deleted.count > 0) lines.push(texts.owner.deletedLine(deleted.count, roundedMinutes(deleted.seconds)));
  if (lines.length === 0 && member.last_screenshot_at === null) lines.push(texts.owner.noScreenshots);
  return lines;
}

/** A server date-time as a clock time; a text that is no instant is shown as it came. */
export function clockOf(dateTime: string): string {
  const ms = Date.parse(dateTime);
  return Number.isFinite(ms) ? formatClockTime(ms) : dateTime;
}

export function todayLocalDate(now: number = Date.now()): string {
  return currentLocalDay(now).day;
}

/** Local midnight of a "YYYY-MM-DD" date and of the calendar day after it. */
export function dayBounds(day: string): { startMs: number; endMs: number } | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/u.exec(day);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  return { startMs: new Date(y, mo, d).getTime(), endMs: new Date(y, mo, d + 1).getTime() };
}

type DayBlock = MemberDay['blocks'][number];

/** Blocks that have started by `now`, and those still to come, each in the order received. */
export function splitBlocks(blocks: DayBlock[], now: number): { started: DayBlock[]; later: DayBlock[] } {
  const started: DayBlock[] = [];
  const later: DayBlock[] = [];
  for (const b of blocks) {
    const at = Date.parse(b.starts_at);
    (Number.isFinite(at) && at > now ? later : started).push(b);
  }
  return { started, later };
}

export function plannedNext(later: DayBlock[]): string {
  return texts.owner.plannedNext(later.map((b) => `${b.name} ${clockOf(b.starts_at)}`).join(', '));
}

export function pomodoroLines(blocks: DayBlock[]): string[] {
  const lines: string[] = [];
  for (const b of blocks) {
    if (b.pomodoro_work_minutes !== null && b.pomodoro_break_minutes !== null) {
      lines.push(texts.owner.pomodoroLine(b.name, b.pomodoro_work_minutes, b.pomodoro_break_minutes));
    }
  }
  return lines;
}

export function dayMinimumLine(day: MemberDay): string | null {
  if (day.minimum_seconds === null || day.week_minimum_seconds === null) return null;
  return texts.owner.dayMinimum(
    formatSeconds(day.minimum_seconds),
    formatSeconds(day.week_seconds),
    formatSeconds(day.week_minimum_seconds),
  );
}

function removalCounts(day: MemberDay) {
  const { discarded, deleted } = day.screenshots;
  return { discarded: discarded.count, deleted: deleted.count, minutes: roundedMinutes(discarded.seconds + deleted.seconds) };
}

export function takenLine(day: MemberDay, now: number = Date.now()): string {
  return texts.owner.taken(day.screenshots.taken, day.day === todayLocalDate(now));
}

export function removalsLine(day: MemberDay): string {
  const r = removalCounts(day);
  return texts.owner.removals(r.discarded, r.deleted, r.minutes);
}

export function adminCountsLine(day: MemberDay, now: number = Date.now()): string {
  const r = removalCounts(day);
  return texts.owner.adminCounts(takenLine(day, now), r.discarded, r.deleted, r.minutes);
}
