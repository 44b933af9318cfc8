// The Today window's Routines tab: the saved routines, the editor of the selected one, and
// the routine files. The window owns the unsaved-changes guard and hands in `leave`.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { planCommands } from '../../client/commands';
import type { Routine, WorkMinimum } from '../../client/schemas';
import { texts } from '../../shared/texts';
import { RoutineEditor } from './RoutineEditor';
import { ExchangeActions, ImportPreviewDialog, ImportRejectedDialog, useRoutineExchange } from './RoutineExchange';
import { newRoutine, routineSummary, type UnsavedRoutine } from './routines';

export interface RoutinesTabProps {
  minimum: WorkMinimum | null;
  /** Switches the window to the Today tab and refreshes plan and status. */
  onUsedToday: () => void;
  onUnsavedChange: (unsaved: UnsavedRoutine | null) => void;
  /** Runs the action now, or after the member's choice while there are unsaved edits. */
  leave: (action: () => void) => void;
  /** After a save, a deletion or an import: others showing the routines read them again. */
  onRoutinesChanged?: () => void;
}

export function RoutinesTab({ minimum, onUsedToday, onUnsavedChange, leave, onRoutinesChanged }: RoutinesTabProps) {
  const t = texts.routines;
  const [routines, setRoutines] = useState<Routine[] | null>(null);
  const [selected, setSelected] = useState<Routine | null>(null);
  const [generation, setGeneration] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  const load = useCallback(() => {
    planCommands.routines().then(
      (list) => {
        if (!alive.current) return;
        setRoutines(list);
        setError(null);
      },
      (e: unknown) => alive.current && setError(errorText(e)),
    );
  }, []);

  const changed = useRef(onRoutinesChanged);
  changed.current = onRoutinesChanged;
  const settled = useCallback(() => {
    setSelected(null);
    load();
    changed.current?.();
  }, [load]);

  const exchange = useRoutineExchange(settled);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  // The editor starts again from the routine as loaded, so discarded edits are gone.
  const freshEditorThen = (action: () => Promise<void>) =>
    leave(() => {
      setGeneration((g) => g + 1);
      void action();
    });

  const isSaved = selected !== null && (routines ?? []).some((r) => r.id === selected.id);

  return (
    <div class="plan-grid plan-grid-list">
      <div class="plan-side">
        <div class="plan-day-head">
          <h2 class="plan-title">{t.heading}</h2>
          <button type="button" class="button" onClick={() => leave(() => setSelected(newRoutine()))}>
            {t.newRoutine}
          </button>
        </div>
        <p class="callout">{t.callout}</p>
        {routines !== null && routines.length === 0 && (
          <div class="plan-empty">
            <p class="plan-panel-title">{t.emptyTitle}</p>
            <p>{t.emptyBody}</p>
          </div>
        )}
        {routines !== null && routines.length > 0 && (
          <ul class="plan-routines">
            {routines.map((r) => (
              <li key={r.id}>
                <button
                  type="button"
                  class="plan-routine-row"
                  aria-pressed={selected?.id === r.id ? 'true' : 'false'}
                  onClick={() => {
                    if (selected?.id !== r.id) leave(() => setSelected(r));
                  }}
                >
                  <span class="plan-block-name">{r.name}</span>
                  <span class="plan-meta">{routineSummary(r.days, r.blocks)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
        <ExchangeActions
          canExport={(routines ?? []).length > 0}
          message={exchange.message}
          onImport={() => freshEditorThen(exchange.pickImport)}
          onExport={() => freshEditorThen(exchange.exportAll)}
        />
        {error !== null && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
        {exchange.error !== null && (
          <p class="error-text" role="alert">
            {exchange.error}
          </p>
        )}
      </div>
      <div class="plan-day">
        {selected !== null && (
          <RoutineEditor
            key={`${selected.id}:${generation}`}
            routine={selected}
            isSaved={isSaved}
            minimum={minimum}
            onSaved={settled}
            onDeleted={settled}
            onUsedToday={onUsedToday}
            onUnsavedChange={onUnsavedChange}
          />
        )}
      </div>
      {exchange.open.kind === 'preview' && (
        <ImportPreviewDialog
          preview={exchange.open.preview}
          onConfirm={() => void exchange.confirmImport()}
          onCancel={() => void exchange.cancelImport()}
        />
      )}
      {exchange.open.kind === 'rejected' && (
        <ImportRejectedDialog error={exchange.open.error} onClose={exchange.closeRejected} />
      )}
    </div>
  );
}
