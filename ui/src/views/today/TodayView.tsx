// The Today window's page: top bar with tabs, routine picker and clock; the privacy notice,
// the error line and the chosen tab; the guard for unsaved routine edits.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { agentCommands, planCommands } from '../../client/commands';
import { onStatusChanged, onTodayBreak, onTodayCloseRequested, subscribeWhileMounted } from '../../client/events';
import type { Routine, TodayPlan } from '../../client/schemas';
import { routinePickerValue } from '../../plan/model';
import { useTodayPlan } from '../../plan/useTodayPlan';
import { BrandMark } from '../../shared/components';
import { formatClockTime, formatShortDate } from '../../shared/format';
import { cadenceText, texts } from '../../shared/texts';
import { shownTodaySeconds } from '../../status/live';
import { usePopoverStatus, type PopoverStatus } from '../../status/popoverStatus';
import { AutoStopNotice } from '../popover/pieces';
import type { BreakKind } from './BreakPanels';
import { useUnsavedGuard } from './guard';
import { PlanSaver } from './planEdits';
import { RoutinesTab, ScreenshotsTab } from './OtherTabs';
import { TodayTab } from './TodayTab';

export type TabName = 'today' | 'routines' | 'screenshots';
const tabs: TabName[] = ['today', 'routines', 'screenshots'];

export function breakFromAddress(search: string): BreakKind | null {
  const value = new URLSearchParams(search).get('break');
  return value === 'meal' || value === 'personal' ? value : null;
}

/** The present instant, renewed at every whole minute and when the window comes back. */
export function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      timer = setTimeout(() => {
        setNow(Date.now());
        arm();
      }, 60_000 - (Date.now() % 60_000));
    };
    const wake = () => {
      if (document.visibilityState === 'visible') setNow(Date.now());
    };
    arm();
    window.addEventListener('focus', wake);
    document.addEventListener('visibilitychange', wake);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('focus', wake);
      document.removeEventListener('visibilitychange', wake);
    };
  }, []);
  return now;
}

function RoutinePicker({
  plan,
  version,
  onChoose,
  onFailed,
}: {
  plan: TodayPlan;
  /** Changes whenever this window changed the routines. */
  version: number;
  onChoose: (routine: Routine) => void;
  onFailed: (e: unknown) => void;
}) {
  const [routines, setRoutines] = useState<Routine[] | null>(null);
  const [changed, setChanged] = useState(0);
  // The page lives as long as the agent: read again on this window's changes and on the
  // core's word that something changed (an import from elsewhere, a new day).
  useEffect(() => subscribeWhileMounted(onStatusChanged(() => setChanged((n) => n + 1))), []);
  useEffect(() => {
    let current = true;
    planCommands.routines().then(
      (list) => current && setRoutines(list),
      (e: unknown) => current && onFailed(e),
    );
    return () => {
      current = false;
    };
  }, [version, changed]);
  if (routines === null || routines.length === 0) return null;
  const value = routinePickerValue(plan, routines);
  return (
    <select
      class="text-input plan-routine-picker"
      aria-label={texts.plan.routine}
      value={value}
      onChange={(e) => {
        const routine = routines.find((r) => r.id === e.currentTarget.value);
        if (routine) onChoose(routine);
      }}
    >
      {value === '' && <option value="">{texts.plan.noRoutine}</option>}
      {value === 'edited' && (
        <option value="edited" disabled>
          {texts.plan.edited}
        </option>
      )}
      {routines.map((r) => (
        <option key={r.id} value={r.id}>
          {r.name}
        </option>
      ))}
    </select>
  );
}

function PrivacyNotice({ onAccepted }: { onAccepted: () => void }) {
  const n = texts.privacyNotice;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const accept = () => {
    setBusy(true);
    setError(null);
    planCommands.acceptPrivacyNotice().then(
      () => {
        setBusy(false);
        onAccepted();
      },
      (e: unknown) => {
        setBusy(false);
        setError(errorText(e));
      },
    );
  };
  return (
    <section class="plan-notice" aria-labelledby="privacy-notice-title">
      <h2 class="plan-panel-title" id="privacy-notice-title">
        {n.title}
      </h2>
      <span class="plan-meta">{n.version}</span>
      <p>{n.body}</p>
      <p>{n.leads}</p>
      <p>{n.untilAccepted}</p>
      <div class="plan-actions plan-actions-row">
        <button type="button" class="button button-primary" disabled={busy} onClick={accept}>
          {n.accept}
        </button>
      </div>
      {error !== null && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

export function TodayView() {
  const plan = useTodayPlan();
  const source = usePopoverStatus();
  const now = useMinuteClock();
  const [tab, setTab] = useState<TabName>('today');
  const [breakChoice, setBreakChoice] = useState<BreakKind | null>(() => breakFromAddress(window.location.search));
  const [frameError, setFrameError] = useState<string | null>(null);
  const failed = useCallback((e: unknown) => setFrameError(errorText(e)), []);
  const { guard, dialog } = useUnsavedGuard((unsaved) => agentCommands.setTodayUnsaved(unsaved), failed);
  const [, redraw] = useState(0);
  const [routinesVersion, setRoutinesVersion] = useState(0);
  const { refresh: refreshPlan } = plan;
  const refreshStatus = source.refresh;
  const refresh = useCallback(() => {
    refreshPlan();
    refreshStatus();
  }, [refreshPlan, refreshStatus]);

  const saver = useMemo(
    () =>
      new PlanSaver({
        send: (blocks, routineId, day) => planCommands.saveDayPlanFrom(blocks, routineId, day),
        reload: refreshPlan,
        changed: () => redraw((n) => n + 1),
      }),
    [],
  );
  // Before anything draws the blocks, so a new load shows in the same pass.
  if (plan.today) saver.loaded(plan.today.blocks, plan.loaded, plan.day);

  const leave = useCallback((action: () => void) => guard.leave(action), [guard]);
  useEffect(
    () =>
      subscribeWhileMounted(
        onTodayBreak((choice) =>
          leave(() => {
            setTab('today');
            setBreakChoice(choice);
          }),
        ),
      ),
    [leave],
  );
  useEffect(
    () =>
      subscribeWhileMounted(
        onTodayCloseRequested(() =>
          leave(() => {
            setTab('today');
            agentCommands.hideToday().catch(failed);
          }),
        ),
      ),
    [leave],
  );

  // A failed status read keeps the last good one on screen, so nothing open is unmounted
  // and no edit is lost; the error line shows and the next event reads again.
  const lastReady = useRef<Extract<PopoverStatus, { kind: 'ready' }> | null>(null);
  if (source.state.kind === 'ready') lastReady.current = source.state;
  const ready = lastReady.current;
  const today = plan.today;
  const errorLine = plan.error ?? frameError ?? (source.state.kind === 'error' ? source.state.message : null);

  let content = null;
  if (today && ready) {
    if (tab === 'today') {
      const totals = ready.totals;
      content = (
        <TodayTab
          plan={today}
          minute={plan.minute}
          saver={saver}
          status={ready.status}
          todaySeconds={shownTodaySeconds(ready, source.now) ?? 0}
          weekSeconds={totals.kind === 'ready' && totals.view.period === 'week' ? totals.view.seconds : null}
          now={now}
          breakChoice={breakChoice}
          clearBreakChoice={() => setBreakChoice(null)}
          refresh={refresh}
          autoStop={
            ready.status.autoStop && <AutoStopNotice autoStop={ready.status.autoStop} place="today" onChanged={refresh} />
          }
        />
      );
    } else if (tab === 'routines') {
      content = (
        <RoutinesTab
          minimum={today.minimum}
          onUsedToday={() => {
            setTab('today');
            refresh();
          }}
          onUnsavedChange={(edit) => guard.setPending(edit)}
          leave={leave}
          onRoutinesChanged={() => setRoutinesVersion((n) => n + 1)}
        />
      );
    } else {
      content = (
        <ScreenshotsTab
          cadence={cadenceText(ready.status.captureTemplate)}
          todaySeconds={shownTodaySeconds(ready, source.now) ?? 0}
          noticeAccepted={today.noticeAccepted}
          onDeleted={refresh}
        />
      );
    }
  }

  return (
    <div class="plan-shell">
      <header class="plan-bar">
        <span class="plan-brand">
          <BrandMark />
        </span>
        <nav aria-label={texts.app.name}>
          <ul class="plan-tabs">
            {tabs.map((t) => (
              <li key={t}>
                <button
                  type="button"
                  class="plan-tab"
                  aria-current={tab === t ? 'page' : undefined}
                  onClick={() => leave(() => setTab(t))}
                >
                  {texts.app.tabs[t]}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <div class="plan-bar-end">
          {today && (
            <RoutinePicker
              plan={today}
              version={routinesVersion}
              onFailed={failed}
              onChoose={(routine) =>
                saver.edit(
                  { kind: 'routine', blocks: routine.blocks, routineId: routine.id },
                  { onSaved: refreshStatus, onFailed: failed },
                )
              }
            />
          )}
          <span class="plan-meta tabular">{texts.app.dateAndTime(formatShortDate(now), formatClockTime(now))}</span>
        </div>
      </header>
      <main class="plan-main">
        {today && !today.noticeAccepted && <PrivacyNotice onAccepted={refresh} />}
        {errorLine !== null && (
          <p class="error-text" role="alert">
            {errorLine}
          </p>
        )}
        {content}
      </main>
      {dialog}
    </div>
  );
}
