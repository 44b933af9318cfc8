// The Today tab: the day's blocks with their editor, and beside them the Now or on-break
// panel, the totals and the activity.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { agentCommands, planCommands } from '../../client/commands';
import type { AgentStatus, Block, TodayPlan } from '../../client/schemas';
import { currentBlock } from '../../plan/model';
import { formatLongDate } from '../../shared/format';
import { minutesSinceMidnight } from '../../shared/periods';
import { texts } from '../../shared/texts';
import { BlockEditor } from './BlockEditor';
import { BlockRow } from './BlockRow';
import { BreakSheet, NowPanel, OnBreakPanel, WorkThroughDialog, type BreakKind } from './BreakPanels';
import { newBlockAfter } from './editor';
import type { PlanEdit, PlanSaver } from './planEdits';
import { ActivityPanel, TotalsPanel } from './SidePanels';

export interface TodayTabProps {
  plan: TodayPlan;
  /** The minute of the day of the plan's last load. */
  minute: number;
  saver: PlanSaver;
  status: AgentStatus;
  todaySeconds: number;
  weekSeconds: number | null;
  now: number;
  breakChoice: BreakKind | null;
  clearBreakChoice: () => void;
  /** Reloads the plan and the status. */
  refresh: () => void;
  autoStop?: ComponentChildren;
}

export function TodayTab(p: TodayTabProps) {
  const { plan, minute, saver, status } = p;
  const [editor, setEditor] = useState<{ block: Block; isNew: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sheet, setSheet] = useState<BreakKind | null>(null);
  // Counts break requests, so a request for the kind already shown still resets the sheet.
  const [sheetAsk, setSheetAsk] = useState(0);
  const [workThrough, setWorkThrough] = useState<Block | null>(null);
  const blocks = saver.blocks();
  const current = currentBlock(blocks, minute);

  useEffect(() => {
    if (p.breakChoice === null) return;
    if (plan.openBreak === null) {
      setSheet(p.breakChoice);
      setSheetAsk((n) => n + 1);
    }
    p.clearBreakChoice();
  }, [p.breakChoice]);

  const run = async (action: () => Promise<unknown>): Promise<boolean> => {
    try {
      await action();
      setError(null);
      p.refresh();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    }
  };

  const save = (edit: PlanEdit) => {
    setEditor(null);
    saver.edit(edit, {
      onSaved: () => {
        setError(null);
        p.refresh();
      },
      onFailed: (e) => setError(errorText(e)),
    });
  };

  const startTimer = () => {
    if (current && current.kind !== 'work') setWorkThrough(current);
    else void run(() => agentCommands.startTimer());
  };

  const doWorkThrough = (note: string) => {
    setWorkThrough(null);
    void (async () => {
      if (!(await run(() => planCommands.workThrough()))) return;
      const trimmed = note.trim();
      if (trimmed !== '' && !(await run(() => agentCommands.setNoteDraft(trimmed)))) return;
      await run(() => agentCommands.startTimer());
    })();
  };

  const workSince =
    status.running && status.startedAtMs !== null ? minutesSinceMidnight(status.startedAtMs, p.now) : undefined;

  return (
    <div class="plan-grid">
      <section class="plan-day" aria-label={texts.plan.today}>
        <div class="plan-day-head">
          <h1 class="plan-title">{formatLongDate(p.now)}</h1>
          <button
            type="button"
            class="button button-primary"
            onClick={() => setEditor({ block: newBlockAfter(blocks), isNew: true })}
          >
            {texts.plan.addBlock}
          </button>
        </div>
        {blocks.length === 0 ? (
          <div class="plan-empty">
            <span class="plan-panel-title">{texts.plan.noBlocks}</span>
            <span class="callout">{texts.plan.noBlocksHint}</span>
          </div>
        ) : (
          <ol class="plan-blocks">
            {blocks.map((b) => (
              <BlockRow
                key={b.id}
                block={b}
                minute={minute}
                running={status.running}
                loggedSeconds={plan.loggedSeconds[b.id] ?? 0}
                onEdit={(block) => setEditor({ block, isNew: false })}
              />
            ))}
          </ol>
        )}
        {error !== null && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
      </section>
      <aside class="plan-side">
        {p.autoStop}
        {plan.openBreak === null ? (
          <NowPanel
            block={current}
            minute={minute}
            status={status}
            workSince={workSince}
            workedSeconds={current ? (plan.loggedSeconds[current.id] ?? 0) : 0}
            onStartTimer={startTimer}
            onPauseTimer={() => void run(() => agentCommands.pauseTimer())}
            onBreak={setSheet}
          />
        ) : (
          <OnBreakPanel openBreak={plan.openBreak} blocks={blocks} minute={minute} onChanged={p.refresh} />
        )}
        <TotalsPanel
          todaySeconds={p.todaySeconds}
          breakSeconds={plan.breakSecondsToday}
          minimum={plan.minimum}
          week={p.weekSeconds}
          now={p.now}
        />
        <ActivityPanel now={p.now} />
      </aside>
      {editor && (
        <BlockEditor
          block={editor.block}
          others={blocks}
          isNew={editor.isNew}
          onClose={() => setEditor(null)}
          onSave={(block) => save({ kind: 'put', block })}
          onDelete={(id) => save({ kind: 'delete', id })}
        />
      )}
      {sheet && (
        <BreakSheet
          kind={sheet}
          ask={sheetAsk}
          current={current}
          blocks={blocks}
          onClose={() => setSheet(null)}
          onStarted={() => {
            setSheet(null);
            p.refresh();
          }}
        />
      )}
      {workThrough && (
        <WorkThroughDialog
          block={workThrough}
          minute={minute}
          note={status.note ?? ''}
          onKeep={() => setWorkThrough(null)}
          onWorkThrough={doWorkThrough}
        />
      )}
    </div>
  );
}
