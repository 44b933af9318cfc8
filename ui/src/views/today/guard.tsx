// The guard that keeps unsaved routine edits from being lost when the member leaves them.
import type { JSX } from 'preact';
import { useCallback, useRef, useState } from 'preact/hooks';
import { ModalDialog } from '../../shared/components';
import { texts } from '../../shared/texts';

export interface PendingEdit {
  name: string;
  /** Resolves to true when the edit was saved. */
  save: () => Promise<boolean>;
}

export interface Guard {
  pending: PendingEdit | null;
  setPending: (edit: PendingEdit | null) => void;
  leave: (action: () => void) => void;
  dialog: JSX.Element | null;
}

export function useUnsavedGuard(report: (unsaved: boolean) => Promise<unknown>, onReportFailed: (e: unknown) => void): Guard {
  const [pending, setPendingState] = useState<PendingEdit | null>(null);
  const [decision, setDecision] = useState<{ name: string; action: () => void } | null>(null);
  const pendingRef = useRef<PendingEdit | null>(null);
  const reported = useRef(false);

  const setPending = useCallback((edit: PendingEdit | null) => {
    pendingRef.current = edit;
    setPendingState(edit);
    const unsaved = edit !== null;
    if (unsaved !== reported.current) {
      reported.current = unsaved;
      report(unsaved).catch(onReportFailed);
    }
  }, []);

  // Reads the edit through a ref, so one subscription serves every state of the guard.
  const leave = useCallback((action: () => void) => {
    const edit = pendingRef.current;
    if (edit === null) action();
    else setDecision({ name: edit.name, action });
  }, []);

  let dialog = null;
  if (decision !== null) {
    const cancel = () => setDecision(null);
    const discard = () => {
      setDecision(null);
      setPending(null);
      decision.action();
    };
    const save = () => {
      setDecision(null);
      const edit = pendingRef.current;
      if (edit === null) return;
      edit.save().then(
        (ok) => {
          if (!ok) return;
          setPending(null);
          decision.action();
        },
        () => {},
      );
    };
    dialog = (
      <ModalDialog
        title={texts.unsaved.title}
        onClose={cancel}
        footer={
          <>
            <button type="button" class="button plan-destructive" onClick={discard}>
              {texts.unsaved.discard}
            </button>
            <span class="plan-spacer" />
            <button type="button" class="button" autofocus onClick={cancel}>
              {texts.unsaved.cancel}
            </button>
            <button type="button" class="button button-primary" onClick={save}>
              {texts.unsaved.save}
            </button>
          </>
        }
      >
        <p>{texts.unsaved.body(decision.name)}</p>
      </ModalDialog>
    );
  }

  return { pending, setPending, leave, dialog };
}
