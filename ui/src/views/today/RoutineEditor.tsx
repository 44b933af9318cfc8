// One routine's editor: name, weekdays and blocks on a working copy; nothing reaches the
// core before Save Routine.
import { useCallback, useEffect, useId, useRef, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { planCommands } from '../../client/commands';
import type { Block, Routine, WorkMinimum } from '../../client/schemas';
import { breakMinutes, hasDay, sortByStart, toggleDay, weekdayNames, workMinutes } from '../../plan/model';
import { formatMinutes } from '../../shared/format';
import { texts } from '../../shared/texts';
import { BlockEditor } from './BlockEditor';
import { BlockRow } from './BlockRow';
import { newBlockAfter, withoutBlock, withSaved } from './editor';
import { ROUTINE_NAME_MAX, sameRoutine, type UnsavedRoutine } from './routines';

export interface RoutineEditorProps {
  routine: Routine;
  isSaved: boolean;
  minimum: WorkMinimum | null;
  onSaved: () => void;
  onDeleted: () => void;
  onUsedToday: () => void;
  onUnsavedChange: (unsaved: UnsavedRoutine | null) => void;
}

export function RoutineEditor({
  routine,
  isSaved,
  minimum,
  onSaved,
  onDeleted,
  onUsedToday,
  onUnsavedChange,
}: RoutineEditorProps) {
  const t = texts.routines;
  const [working, setWorking] = useState<Routine>(routine);
  const [editing, setEditing] = useState<{ block: Block; isNew: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const hintId = useId();
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  /** Runs one action; its failure's sentence goes to the error line. */
  const run = useCallback(async (action: () => Promise<unknown>, then: () => void): Promise<boolean> => {
    try {
      await action();
    } catch (e) {
      if (alive.current) setError(errorText(e));
      return false;
    }
    if (alive.current) setError(null);
    then();
    return true;
  }, []);

  const trimmed = working.name.trim();
  const save = useCallback(
    () => run(() => planCommands.saveRoutine({ ...working, name: working.name.trim() }), onSaved),
    [run, working, onSaved],
  );
  const unchanged = sameRoutine(working, routine);
  const guardName = trimmed === '' ? routine.name : trimmed;

  const report = useRef(onUnsavedChange);
  report.current = onUnsavedChange;
  useEffect(() => {
    report.current(unchanged ? null : { name: guardName, save });
  }, [unchanged, guardName, save]);
  useEffect(() => () => report.current(null), []);

  const blocks = sortByStart(working.blocks);
  const work = formatMinutes(workMinutes(blocks));
  const breaks = formatMinutes(breakMinutes(blocks));
  const canUseToday = isSaved && unchanged;

  return (
    <section class="plan-panel" aria-label={working.name}>
      <label class="plan-field">
        <span class="plan-field-label">{t.name}</span>
        <input
          class="text-input"
          type="text"
          maxLength={ROUTINE_NAME_MAX}
          value={working.name}
          onInput={(e) => {
            const name = e.currentTarget.value;
            setWorking((w) => ({ ...w, name }));
          }}
        />
      </label>
      <div class="plan-days" role="group" aria-label={t.days}>
        {weekdayNames.map((day, i) => (
          <button
            key={day}
            type="button"
            class="plan-day-toggle"
            aria-pressed={hasDay(working.days, i) ? 'true' : 'false'}
            onClick={() => setWorking((w) => ({ ...w, days: toggleDay(w.days, i) }))}
          >
            {day}
          </button>
        ))}
      </div>
      <p class="plan-meta tabular">
        {minimum?.mode === 'day'
          ? t.totalsWithMinimum(work, breaks, formatMinutes(minimum.minutes))
          : t.totals(work, breaks)}
      </p>
      <ul class="plan-blocks">
        {blocks.map((block) => (
          <BlockRow
            key={block.id}
            block={block}
            minute={-1}
            running={false}
            loggedSeconds={0}
            onEdit={(b) => setEditing({ block: b, isNew: false })}
          />
        ))}
      </ul>
      <div class="plan-actions plan-actions-row">
        <button type="button" class="button" onClick={() => setEditing({ block: newBlockAfter(blocks), isNew: true })}>
          {t.addBlock}
        </button>
        <button
          type="button"
          class="button"
          disabled={!canUseToday}
          aria-describedby={canUseToday ? undefined : hintId}
          onClick={() => void run(() => planCommands.applyRoutineToday(routine), onUsedToday)}
        >
          {t.useToday}
        </button>
        <span class="plan-spacer" />
        <button
          type="button"
          class="button plan-destructive"
          onClick={() => void run(() => planCommands.deleteRoutine(routine.id), onDeleted)}
        >
          {t.deleteRoutine}
        </button>
        <button type="button" class="button button-primary" disabled={trimmed === ''} onClick={() => void save()}>
          {t.saveRoutine}
        </button>
      </div>
      {!canUseToday && (
        <p class="plan-meta" id={hintId}>
          {t.useTodayHint}
        </p>
      )}
      {error !== null && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
      {editing !== null && (
        <BlockEditor
          block={editing.block}
          others={blocks}
          isNew={editing.isNew}
          onSave={(saved) => {
            setEditing(null);
            setWorking((w) => ({ ...w, blocks: withSaved(w.blocks, saved) }));
          }}
          onDelete={(id) => {
            setEditing(null);
            setWorking((w) => ({ ...w, blocks: withoutBlock(w.blocks, id) }));
          }}
          onClose={() => setEditing(null)}
        />
      )}
    </section>
  );
}
