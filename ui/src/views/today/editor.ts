// The block editor's rules: the default new block, the checks before a save, the pomodoro
// fields and the tags of a block row.
import type { Block } from '../../client/schemas';
import { blockLength, blockState, cycleTotals } from '../../plan/model';
import { formatMinutes, formatSeconds, plural } from '../../shared/format';
import { texts } from '../../shared/texts';

export const POMODORO_WORK = { min: 5, max: 120 } as const;
export const POMODORO_REST = { min: 1, max: 60 } as const;
export const NAME_MAX = 80;
export const POMODORO_DIGITS = 3;
const LAST_START = 1380;
const DAY_END = 1439;

export function newBlockAfter(blocks: readonly Block[], id: string = crypto.randomUUID()): Block {
  let latest: Block | undefined;
  for (const b of blocks) if (latest === undefined || b.end >= latest.end) latest = b;
  const start = latest === undefined ? 540 : Math.min(latest.end, LAST_START);
  return {
    id,
    name: texts.editor.newBlockName,
    kind: 'work',
    start,
    end: Math.min(start + 60, DAY_END),
    placement: 'flexible',
    pomodoro: null,
    part: null,
    shortened: false,
  };
}

/** What typing leaves in a pomodoro field: digits only, at most three. */
export function pomodoroDigits(text: string): string {
  return text.replace(/\D/gu, '').slice(0, POMODORO_DIGITS);
}

function inRange(text: string, range: { min: number; max: number }): number | null {
  if (!/^\d+$/u.test(text)) return null;
  const n = Number(text);
  return n >= range.min && n <= range.max ? n : null;
}

export function pomodoroValues(work: string, rest: string): { work: number; rest: number } | null {
  const w = inRange(work, POMODORO_WORK);
  const r = inRange(rest, POMODORO_REST);
  return w === null || r === null ? null : { work: w, rest: r };
}

export function pomodoroProblem(work: string, rest: string): string | null {
  if (inRange(work, POMODORO_WORK) === null) return texts.editor.problems.pomodoroWork;
  if (inRange(rest, POMODORO_REST) === null) return texts.editor.problems.pomodoroBreak;
  return null;
}

/** The line under the pomodoro fields. */
export function pomodoroLine(length: number, work: string, rest: string): string {
  const v = pomodoroValues(work, rest);
  if (v === null) return texts.editor.limits(POMODORO_WORK.min, POMODORO_WORK.max, POMODORO_REST.min, POMODORO_REST.max);
  const t = cycleTotals(length, v.work, v.rest);
  return texts.editor.cycles(plural(t.cycles, 'cycle', 'cycles'), formatMinutes(length), formatMinutes(t.workMinutes));
}

export function blockProblem(block: Block, others: readonly Block[]): string | null {
  if (block.name.trim() === '') return texts.editor.problems.noName;
  if (block.end <= block.start) return texts.editor.problems.endBeforeStart;
  if (others.some((o) => o.id !== block.id && o.start < block.end && block.start < o.end)) {
    return texts.editor.problems.overlap;
  }
  return null;
}

export interface EditorDraft {
  block: Block;
  pomodoroOn: boolean;
  work: string;
  rest: string;
}

export function editorDraft(block: Block): EditorDraft {
  return {
    block: { ...block },
    pomodoroOn: block.pomodoro !== null,
    work: block.pomodoro ? String(block.pomodoro.work_minutes) : '25',
    rest: block.pomodoro ? String(block.pomodoro.break_minutes) : '5',
  };
}

/** The block a save hands on, or the sentence that keeps the editor open. */
export function saveDraft(
  draft: EditorDraft,
  opened: Block,
  others: readonly Block[],
): { ok: true; block: Block } | { ok: false; problem: string } {
  const withPomodoro = draft.block.kind === 'work' && draft.pomodoroOn;
  if (withPomodoro) {
    const problem = pomodoroProblem(draft.work, draft.rest);
    if (problem !== null) return { ok: false, problem };
  }
  const block: Block = {
    ...draft.block,
    name: draft.block.name.trim(),
    pomodoro: withPomodoro ? { work_minutes: Number(draft.work), break_minutes: Number(draft.rest) } : null,
    part: opened.part,
    shortened: opened.shortened,
  };
  const problem = blockProblem(block, others);
  return problem === null ? { ok: true, block } : { ok: false, problem };
}

export interface Tag {
  text: string;
  time: boolean;
}

export function blockTags(block: Block, minute: number, running: boolean, loggedSeconds: number): Tag[] {
  const t = texts.editor.tags;
  const state = blockState(block, minute);
  const tags: Tag[] = [];
  const add = (text: string, time = false) => tags.push({ text, time });
  if (state === 'done') add(t.done);
  if (state === 'done' && loggedSeconds > 0) add(t.logged(formatSeconds(loggedSeconds)), true);
  if (state === 'now' && running && block.kind === 'work') add(t.running);
  if (block.kind === 'meal') add(t.meal);
  if (block.kind === 'personal') add(t.personal);
  if (block.kind !== 'work') add(t.notWork);
  add(block.placement === 'fixed' ? t.fixed : t.flexible);
  if (block.pomodoro) add(t.pomodoro(block.pomodoro.work_minutes, block.pomodoro.break_minutes), true);
  if (block.part === 'first') add(t.first);
  if (block.part === 'second') add(t.second);
  if (block.shortened) add(t.shortened);
  return tags;
}

export function spanText(block: Block, minute: number, clock: (m: number) => string): string {
  if (blockState(block, minute) === 'now') {
    return texts.plan.spanLeft(clock(block.start), clock(block.end), formatMinutes(block.end - minute));
  }
  return texts.plan.span(clock(block.start), clock(block.end), formatMinutes(blockLength(block)));
}

/** The list that a save of `saved` sends: the others in their order, then the saved one. */
export function withSaved(blocks: readonly Block[], saved: Block): Block[] {
  return [...blocks.filter((b) => b.id !== saved.id), saved];
}

export function withoutBlock(blocks: readonly Block[], id: string): Block[] {
  return blocks.filter((b) => b.id !== id);
}
