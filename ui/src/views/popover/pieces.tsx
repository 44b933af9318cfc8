// Pieces the popover's screens share, and that the Today window reuses: the retry control,
// the auto-stop notice and the notice frame.
import type { ComponentChildren } from 'preact';
import { useId, useState } from 'preact/hooks';
import { activityCommands, agentCommands } from '../../client/commands';
import type { AgentStatus } from '../../client/schemas';
import { CloseIcon, WarningIcon } from '../../shared/icons';
import { texts } from '../../shared/texts';
import { autoStopTexts, failureText } from './model';

/** "Try Again": retries the local state, then refreshes whatever the outcome. */
export function RetryControl({ onChanged }: { onChanged: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const retry = () => {
    setBusy(true);
    setError(null);
    agentCommands
      .retryLocalState()
      .then(
        () => {},
        (e: unknown) => setError(failureText(e)),
      )
      .finally(() => {
        setBusy(false);
        onChanged();
      });
  };
  return (
    <div class="retry">
      <ErrorLine error={error} />
      <button type="button" class="button button-strong" disabled={busy} onClick={retry}>
        {busy ? texts.recovery.trying : texts.recovery.tryAgain}
      </button>
    </div>
  );
}

export function Notice({
  title,
  tone = 'warning',
  small = false,
  children,
}: {
  title: string;
  tone?: 'warning' | 'danger';
  small?: boolean;
  children?: ComponentChildren;
}) {
  const id = useId();
  return (
    <section class={tone === 'danger' ? 'notice danger' : 'notice warning'} aria-labelledby={id}>
      <span class="notice-icon">
        <WarningIcon />
      </span>
      <div class="notice-body">
        <h2 class={small ? 'notice-footer' : 'notice-title'} id={id}>
          {title}
        </h2>
        {children}
      </div>
    </section>
  );
}

/** The error line nearest an action; nothing without an error. */
export function ErrorLine({ error }: { error: string | null }) {
  if (error === null) return null;
  return (
    <p class="error-text" role="alert">
      {error}
    </p>
  );
}

/** Runs a notice's command, then refreshes whether it worked or not. */
export function useNoticeAction(onChanged: () => void) {
  const [error, setError] = useState<string | null>(null);
  const run = (command: () => Promise<unknown>) => {
    setError(null);
    command()
      .then(
        () => {},
        (e: unknown) => setError(failureText(e)),
      )
      .finally(onChanged);
  };
  return { error, run };
}

export function AutoStopNotice({
  autoStop,
  place,
  onChanged,
}: {
  autoStop: NonNullable<AgentStatus['autoStop']>;
  place: 'popover' | 'today';
  onChanged: () => void;
}) {
  const id = useId();
  const [failed, setFailed] = useState(false);
  const { title, text } = autoStopTexts(autoStop, place);
  const dismiss = () => {
    setFailed(false);
    activityCommands.dismissAutoStop().then(onChanged, () => setFailed(true));
  };
  return (
    <section role="status" class={`notice auto-stop auto-stop-${place}`} aria-labelledby={id}>
      <span class="notice-icon">
        <WarningIcon size={20} />
      </span>
      <div class="notice-body">
        <h2 class="auto-stop-title" id={id}>
          {title}
        </h2>
        <p>{text}</p>
        <ErrorLine error={failed ? texts.errors.generic : null} />
      </div>
      <button type="button" class="auto-stop-dismiss" aria-label={texts.autoStop.dismiss} onClick={dismiss}>
        <CloseIcon size={18} />
      </button>
    </section>
  );
}
