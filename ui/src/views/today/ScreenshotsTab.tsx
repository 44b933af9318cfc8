// The Today window's Screenshots tab: what this computer sent today and yesterday, and
// deleting one together with the working time it covers, within the daily allowance.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { sentScreenshotCommands } from '../../client/commands';
import type { SentScreenshots } from '../../client/schemas';
import { ModalDialog } from '../../shared/components';
import { formatClockTime, formatSeconds, plural } from '../../shared/format';
import { localMidnightMs } from '../../shared/periods';
import { texts } from '../../shared/texts';

export type SentScreenshot = SentScreenshots['screenshots'][number];

export interface ScreenshotsTabProps {
  /** The capture cadence in words (`cadenceText` of the status's template). */
  cadence: string;
  /** Today's work seconds as the window shows them live. */
  todaySeconds: number;
  noticeAccepted: boolean;
  /** A deletion changed the day: the window reloads its plan and status (the core's
   *  "status-changed" follows as well). */
  onDeleted?: () => void;
}

export function coveredSeconds(item: SentScreenshot): number {
  return Math.max(0, Math.round((item.takenAtMs - item.coversFromMs) / 1000));
}

function statusText(item: SentScreenshot): string {
  const m = item.minutesRemoved ?? 0;
  if (item.removal === 'deleted') return texts.sent.deleted(m);
  if (item.removal === 'discarded') return texts.sent.discarded(m);
  return texts.sent.sentState;
}

function span(item: SentScreenshot): string {
  return texts.sent.span(formatClockTime(item.coversFromMs), formatClockTime(item.takenAtMs));
}

function SentTable({
  title,
  items,
  noticeAccepted,
  onDelete,
}: {
  title: string;
  items: SentScreenshot[];
  noticeAccepted: boolean;
  onDelete: (item: SentScreenshot) => void;
}) {
  const t = texts.sent;
  return (
    <section class="plan-field" aria-label={title}>
      <h3 class="plan-label">{title}</h3>
      <table class="plan-table sent-table">
        <colgroup>
          <col />
          <col />
          <col />
          <col />
        </colgroup>
        <thead>
          <tr>
            {t.columns.map((c) => (
              <th key={c} scope="col">
                {c}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {items.map((item) => (
            <tr key={item.id}>
              <td class="tabular">{formatClockTime(item.takenAtMs)}</td>
              <td class="tabular">{span(item)}</td>
              <td>{statusText(item)}</td>
              <td>
                {item.removal === null && noticeAccepted ? (
                  <button type="button" class="button plan-destructive" onClick={() => onDelete(item)}>
                    {t.deleteWithTime}
                  </button>
                ) : (
                  <span class="plan-meta">{t.nothingToDo}</span>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

export function ScreenshotsTab({ cadence, todaySeconds, noticeAccepted, onDeleted }: ScreenshotsTabProps) {
  const t = texts.sent;
  const [list, setList] = useState<SentScreenshots | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<SentScreenshot | null>(null);
  const [limit, setLimit] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const alive = useRef(true);

  const load = () =>
    sentScreenshotCommands.list().then(
      (reply) => alive.current && setList(reply),
      (e: unknown) => alive.current && setError(errorText(e)),
    );

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, []);

  if (list === null) {
    return (
      <div class="plan-day">
        {error !== null && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
      </div>
    );
  }

  const todayStart = localMidnightMs();
  const todays = list.screenshots.filter((s) => s.takenAtMs >= todayStart);
  const yesterdays = list.screenshots.filter((s) => s.takenAtMs < todayStart);
  const left = Math.max(0, list.dailyDeletions - list.deletionsUsedToday);

  const askDelete = (item: SentScreenshot) => {
    if (left === 0) setLimit(true);
    else setConfirming(item);
  };

  const remove = async (item: SentScreenshot) => {
    setDeleting(true);
    try {
      await sentScreenshotCommands.delete(item.id);
      if (!alive.current) return;
      setConfirming(null);
      setError(null);
      onDeleted?.();
      await load();
    } catch (e) {
      if (!alive.current) return;
      setError(errorText(e));
      setConfirming(null);
    } finally {
      if (alive.current) setDeleting(false);
    }
  };

  const item = confirming;
  return (
    <div class="plan-day">
      <div class="plan-day-head">
        <div>
          <h2 class="plan-title">{t.title}</h2>
          <p class="plan-meta">{t.todayLine(todays.length, cadence)}</p>
        </div>
        <span class="plan-meta tabular">{t.used(list.deletionsUsedToday, list.dailyDeletions)}</span>
      </div>
      <p class="callout">{t.callout}</p>
      {!noticeAccepted && <p class="callout">{t.noticeNeeded}</p>}
      {error !== null && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
      {list.screenshots.length === 0 && (
        <div class="plan-empty">
          <p class="plan-panel-title">{t.empty}</p>
        </div>
      )}
      {todays.length > 0 && (
        <SentTable title={t.today} items={todays} noticeAccepted={noticeAccepted} onDelete={askDelete} />
      )}
      {yesterdays.length > 0 && (
        <SentTable title={t.yesterday} items={yesterdays} noticeAccepted={noticeAccepted} onDelete={askDelete} />
      )}
      {item !== null && (
        <ModalDialog
          title={t.confirmTitle(formatClockTime(item.takenAtMs))}
          onClose={() => setConfirming(null)}
          footer={
            <>
              <span class="plan-spacer" />
              <button type="button" class="button" onClick={() => setConfirming(null)}>
                {t.cancel}
              </button>
              <button
                type="button"
                class="button plan-destructive"
                disabled={deleting}
                onClick={() => void remove(item)}
              >
                {t.deleteWithTime}
              </button>
            </>
          }
        >
          <p>{t.confirmBody(formatClockTime(item.coversFromMs), formatClockTime(item.takenAtMs))}</p>
          {item.takenAtMs >= todayStart && (
            <p>
              {t.confirmToday(formatSeconds(todaySeconds), formatSeconds(todaySeconds - coveredSeconds(item)))}
            </p>
          )}
          <p class="callout">{t.confirmCallout(plural(left - 1, t.deletion, t.deletions))}</p>
        </ModalDialog>
      )}
      {limit && (
        <ModalDialog
          title={t.limitTitle}
          onClose={() => setLimit(false)}
          footer={
            <>
              <span class="plan-spacer" />
              <button type="button" class="button button-primary" onClick={() => setLimit(false)}>
                {t.ok}
              </button>
            </>
          }
        >
          <p>{t.limitBody(plural(list.dailyDeletions, t.screenshot, t.screenshots))}</p>
          <p class="callout">{t.limitCallout}</p>
        </ModalDialog>
      )}
    </div>
  );
}
