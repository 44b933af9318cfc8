// The totals panel and the day's activity.
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { activityCommands } from '../../client/commands';
import { onStatusChanged, subscribeWhileMounted } from '../../client/events';
import type { ActivityEvent, WorkMinimum } from '../../client/schemas';
import { dayMinimumFor, weekMinimumOf } from '../../plan/model';
import { formatClockTime, formatMinutes, formatSeconds } from '../../shared/format';
import { ChevronDownIcon, WarningIcon } from '../../shared/icons';
import { weekdayIndex } from '../../shared/periods';
import { texts } from '../../shared/texts';
import { dayChoices, eventText, isStopped, shownDay } from './activity';

export function TotalsPanel({
  todaySeconds,
  breakSeconds,
  minimum,
  week,
  now,
}: {
  todaySeconds: number;
  breakSeconds: number;
  minimum: WorkMinimum | null;
  /** The totals' seconds when they are for the week, else null. */
  week: number | null;
  now: number;
}) {
  const t = texts.plan;
  const dayMinimum = dayMinimumFor(minimum, weekdayIndex(now));
  const weekMinimum = weekMinimumOf(minimum);
  return (
    <section class="plan-panel" aria-label={t.totalsToday}>
      <div class="plan-total">
        <span class="plan-label">{t.totalsToday}</span>
        <span class="plan-big tabular">{formatSeconds(todaySeconds)}</span>
        {dayMinimum !== undefined && dayMinimum !== 0 && (
          <span class="plan-meta">{t.ofMinimum(formatMinutes(dayMinimum))}</span>
        )}
        <span class="plan-meta">{t.breaks(formatSeconds(breakSeconds))}</span>
      </div>
      {week !== null && (
        <div class="plan-total">
          <span class="plan-label">{t.thisWeek}</span>
          <span class="plan-medium tabular">{formatSeconds(week)}</span>
          {weekMinimum !== undefined && <span class="plan-meta">{t.ofMinimum(formatMinutes(weekMinimum))}</span>}
        </div>
      )}
    </section>
  );
}

type ActivityState = { kind: 'loading' } | { kind: 'failed' } | { kind: 'ready'; events: ActivityEvent[] };

export function ActivityPanel({ now }: { now: number }) {
  const a = texts.activity;
  const headingId = useId();
  const choices = dayChoices(now);
  const [chosen, setChosen] = useState('');
  const day = shownDay(choices, chosen);
  const isToday = day.key === choices[0]?.key;
  const [state, setState] = useState<ActivityState>({ kind: 'loading' });
  const seq = useRef(0);
  const alive = useRef(true);

  const load = (key: string, showLoading: boolean) => {
    const n = ++seq.current;
    if (showLoading) setState({ kind: 'loading' });
    activityCommands.forDay(key).then(
      (events) => {
        if (alive.current && n === seq.current) setState({ kind: 'ready', events });
      },
      () => {
        if (alive.current && n === seq.current) setState({ kind: 'failed' });
      },
    );
  };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => load(day.key, true), [day.key]);

  // Only today's list moves; a past day stays as it was loaded.
  const todayKey = useRef<string | null>(null);
  todayKey.current = isToday ? day.key : null;
  useEffect(
    () =>
      subscribeWhileMounted(
        onStatusChanged(() => {
          if (todayKey.current !== null) load(todayKey.current, false);
        }),
      ),
    [],
  );

  let body;
  if (state.kind === 'loading') {
    body = (
      <ul class="activity-list" aria-label={a.loading}>
        {[0, 1, 2, 3].map((i) => (
          <li key={i} class="activity-row skeleton">
            <span class="skeleton-bar" />
            <span />
            <span class="skeleton-bar" />
          </li>
        ))}
      </ul>
    );
  } else if (state.kind === 'failed') {
    body = (
      <div class="activity-empty">
        <p role="alert">{a.failed}</p>
        <button type="button" class="button" onClick={() => load(day.key, true)}>
          {a.tryAgain}
        </button>
      </div>
    );
  } else if (state.events.length === 0) {
    body = isToday ? (
      <div class="activity-empty">
        <span class="activity-empty-title">{a.nothingToday}</span>
        <span class="callout">{a.nothingTodayHint}</span>
      </div>
    ) : (
      <div class="activity-empty">
        <span class="activity-empty-title">{a.nothingOn(day.longLabel)}</span>
      </div>
    );
  } else {
    body = (
      <ol class="activity-list">
        {state.events.map((e, i) => (
          <li key={`${e.atMs}-${i}`} class={isStopped(e) ? 'activity-row stopped' : 'activity-row'}>
            <span class="activity-time tabular">{formatClockTime(e.atMs)}</span>
            <span class="activity-mark">{isStopped(e) && <WarningIcon size={16} />}</span>
            <span class="activity-text">{eventText(e)}</span>
          </li>
        ))}
      </ol>
    );
  }

  return (
    <section class="activity-panel" aria-labelledby={headingId}>
      <div class="activity-head">
        <h2 class="plan-label" id={headingId}>
          {a.heading}
        </h2>
        <span class="activity-day">
          <select
            class="activity-day-select"
            aria-label={a.day}
            value={day.key}
            onChange={(e) => setChosen(e.currentTarget.value)}
          >
            {choices.map((c) => (
              <option key={c.key} value={c.key}>
                {c.label}
              </option>
            ))}
          </select>
          <span class="activity-day-chevron">
            <ChevronDownIcon />
          </span>
        </span>
      </div>
      {body}
      <p class="activity-footer">{a.footer}</p>
    </section>
  );
}
