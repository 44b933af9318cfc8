// The popover's main panel: who and where, the timer with today and the total, the plan
// strip, the note, the notices and the status rows.
import type { ComponentChild } from 'preact';
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { agentCommands, planCommands } from '../../client/commands';
import type { AgentStatus } from '../../client/schemas';
import { BreakCountdown } from '../../plan/clock';
import { currentBlock, dayMinimumFor, minuteClock, nextBlock, nextWorkBlock, openBreakLine, weekMinimumOf } from '../../plan/model';
import { useTodayPlan } from '../../plan/useTodayPlan';
import { Switch } from '../../shared/components';
import { formatClockTime, formatMinutes, formatMonth, formatSeconds, formatShortDate } from '../../shared/format';
import {
  DownloadIcon,
  FolderIcon,
  GridIcon,
  LockIcon,
  PauseIcon,
  PlayIcon,
  ScreenIcon,
  SyncIcon,
  TrashIcon,
  WarningIcon,
} from '../../shared/icons';
import { currentLocalDay, weekdayIndex } from '../../shared/periods';
import { texts } from '../../shared/texts';
import type { TotalsState } from '../../status/popoverStatus';
import {
  DraftSender,
  failureText,
  lastScreenshotRow,
  rejectedSpan,
  screenshotsRow,
  sourceNote,
  syncRow,
  updateRow,
  type RowValue,
} from './model';
import { AutoStopNotice, ErrorLine, Notice, RetryControl, useNoticeAction } from './pieces';

export interface MainPanelProps {
  status: AgentStatus;
  todaySeconds: number;
  totals: TotalsState;
  totalSeconds: number;
  now: number;
  onChanged: () => void;
}

/** The panel's actions: clear the error line, run, refresh on success, show the failure. */
function usePanelActions(onChanged: () => void) {
  const [error, setError] = useState<string | null>(null);
  const run = (command: () => Promise<unknown>, after?: () => void) => {
    setError(null);
    return command().then(
      () => {
        after?.();
        onChanged();
      },
      (e: unknown) => setError(failureText(e)),
    );
  };
  return { error, setError, run };
}

const ignore = () => {};

export function MainPanel({ status, todaySeconds, totals, totalSeconds, now, onChanged }: MainPanelProps) {
  const actions = usePanelActions(onChanged);
  const changedRef = useRef(onChanged);
  changedRef.current = onChanged;
  const drafts = useRef<DraftSender | null>(null);
  if (drafts.current === null) {
    drafts.current = new DraftSender(
      (note) => agentCommands.setNoteDraft(note),
      (outcome) => {
        if (outcome.ok) changedRef.current();
        else actions.setError(failureText(outcome.error));
      },
    );
  }
  const sender = drafts.current;

  const toggleTimer = () => {
    if (status.running) {
      void actions.run(() => agentCommands.pauseTimer());
    } else {
      // The start takes the core's draft: let the last keystroke arrive first.
      void actions.run(() => sender.flush().then(() => agentCommands.startTimer()));
    }
  };
  const weekTotal = totals.kind === 'ready' && totals.view.period === 'week' ? totalSeconds : null;

  return (
    <>
      <header class="header">
        <div class="stack">
          <h1 class="headline">{status.organizationName ?? ''}</h1>
          <p class="meta">{`${status.memberName ?? ''} · ${status.serverHost ?? ''}`}</p>
        </div>
      </header>
      {status.autoStop !== null && <AutoStopNotice autoStop={status.autoStop} place="popover" onChanged={onChanged} />}
      {status.nameNotice && <NameNotice status={status} onChanged={onChanged} />}
      <RenameNotice status={status} onChanged={onChanged} />
      <TotalsCard
        status={status}
        todaySeconds={todaySeconds}
        totals={totals}
        totalSeconds={totalSeconds}
        onPeriod={(period) => void actions.run(() => agentCommands.setTotalsPeriod(period))}
      />
      <PlanStrip
        status={status}
        todaySeconds={todaySeconds}
        weekTotal={weekTotal}
        now={now}
        onToggleTimer={toggleTimer}
        onChanged={onChanged}
      />
      <NoteField status={status} sender={sender} onClearError={() => actions.setError(null)} />
      <ErrorLine error={actions.error} />
      {status.stateProblem !== null && (
        <Notice title={texts.stateProblem[status.stateProblem].title}>
          <p>{texts.stateProblem[status.stateProblem].body}</p>
          <RetryControl onChanged={onChanged} />
        </Notice>
      )}
      <DeviceNotice status={status} onChanged={onChanged} />
      {status.update === 'reinstall' && (
        <Notice title={texts.update.reinstallTitle}>
          <p>{texts.update.reinstallText}</p>
        </Notice>
      )}
      <Rows status={status} onRun={actions.run} />
      <button type="button" class="button button-strong" onClick={() => agentCommands.openToday(null).catch(ignore)}>
        {texts.app.openToday}
      </button>
      <footer class="footer">
        <span class="version">{texts.rows.version(status.version)}</span>
        <button type="button" class="button" onClick={() => agentCommands.quit().catch(ignore)}>
          {texts.rows.quit}
        </button>
      </footer>
    </>
  );
}

function TimerButton({ status, onToggle }: { status: AgentStatus; onToggle: () => void }) {
  return (
    <button
      type="button"
      class="button button-primary button-large"
      disabled={status.deviceRevoked}
      onClick={onToggle}
    >
      {status.running ? <PauseIcon /> : <PlayIcon />}
      {status.running ? texts.timer.pause : texts.timer.start}
    </button>
  );
}

function runLine(status: AgentStatus): string {
  return status.running && status.startedAtMs !== null
    ? texts.timer.runningSince(formatClockTime(status.startedAtMs))
    : texts.timer.paused;
}

function TotalsCard({
  status,
  todaySeconds,
  totals,
  totalSeconds,
  onPeriod,
}: {
  status: AgentStatus;
  todaySeconds: number;
  totals: TotalsState;
  totalSeconds: number;
  onPeriod: (period: 'week' | 'month') => void;
}) {
  const name = useId();
  const cls = status.running ? 'today running' : 'today';
  if (totals.kind !== 'ready') {
    return (
      <section class={cls} aria-label={texts.totals.today}>
        <span class="field-label">{texts.totals.today}</span>
        <p class="large-title tabular">{formatSeconds(todaySeconds)}</p>
        <p class="meta">{runLine(status)}</p>
        <p class="total-note">{texts.totals.unavailable}</p>
      </section>
    );
  }
  const { view, starts } = totals;
  const periodLabel = view.period === 'week' ? texts.totals.thisWeek : formatMonth(starts.monthStartMs);
  const since = formatShortDate(view.period === 'week' ? starts.weekStartMs : starts.monthStartMs);
  const note = sourceNote(view);
  return (
    <section class={cls} aria-label={periodLabel}>
      <div class="total-head">
        <span class="field-label">{periodLabel}</span>
        <div class="period-toggle" role="radiogroup" aria-label={texts.totals.totalFor}>
          {(['week', 'month'] as const).map((p) => (
            <label class="period-option" key={p}>
              <input
                class="period-input"
                type="radio"
                name={name}
                value={p}
                checked={view.period === p}
                onChange={() => {
                  if (p !== view.period) onPeriod(p);
                }}
              />
              {p === 'week' ? texts.totals.week : texts.totals.month}
            </label>
          ))}
        </div>
      </div>
      <p class="large-title tabular">{formatSeconds(totalSeconds)}</p>
      <p class="meta">{runLine(status)}</p>
      <p class="meta total-title">{texts.totals.todaySince(formatSeconds(todaySeconds), since)}</p>
      <p class="total-note callout">
        {note.icon === 'warning' && <WarningIcon size={12} />}
        {note.icon === 'sync' && <SyncIcon size={12} />}
        {note.text}
      </p>
    </section>
  );
}

function PlanStrip({
  status,
  todaySeconds,
  weekTotal,
  now,
  onToggleTimer,
  onChanged,
}: {
  status: AgentStatus;
  todaySeconds: number;
  weekTotal: number | null;
  now: number;
  onToggleTimer: () => void;
  onChanged: () => void;
}) {
  const plan = useTodayPlan();
  const [backError, setBackError] = useState<string | null>(null);
  const stripError = backError ?? plan.error;
  const errorLine = <ErrorLine error={stripError} />;
  const timer = <TimerButton status={status} onToggle={onToggleTimer} />;
  const today = plan.today;
  if (today === null) {
    return (
      <section class="plan-strip" aria-label={texts.popoverPlan.label}>
        {timer}
        {errorLine}
      </section>
    );
  }
  const minute = currentLocalDay(now).minute;
  const current = currentBlock(today.blocks, minute);
  const next = nextBlock(today.blocks, minute);
  const open = today.openBreak;
  const dayMinimum = dayMinimumFor(today.minimum, weekdayIndex(now));
  const weekMinimum = weekMinimumOf(today.minimum);
  const thenName =
    current?.kind === 'work' ? current.name : (nextWorkBlock(today.blocks, minute)?.name ?? texts.popoverPlan.work);
  const backToWork = () => {
    setBackError(null);
    planCommands
      .backToWork()
      .then(
        () => {},
        (e: unknown) => setBackError(failureText(e)),
      )
      .finally(onChanged);
  };
  return (
    <section class="plan-strip" aria-label={texts.popoverPlan.label}>
      {open !== null && (
        <>
          <p class="large-title tabular">
            <BreakCountdown endsAtMs={open.endsAtMs} />
          </p>
          <p class="headline">{openBreakLine(today)}</p>
          <p class="plan-strip-line">{texts.popoverPlan.pausedThen(thenName)}</p>
        </>
      )}
      {open === null && current !== undefined && (
        <p class="plan-strip-line">{texts.popoverPlan.until(current.name, minuteClock(current.end, now))}</p>
      )}
      {dayMinimum !== undefined && dayMinimum > 0 && weekMinimum !== undefined && weekTotal !== null && (
        <p class="plan-strip-line">
          {texts.popoverPlan.minimums(
            formatSeconds(todaySeconds),
            formatMinutes(dayMinimum),
            formatSeconds(weekTotal),
            formatMinutes(weekMinimum),
          )}
        </p>
      )}
      {open === null ? (
        timer
      ) : (
        <button type="button" class="button button-primary button-large" onClick={backToWork}>
          {texts.popoverPlan.backToWork}
        </button>
      )}
      {open === null && !status.deviceRevoked && (
        <div class="plan-strip-actions">
          <button type="button" class="button" onClick={() => agentCommands.openToday('meal').catch(ignore)}>
            {texts.popoverPlan.meal}
          </button>
          <button type="button" class="button" onClick={() => agentCommands.openToday('personal').catch(ignore)}>
            {texts.popoverPlan.personal}
          </button>
        </div>
      )}
      {next !== undefined && (
        <div class="row plan-next">
          <span class="row-label">{texts.popoverPlan.next}</span>
          <span class="row-value">{texts.popoverPlan.nextAt(next.name, minuteClock(next.start, now))}</span>
        </div>
      )}
      {errorLine}
    </section>
  );
}

function NoteField({
  status,
  sender,
  onClearError,
}: {
  status: AgentStatus;
  sender: DraftSender;
  onClearError: () => void;
}) {
  const id = useId();
  if (status.running) {
    return (
      <div class="field">
        <span class="field-label">{texts.timer.noteLabel}</span>
        <p class={status.note ? 'note-text' : 'note-text empty'}>{status.note || texts.timer.noNote}</p>
      </div>
    );
  }
  return (
    <div class="field">
      <label for={id}>{texts.timer.noteLabel}</label>
      <NoteInput id={id} seed={status.note ?? ''} sender={sender} onClearError={onClearError} />
    </div>
  );
}

// Mounted afresh at each pause, so it is seeded from the core's draft then and a later
// status never overwrites what is being typed.
function NoteInput({
  id,
  seed,
  sender,
  onClearError,
}: {
  id: string;
  seed: string;
  sender: DraftSender;
  onClearError: () => void;
}) {
  const [text, setText] = useState(seed);
  return (
    <input
      id={id}
      class="text-input"
      type="text"
      maxLength={500}
      placeholder={texts.timer.notePlaceholder}
      value={text}
      onInput={(e) => {
        const next = e.currentTarget.value.slice(0, 500);
        setText(next);
        onClearError();
        sender.change(next);
      }}
    />
  );
}

function NameNotice({ status, onChanged }: { status: AgentStatus; onChanged: () => void }) {
  const id = useId();
  const { error, run } = useNoticeAction(onChanged);
  return (
    <section class="name-notice" aria-labelledby={id}>
      <h2 class="headline" id={id}>
        {texts.rename.nameTitle}
      </h2>
      <p>{texts.rename.nameText(status.organizationName ?? texts.rename.yourOrganization)}</p>
      <div class="notice-actions">
        <button type="button" class="button button-strong" onClick={() => run(() => agentCommands.dismissNameNotice())}>
          {texts.rename.gotIt}
        </button>
      </div>
      <ErrorLine error={error} />
    </section>
  );
}

function RenameNotice({ status, onChanged }: { status: AgentStatus; onChanged: () => void }) {
  const { error, run } = useNoticeAction(onChanged);
  const r = status.rename;
  if (r === 'none' || (r === 'needs_password' && status.running)) return null;
  const words = texts.rename[r];
  return (
    <Notice title={words.title} small>
      <p>{words.text}</p>
      <div class="notice-actions">
        {r === 'needs_password' && (
          <>
            <button type="button" class="button button-strong" onClick={() => run(() => agentCommands.renameWithPassword())}>
              {texts.rename.rename}
            </button>
            <button type="button" class="button" onClick={() => run(() => agentCommands.renameNotNow())}>
              {texts.rename.notNow}
            </button>
          </>
        )}
        {r === 'old_copy' && (
          <button type="button" class="button button-strong" onClick={() => run(() => agentCommands.moveOldCopyToTrash())}>
            <TrashIcon />
            {texts.rename.moveToTrash}
          </button>
        )}
        {r === 'old_copy_stuck' && (
          <button type="button" class="button button-strong" onClick={() => run(() => agentCommands.showOldCopy())}>
            <FolderIcon />
            {texts.rename.showInFinder}
          </button>
        )}
      </div>
      <ErrorLine error={error} />
    </Notice>
  );
}

function DeviceNotice({ status, onChanged }: { status: AgentStatus; onChanged: () => void }) {
  const { error, run } = useNoticeAction(onChanged);
  if (status.deviceRevoked) {
    return (
      <Notice title={texts.notices.revokedTitle} tone="danger">
        <p>{texts.notices.revokedText}</p>
      </Notice>
    );
  }
  const c = status.captureState;
  if (c === 'active' || c === 'off') return null;
  const words = texts.notices[c];
  return (
    <Notice title={words.title} tone={c === 'key_changed' ? 'danger' : 'warning'}>
      <p>{words.text}</p>
      {c === 'no_permission' && (
        <>
          <button
            type="button"
            class="button button-strong"
            onClick={() => run(() => agentCommands.openScreenRecordingSettings())}
          >
            {texts.notices.openPrivacySettings}
          </button>
          <ErrorLine error={error} />
        </>
      )}
    </Notice>
  );
}

function Row({ icon, label, value, labelId }: { icon: ComponentChild; label: string; value: RowValue | string; labelId?: string }) {
  const v = typeof value === 'string' ? { text: value, tone: null } : value;
  return (
    <div class="row">
      {icon}
      <span class="row-label" id={labelId}>
        {label}
      </span>
      <span class={v.tone ? `row-value ${v.tone}` : 'row-value'}>{v.text}</span>
    </div>
  );
}

function Rows({
  status,
  onRun,
}: {
  status: AgentStatus;
  onRun: (command: () => Promise<unknown>, after?: () => void) => Promise<void>;
}) {
  const loginId = useId();
  const [atLogin, setAtLogin] = useState(false);
  // Read each time the panel appears: at mount, and each time the popover is shown again, as
  // the entry may have changed outside the agent meanwhile.
  useEffect(() => {
    let alive = true;
    let read = 0;
    const load = () => {
      const mine = ++read;
      agentCommands.launchAtLogin().then(
        (on) => alive && mine === read && setAtLogin(on),
        () => alive && mine === read && setAtLogin(false),
      );
    };
    const shown = () => {
      if (document.visibilityState === 'visible') load();
    };
    load();
    document.addEventListener('visibilitychange', shown);
    return () => {
      alive = false;
      document.removeEventListener('visibilitychange', shown);
    };
  }, []);
  const update = updateRow(status);
  const n = status.rejected.length;
  return (
    <div class="group" role="group">
      <Row icon={<LockIcon />} label={texts.rows.screenshots} value={screenshotsRow(status)} />
      <Row icon={<ScreenIcon />} label={texts.rows.lastScreenshot} value={lastScreenshotRow(status)} />
      <Row icon={<GridIcon />} label={texts.rows.appUsage} value={texts.appUsage[status.appUsage]} />
      <Row icon={<SyncIcon />} label={texts.rows.sync} value={syncRow(status)} />
      {update !== null && <Row icon={<DownloadIcon />} label={texts.rows.updateReady} value={update} />}
      {n > 0 && (
        <details class="rejected">
          <summary class="row">
            <WarningIcon />
            <span class="row-label">{texts.rejected.summary(n)}</span>
            <span class="row-value warning">{texts.rejected.details}</span>
          </summary>
          <ul class="rejected-list">
            {status.rejected.map((entry, i) => (
              <li key={i}>
                <p>{entry.note ? `${rejectedSpan(entry)} · ${entry.note}` : rejectedSpan(entry)}</p>
                <p class="rejected-note">{texts.rejected.reasons[entry.reason]}</p>
              </li>
            ))}
          </ul>
          <p class="rejected-footer">{texts.rejected.footer}</p>
        </details>
      )}
      <div class="row">
        <span class="row-label" id={loginId}>
          {texts.rows.openAtLogin}
        </span>
        <Switch
          checked={atLogin}
          labelledBy={loginId}
          onChange={(next) => void onRun(() => agentCommands.setLaunchAtLogin(next), () => setAtLogin(next))}
        />
      </div>
    </div>
  );
}
