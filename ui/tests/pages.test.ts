// The rules the preview window and the Routines and Screenshots tabs compute by themselves.
import { describe, expect, it } from 'vitest';
import { check } from '../src/client/schema';
import { ImportError } from '../src/client/schemas';
import type { Block, Routine } from '../src/client/schemas';
import { coveredMinutes } from '../src/views/preview/PreviewView';
import { coveredSeconds } from '../src/views/today/ScreenshotsTab';
import { problemLine, problemLines, rejectedMessage, routineSummary, sameRoutine, type ImportProblem } from '../src/views/today/routines';
import { block } from './fixtures';

describe('covered time', () => {
  it.each([
    [0, 1],
    [89_000, 1],
    [90_000, 2],
    [629_000, 10],
    [-60_000, 1],
  ])('the preview counts %i ms as %i minutes', (span, minutes) => {
    expect(coveredMinutes({ capturedAtMs: 1_000_000, coversFromMs: 1_000_000 - span })).toBe(minutes);
  });

  it('a sent screenshot covers whole seconds, never fewer than none', () => {
    const item = (span: number) => ({ id: 'x', takenAtMs: 10_000_000, coversFromMs: 10_000_000 - span, removal: null, minutesRemoved: null });
    expect([coveredSeconds(item(600_400)), coveredSeconds(item(600_500)), coveredSeconds(item(-5_000))]).toEqual([600, 601, 0]);
  });
});

describe('unsaved routine edits', () => {
  const b = (over: Partial<Block>) => block(over) as unknown as Block;
  const loaded: Routine = {
    id: 'r',
    name: 'Weekdays',
    days: 31,
    blocks: [b({ id: '2', start: 780, end: 900 }), b({ id: '1', pomodoro: { work_minutes: 25, break_minutes: 5 } })],
  };
  it.each<[string, Routine, boolean]>([
    ['the same routine', { ...loaded }, true],
    ['blocks in another order', { ...loaded, blocks: [...loaded.blocks].reverse() }, true],
    ['only part and shortened changed', { ...loaded, blocks: loaded.blocks.map((x) => ({ ...x, part: 'first', shortened: true })) }, true],
    ['a name with spaces', { ...loaded, name: 'Weekdays ' }, false],
    ['another day', { ...loaded, days: 63 }, false],
    ['a pomodoro break changed', { ...loaded, blocks: [loaded.blocks[0]!, { ...loaded.blocks[1]!, pomodoro: { work_minutes: 25, break_minutes: 10 } }] }, false],
    ['a pomodoro removed', { ...loaded, blocks: [loaded.blocks[0]!, { ...loaded.blocks[1]!, pomodoro: null }] }, false],
    ['a block placed otherwise', { ...loaded, blocks: [loaded.blocks[0]!, { ...loaded.blocks[1]!, placement: 'fixed' }] }, false],
    ['a block fewer', { ...loaded, blocks: [loaded.blocks[0]!] }, false],
  ])('%s', (_, working, same) => {
    expect(sameRoutine(working, loaded)).toBe(same);
  });

  it('summarises days and work minutes', () => {
    expect(routineSummary(loaded.days, loaded.blocks)).toBe('Mon to Fri · 5h of work');
    expect(routineSummary(0, [])).toBe('No days set · 0m of work');
  });
});

describe('rejected routine files', () => {
  // Problems as the core sends them, through the reply schema.
  const parse = (error: unknown) => {
    const checked = check(ImportError, error);
    if (!checked.ok) throw new Error('refused');
    return checked.value;
  };
  const problem = (routine: string | null, block: string | null, issue: Record<string, unknown>) => ({ routine, block, issue });

  it('writes every issue with its label, capitalised and closed when it has none', () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ code: 'missing', field: 'name' }, 'name is missing'],
      [{ code: 'wrongType', field: 'days' }, 'days has the wrong kind of value'],
      [{ code: 'tooManyBlocks', maximum: 48 }, 'the routine has more than 48 blocks'],
      [{ code: 'duplicateId' }, 'another routine in the file has the same id'],
      [{ code: 'emptyName' }, 'the name is empty'],
      [{ code: 'nameTooLong' }, 'the name is longer than 80 characters'],
      [{ code: 'repeatedDay', day: 'tue' }, 'tue is listed twice'],
      [{ code: 'missingStart' }, 'a fixed block needs a start'],
      [{ code: 'missingLength' }, 'the block needs minutes, an end or a pomodoro count'],
      [{ code: 'endBeforeStart' }, 'the end is before the start'],
      [{ code: 'overlaps' }, 'the block starts before the one above it ends'],
      [{ code: 'unknownPlacement', placement: 'soft-ish' }, 'soft-ish is not a placement. Use fixed, flexible or soft'],
    ];
    const error = parse({ kind: 'invalid', problems: cases.map(([issue]) => problem('R', 'B', issue)) });
    if (error.kind !== 'invalid') throw new Error('kind');
    expect(error.problems.map(problemLine)).toEqual(cases.map(([, t]) => `R, B: ${t}.`));
    const bare = parse({ kind: 'invalid', problems: [problem(null, null, { code: 'emptyId' })] });
    if (bare.kind !== 'invalid') throw new Error('kind');
    expect(problemLine(bare.problems[0]!)).toBe('The id is empty.');
    expect(rejectedMessage(bare)).toBe('Fix these problems in the file and import it again:');
  });

  it('shows the first eight problems once each and counts the rest', () => {
    const same = problem('R', null, { code: 'emptyName' }) as unknown as ImportProblem;
    const other = (n: number) => problem('R', `B${n}`, { code: 'overlaps' }) as unknown as ImportProblem;
    const nine = [same, same, ...[1, 2, 3, 4, 5, 6].map(other), other(7)];
    expect(problemLines(nine)).toEqual({
      lines: ['R: the name is empty.', ...[1, 2, 3, 4, 5, 6].map((n) => `R, B${n}: the block starts before the one above it ends.`)],
      more: 'And 1 more problem.',
    });
    expect(problemLines(nine.slice(0, 8)).more).toBeNull();
  });

  it('refuses an issue the reply schema does not know', () => {
    expect(check(ImportError, { kind: 'invalid', problems: [problem(null, null, { code: 'outOfRange', field: 'x' })] }).ok).toBe(false);
    expect(check(ImportError, { kind: 'invalid', problems: [problem(null, null, { code: 'sideways' })] }).ok).toBe(false);
  });
});
