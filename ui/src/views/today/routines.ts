// Routine rules the Routines tab draws from: row summaries, unsaved edits, and the lines
// of a rejected routine file.
import type { Block, ImportPick, Routine } from '../../client/schemas';
import { daysSummary, sortByStart, workMinutes } from '../../plan/model';
import { formatMinutes } from '../../shared/format';
import { texts } from '../../shared/texts';

export type ImportPreview = Extract<ImportPick, { status: 'preview' }>;
export type ImportError = Extract<ImportPick, { status: 'rejected' }>['error'];
export type ImportProblem = Extract<ImportError, { kind: 'invalid' }>['problems'][number];

/** What a routine editor hands the window's unsaved-changes guard. */
export interface UnsavedRoutine {
  name: string;
  save: () => Promise<boolean>;
}

export const ROUTINE_NAME_MAX = 80;
export const PROBLEM_LINES_MAX = 8;

export function newRoutine(id: string = crypto.randomUUID()): Routine {
  return { id, name: texts.routines.newName, days: 0, blocks: [] };
}

export function routineSummary(days: number, blocks: readonly Block[]): string {
  const work = formatMinutes(workMinutes(blocks));
  const summary = daysSummary(days);
  return summary === '' ? texts.routines.noDays(work) : texts.routines.summary(summary, work);
}

function sameBlock(a: Block, b: Block): boolean {
  return (
    a.id === b.id &&
    a.name === b.name &&
    a.kind === b.kind &&
    a.start === b.start &&
    a.end === b.end &&
    a.placement === b.placement &&
    (a.pomodoro?.work_minutes ?? null) === (b.pomodoro?.work_minutes ?? null) &&
    (a.pomodoro?.break_minutes ?? null) === (b.pomodoro?.break_minutes ?? null)
  );
}

/** Whether the working copy still matches the routine as loaded; a block's part and
 *  shortened flag are left out, as the core sets them, not the member. */
export function sameRoutine(working: Routine, loaded: Routine): boolean {
  if (working.name !== loaded.name || working.days !== loaded.days) return false;
  if (working.blocks.length !== loaded.blocks.length) return false;
  const a = sortByStart(working.blocks);
  const b = sortByStart(loaded.blocks);
  return a.every((block, i) => sameBlock(block, b[i]!));
}

function issueText(issue: ImportProblem['issue']): string {
  const t = texts.exchange.issues;
  switch (issue.code) {
    case 'missing':
    case 'wrongType':
    case 'badTime':
      return t[issue.code](issue.field);
    case 'outOfRange':
      return t.outOfRange(issue.field, issue.minimum, issue.maximum);
    case 'tooManyRoutines':
    case 'tooManyBlocks':
      return t[issue.code](issue.maximum);
    case 'unknownDay':
    case 'repeatedDay':
    case 'dayInTwoRoutines':
      return t[issue.code](issue.day);
    case 'unknownCategory':
      return t.unknownCategory(issue.category);
    case 'unknownPlacement':
      return t.unknownPlacement(issue.placement);
    default:
      return t[issue.code];
  }
}

export function problemLine(problem: ImportProblem): string {
  const issue = issueText(problem.issue);
  const label = [problem.routine, problem.block].filter((l): l is string => l !== null).join(', ');
  if (label === '') return `${issue.charAt(0).toUpperCase()}${issue.slice(1)}.`;
  return `${label}: ${issue}.`;
}

/** The lines of the first problems, each shown once, and the tail line for the rest. */
export function problemLines(problems: readonly ImportProblem[]): { lines: string[]; more: string | null } {
  const lines = [...new Set(problems.slice(0, PROBLEM_LINES_MAX).map(problemLine))];
  const rest = problems.length - PROBLEM_LINES_MAX;
  return { lines, more: rest > 0 ? texts.exchange.more(rest) : null };
}

export function rejectedMessage(error: ImportError): string {
  const t = texts.exchange.rejected;
  if (error.kind === 'unsupportedVersion') return t.unsupportedVersion(error.version);
  return t[error.kind];
}
