// What the break sheet and the on-break panel say, from the plan and the break preview.
import type { Block, BreakPreview, OpenBreak } from '../../client/schemas';
import { blockLength, currentBlock, minuteClock, nextWorkBlock, phraseFor, pomodoroCycle } from '../../plan/model';
import { formatClockTime, formatMinutes } from '../../shared/format';
import { texts } from '../../shared/texts';

export const SHEET_CHOICES = [15, 30, 45, 60] as const;
export const CUSTOM_LIMITS = { min: 1, max: 240 } as const;
export const SHEET_START_MINUTES = 30;

export interface PreviewLines {
  endsAtFixed: string | null;
  resumes: string | null;
  moves: string[];
  trimmed: string | null;
}

export function previewLines(
  preview: BreakPreview | null,
  present: readonly Block[],
  clock: (m: number) => string = (m) => minuteClock(m),
): PreviewLines {
  const lines: PreviewLines = { endsAtFixed: null, resumes: null, moves: [], trimmed: null };
  if (!preview) return lines;
  const s = texts.breakSheet;
  if (preview.endsAtFixed) {
    lines.endsAtFixed = s.endsAtFixed(preview.endsAtFixed.name, clock(preview.endsAtFixed.start), clock(preview.breakBlock.end));
  }
  const r = preview.resumes;
  if (r) lines.resumes = s.resumes(r.name, clock(r.start), clock(r.end));
  for (const b of preview.blocks) {
    const before = present.find((p) => p.id === b.id);
    if (!before || before.start === b.start) continue;
    const lost = blockLength(before) - blockLength(b);
    if (lost > 0) lines.moves.push(s.moves(b.name, clock(b.start), formatMinutes(lost)));
  }
  if (preview.trimmedByFixed && r) {
    let fixed: Block | undefined;
    for (const b of present) {
      if (b.placement === 'fixed' && b.start >= r.end && (fixed === undefined || b.start < fixed.start)) fixed = b;
    }
    if (fixed) lines.trimmed = s.trimmed(r.name, clock(r.end), fixed.name, clock(fixed.start));
  }
  return lines;
}

export interface OnBreakView {
  title: string;
  next: string;
  meta: string;
  cycle: string | null;
  over: boolean;
  paused: string;
  phrase: string | null;
  callout: string;
  addMinutes: number;
  addLabel: string;
}

/** The on-break panel's texts at the instant `now`, for the plan's blocks at its minute. */
export function onBreakView(open: OpenBreak, blocks: readonly Block[], minute: number, now: number): OnBreakView {
  const t = texts.onBreak;
  const current = currentBlock(blocks, minute);
  const nextBlock = current?.kind === 'work' ? current : nextWorkBlock(blocks, minute);
  const next = nextBlock?.name ?? t.work;
  const pomodoro = open.kind === 'pomodoro';
  const over = pomodoro && now >= open.endsAtMs;
  const position = current ? pomodoroCycle(current, minute) : undefined;
  return {
    title: t.titles[open.kind],
    next,
    meta: pomodoro
      ? t.then(next, nextBlock ? minuteClock(nextBlock.end) : formatClockTime(open.endsAtMs))
      : t.backAt(formatClockTime(open.endsAtMs), next),
    cycle:
      pomodoro && !over && position
        ? texts.plan.cycleBreakUntil(position.cycle, position.cycles, formatClockTime(open.endsAtMs))
        : null,
    over,
    paused: pomodoro ? t.pomodoroPaused(formatClockTime(open.startedAtMs)) : t.timerPaused(formatClockTime(open.startedAtMs)),
    phrase: pomodoro ? phraseFor(texts.phrases.rest, position?.cycle ?? 1) : null,
    callout: pomodoro ? t.pomodoroCallout : t.resumeCallout(next),
    addMinutes: pomodoro ? 5 : 15,
    addLabel: pomodoro ? t.addFive : t.addFifteen,
  };
}
