// A local state that cannot be used takes the whole popover, with its way out.
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { agentCommands } from '../../client/commands';
import { texts } from '../../shared/texts';
import { failureText, type LocalStateProblem } from './model';
import { ErrorLine, RetryControl } from './pieces';

const ignore = () => {};

export function ProblemScreen({ problem, onChanged }: { problem: LocalStateProblem; onChanged: () => void }) {
  // Dropped with the screen: a later problem opens here again, not on the confirmation.
  const [confirming, setConfirming] = useState(false);
  const id = useId();
  if (confirming) return <SetAsideDialog onCancel={() => setConfirming(false)} onChanged={onChanged} />;
  const words = texts.stateProblem[problem];
  return (
    <section class="sheet problem" aria-labelledby={id}>
      <h1 class="sheet-title" id={id}>
        {words.title}
      </h1>
      <p role="alert">{words.body}</p>
      <footer class="footer">
        <button type="button" class="button" onClick={() => agentCommands.quit().catch(ignore)}>
          {texts.rows.quit}
        </button>
        {problem === 'database_unavailable' ? (
          <RetryControl onChanged={onChanged} />
        ) : (
          <button type="button" class="button button-primary" onClick={() => setConfirming(true)}>
            {texts.recovery.reconnectEllipsis}
          </button>
        )}
      </footer>
    </section>
  );
}

function SetAsideDialog({ onCancel, onChanged }: { onCancel: () => void; onChanged: () => void }) {
  const id = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    cancel.current?.focus({ preventScroll: true });
  }, []);
  const reconnect = () => {
    setBusy(true);
    agentCommands
      .setAsideLocalState()
      .then(
        () => setError(null),
        (e: unknown) => setError(failureText(e)),
      )
      .finally(() => {
        setBusy(false);
        onChanged();
      });
  };
  return (
    <section
      class="sheet set-aside"
      role="dialog"
      aria-modal="true"
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-copy`}
    >
      <h1 class="sheet-title" id={`${id}-title`}>
        {texts.recovery.setAsideTitle}
      </h1>
      <p>{texts.recovery.setAsideText}</p>
      <p id={`${id}-copy`}>{texts.recovery.setAsideCopy}</p>
      <ErrorLine error={busy ? null : error} />
      <footer class="footer">
        <button type="button" class="button" ref={cancel} disabled={busy} onClick={onCancel}>
          {texts.recovery.cancel}
        </button>
        <button type="button" class="button button-primary" disabled={busy} onClick={reconnect}>
          {busy ? texts.recovery.reconnecting : texts.recovery.reconnect}
        </button>
      </footer>
    </section>
  );
}
