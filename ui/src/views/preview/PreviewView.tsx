// The screenshot preview window: the capture held back before upload, its countdown, and
// Keep or Discard. The core opens and closes this window; the page never does.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { previewCommands } from '../../client/commands';
import type { PreviewCapture } from '../../client/schemas';
import { countdownText } from '../../plan/model';
import { formatClockTime, plural } from '../../shared/format';
import { LockIcon } from '../../shared/icons';
import { texts } from '../../shared/texts';

export const PREVIEW_TICK_MS = 1000;

/** Whole minutes the capture covers, a half rounding up, never less than one. */
export function coveredMinutes(capture: Pick<PreviewCapture, 'capturedAtMs' | 'coversFromMs'>): number {
  return Math.max(1, Math.round((capture.capturedAtMs - capture.coversFromMs) / 60_000));
}

export function PreviewView() {
  const t = texts.preview;
  // undefined: the reply has not come yet; null: no screenshot waits.
  const [capture, setCapture] = useState<PreviewCapture | null | undefined>(undefined);
  const [now, setNow] = useState(() => Date.now());
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const timer = setInterval(() => setNow(Date.now()), PREVIEW_TICK_MS);
    previewCommands.current().then(
      (reply) => alive.current && setCapture(reply),
      (e: unknown) => {
        if (!alive.current) return;
        setCapture(null);
        setError(errorText(e));
      },
    );
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, []);

  if (!capture) {
    return (
      <main class="preview">
        {error !== null && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
      </main>
    );
  }

  const minutes = coveredMinutes(capture);
  const act = (command: (id: string) => Promise<unknown>) => {
    setBusy(true);
    // On success the buttons stay disabled: the core closes the window.
    command(capture.screenshotId).catch((e: unknown) => {
      if (!alive.current) return;
      setError(errorText(e));
      setBusy(false);
    });
  };

  return (
    <main class="preview">
      <h1 class="plan-title">{t.title(formatClockTime(capture.capturedAtMs))}</h1>
      <p class="plan-meta tabular">
        {t.covers(
          plural(capture.screens.length, t.screen, t.screens),
          formatClockTime(capture.coversFromMs),
          formatClockTime(capture.capturedAtMs),
        )}
      </p>
      <div class="preview-screens">
        {capture.screens.map((src, i) => (
          <img key={i} class="preview-screen" src={src} alt={t.screenAlt(i + 1)} />
        ))}
      </div>
      <div class="preview-send">
        <span class="plan-label">{t.sendsIn}</span>
        <span class="plan-medium tabular" role="timer">
          {countdownText(capture.sendsAtMs - now)}
        </span>
        <span class="preview-lock">
          <LockIcon />
          {t.encrypted}
        </span>
      </div>
      <p class="callout">{t.callout(plural(minutes, t.minute, t.minutes))}</p>
      {error !== null && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
      <div class="plan-actions plan-actions-row">
        <button type="button" class="button plan-destructive" disabled={busy} onClick={() => act(previewCommands.discard)}>
          {t.discard(minutes)}
        </button>
        <span class="plan-spacer" />
        <button type="button" class="button button-primary" disabled={busy} onClick={() => act(previewCommands.keep)}>
          {t.keep}
        </button>
      </div>
    </main>
  );
}
