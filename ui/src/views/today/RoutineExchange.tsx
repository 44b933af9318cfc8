// Routine files: export of every routine, and import in two steps (a preview that changes
// nothing, then the import). The core reads, checks and writes the files.
import { useCallback, useRef, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { exchangeCommands } from '../../client/commands';
import { ModalDialog } from '../../shared/components';
import { texts } from '../../shared/texts';
import { problemLines, rejectedMessage, routineSummary, type ImportError, type ImportPreview } from './routines';

export type ExchangeOpen = { kind: 'idle' } | { kind: 'preview'; preview: ImportPreview } | { kind: 'rejected'; error: ImportError };

export interface RoutineExchange {
  open: ExchangeOpen;
  message: string | null;
  error: string | null;
  pickImport: () => Promise<void>;
  confirmImport: () => Promise<void>;
  cancelImport: () => Promise<void>;
  closeRejected: () => void;
  exportAll: () => Promise<void>;
}

const IDLE: ExchangeOpen = { kind: 'idle' };

export function useRoutineExchange(afterImport: () => void): RoutineExchange {
  const [open, setOpen] = useState<ExchangeOpen>(IDLE);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const after = useRef(afterImport);
  after.current = afterImport;
  const current = useRef(open);
  current.current = open;

  /** Every exchange command: success clears the error, failure shows it and gives nothing. */
  const runner = useCallback(async <T,>(call: () => Promise<T>): Promise<{ value: T } | null> => {
    try {
      const value = await call();
      setError(null);
      return { value };
    } catch (e) {
      setError(errorText(e));
      return null;
    }
  }, []);

  const pickImport = useCallback(async () => {
    setMessage(null);
    const reply = await runner(exchangeCommands.pickImport);
    if (!reply) return;
    const pick = reply.value;
    if (pick.status === 'rejected') setOpen({ kind: 'rejected', error: pick.error });
    else if (pick.status === 'preview') setOpen({ kind: 'preview', preview: pick });
  }, [runner]);

  const confirmImport = useCallback(async () => {
    const shown = current.current;
    if (shown.kind !== 'preview') return;
    setOpen(IDLE);
    const reply = await runner(() => exchangeCommands.applyImport(shown.preview.token));
    if (!reply) return;
    setMessage(texts.exchange.imported(reply.value));
    after.current();
  }, [runner]);

  const cancelImport = useCallback(async () => {
    setOpen(IDLE);
    await runner(exchangeCommands.cancelImport);
  }, [runner]);

  const closeRejected = useCallback(() => setOpen(IDLE), []);

  const exportAll = useCallback(async () => {
    setMessage(null);
    const reply = await runner(exchangeCommands.exportAll);
    if (reply?.value.status === 'exported') setMessage(texts.exchange.exported(reply.value.count, reply.value.fileName));
  }, [runner]);

  return { open, message, error, pickImport, confirmImport, cancelImport, closeRejected, exportAll };
}

export function ExchangeActions({
  canExport,
  message,
  onImport,
  onExport,
}: {
  canExport: boolean;
  message: string | null;
  onImport: () => void;
  onExport: () => void;
}) {
  const t = texts.exchange;
  return (
    <div class="exchange-actions">
      <p class="plan-meta">{t.line}</p>
      <div class="exchange-buttons">
        <button type="button" class="button" onClick={onImport}>
          {t.import}
        </button>
        <button type="button" class="button" disabled={!canExport} onClick={onExport}>
          {t.export}
        </button>
      </div>
      {message !== null && <p role="status">{message}</p>}
    </div>
  );
}

export function ImportPreviewDialog({
  preview,
  onConfirm,
  onCancel,
}: {
  preview: ImportPreview;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const t = texts.exchange;
  const n = preview.routines.length;
  return (
    <ModalDialog
      title={t.previewTitle(n)}
      onClose={onCancel}
      footer={
        <>
          <span class="plan-spacer" />
          <button type="button" class="button" onClick={onCancel}>
            {t.cancel}
          </button>
          <button type="button" class="button button-primary" disabled={n === 0} onClick={onConfirm}>
            {t.confirm(n)}
          </button>
        </>
      }
    >
      <p>{t.previewFrom(preview.fileName)}</p>
      {n === 0 ? (
        <p class="plan-meta">{t.noRoutines}</p>
      ) : (
        <ul class="exchange-list">
          {preview.routines.map((r, i) => (
            <li key={i} class="exchange-row">
              <div class="exchange-row-head">
                <span class="plan-block-name">{r.name}</span>
                <span class="exchange-tag">{r.replaces === null ? t.tagNew : t.tagReplaces(r.replaces)}</span>
              </div>
              <span class="plan-meta">
                {`${routineSummary(r.days, r.blocks)} · ${t.blocks(r.blocks.length)}`}
              </span>
              {r.notes.length > 0 && (
                <ul class="exchange-notes">
                  {r.notes.map((note, j) => (
                    <li key={j}>{t.notes[note.code](note.block)}</li>
                  ))}
                </ul>
              )}
            </li>
          ))}
        </ul>
      )}
      <p class="plan-meta">{t.keptSettings}</p>
    </ModalDialog>
  );
}

export function ImportRejectedDialog({ error, onClose }: { error: ImportError; onClose: () => void }) {
  const t = texts.exchange;
  const problems = error.kind === 'invalid' ? problemLines(error.problems) : null;
  return (
    <ModalDialog
      title={t.rejectedTitle}
      onClose={onClose}
      footer={
        <>
          <span class="plan-spacer" />
          <button type="button" class="button button-primary" autofocus onClick={onClose}>
            {t.close}
          </button>
        </>
      }
    >
      <p>{rejectedMessage(error)}</p>
      {problems && (
        <>
          <ul class="exchange-problems">
            {problems.lines.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
          {problems.more !== null && <p class="plan-meta">{problems.more}</p>}
        </>
      )}
    </ModalDialog>
  );
}
