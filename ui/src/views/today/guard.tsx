// The dialog of the unsaved-edits guard, and the hook that keeps one guard for the page.
import type { JSX } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { ModalDialog } from '../../shared/components';
import { texts } from '../../shared/texts';
import { UnsavedGuard } from './unsaved';

export type { PendingEdit } from './unsaved';

export function useUnsavedGuard(
  report: (unsaved: boolean) => Promise<unknown>,
  onReportFailed: (failure: unknown) => void,
): { guard: UnsavedGuard; dialog: JSX.Element | null } {
  const [, redraw] = useState(0);
  const guard = useMemo(() => new UnsavedGuard(report, onReportFailed, () => redraw((n) => n + 1)), []);
  const d = guard.decision;
  const dialog =
    d === null ? null : (
      <ModalDialog
        title={texts.unsaved.title}
        onClose={() => guard.cancel()}
        footer={
          <>
            <button type="button" class="button plan-destructive" onClick={() => guard.discard()}>
              {texts.unsaved.discard}
            </button>
            <span class="plan-spacer" />
            <button type="button" class="button" autofocus onClick={() => guard.cancel()}>
              {texts.unsaved.cancel}
            </button>
            <button type="button" class="button button-primary" onClick={() => void guard.save()}>
              {texts.unsaved.save}
            </button>
          </>
        }
      >
        <p>{texts.unsaved.body(d.name)}</p>
      </ModalDialog>
    );
  return { guard, dialog };
}
