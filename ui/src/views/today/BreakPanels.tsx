// The Now panel, the work-through dialog, the break sheet and the panel shown while on a break.
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { planCommands } from '../../client/commands';
import type { AgentStatus, Block, BreakPreview, OpenBreak } from '../../client/schemas';
import { useSecondClock } from '../../plan/clock';
import { countdownText, minuteClock, phraseFor, pomodoroCycle, workPhraseNumber } from '../../plan/model';
import { ModalDialog } from '../../shared/components';
import { formatMinutes, formatSeconds } from '../../shared/format';
import { texts } from '../../shared/texts';
import { CUSTOM_LIMITS, onBreakView, previewLines, SHEET_CHOICES, SHEET_START_MINUTES } from './breaks';

export type BreakKind = 'meal' | 'personal';

export function CycleStrip({ cycle, cycles }: { cycle: number; cycles: number }) {
  const items = [];
  for (let n = 1; n <= cycles; n++) {
    const place = n < cycle ? 'done' : n === cycle ? 'current' : 'later';
    items.push(<li key={n} class={`plan-cycle plan-cycle-${place}`} />);
  }
  return (
    <ol class="plan-grid-cycles" aria-label={texts.plan.cycleOf(cycle, cycles)}>
      {items}
    </ol>
  );
}

export interface NowPanelProps {
  block: Block | undefined;
  minute: number;
  status: AgentStatus;
  workSince: number | undefined;
  workedSeconds: number;
  onStartTimer: () => void;
  onPauseTimer: () => void;
  onBreak: (kind: BreakKind) => void;
}

export function NowPanel({ block, minute, status, workSince, workedSeconds, onStartTimer, onPauseTimer, onBreak }: NowPanelProps) {
  const t = texts.plan;
  const position = block ? pomodoroCycle(block, minute, status.running ? workSince : undefined) : undefined;
  return (
    <section class="plan-panel" aria-label={t.now}>
      <span class="plan-label">{t.now}</span>
      {block && (
        <>
          <h2 class="plan-panel-title">{block.name}</h2>
          <span class="plan-meta">
            {t.spanLeft(minuteClock(block.start), minuteClock(block.end), formatMinutes(block.end - minute))}
          </span>
          {block.pomodoro && (
            <span class="plan-meta">{t.pomodoro(block.pomodoro.work_minutes, block.pomodoro.break_minutes)}</span>
          )}
          {position && (
            <>
              <span class="plan-meta">
                {position.onBreak
                  ? t.cycleBreakUntil(position.cycle, position.cycles, minuteClock(position.switchesAt))
                  : t.cycleBreakAt(position.cycle, position.cycles, minuteClock(position.switchesAt))}
              </span>
              <CycleStrip cycle={position.cycle} cycles={position.cycles} />
            </>
          )}
          {block.kind === 'work' && (
            <div class={status.running ? 'plan-current running' : 'plan-current'}>
              <span class="plan-current-label">{t.workedInBlock}</span>
              <span class="plan-medium tabular">{formatSeconds(workedSeconds)}</span>
              {position && !position.onBreak && (
                <span class="plan-current-meta">{t.cycleToBreak(position.cycle, position.minutesToSwitch)}</span>
              )}
              <span class="plan-current-meta">
                {phraseFor(texts.phrases.work, workPhraseNumber(block, minute, status.running ? workSince : undefined))}
              </span>
            </div>
          )}
        </>
      )}
      <div class="plan-actions">
        {status.running ? (
          <button type="button" class="button button-primary button-large" onClick={onPauseTimer}>
            {t.pauseTimer}
          </button>
        ) : (
          <button type="button" class="button button-primary button-large" onClick={onStartTimer}>
            {t.startTimer}
          </button>
        )}
        <button type="button" class="button" onClick={() => onBreak('meal')}>
          {t.mealBreak}
        </button>
        <button type="button" class="button" onClick={() => onBreak('personal')}>
          {t.personalTime}
        </button>
      </div>
    </section>
  );
}

export function WorkThroughDialog({
  block,
  minute,
  note,
  onKeep,
  onWorkThrough,
}: {
  block: Block;
  minute: number;
  note: string;
  onKeep: () => void;
  onWorkThrough: (note: string) => void;
}) {
  const t = texts.workThrough;
  const [text, setText] = useState(note);
  const id = useId();
  return (
    <ModalDialog
      title={t.title(block.name)}
      onClose={onKeep}
      footer={
        <>
          <span class="plan-spacer" />
          <button type="button" class="button" onClick={onKeep}>
            {t.keep(block.name)}
          </button>
          <button type="button" class="button button-primary" onClick={() => onWorkThrough(text)}>
            {t.confirm}
          </button>
        </>
      }
    >
      <p>{t.body(block.name)}</p>
      <p class="plan-meta">{t.becomes(block.name, minuteClock(minute), minuteClock(block.end))}</p>
      <div class="plan-field">
        <label class="plan-field-label" for={id}>
          {t.note}
        </label>
        <input
          id={id}
          class="text-input"
          type="text"
          maxLength={500}
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
        />
      </div>
    </ModalDialog>
  );
}

export function BreakSheet({
  kind: openedKind,
  ask = 0,
  current,
  blocks,
  onClose,
  onStarted,
}: {
  kind: BreakKind;
  /** Changes with each outside request for a break: the newest request's kind wins. */
  ask?: number;
  current: Block | undefined;
  blocks: readonly Block[];
  onClose: () => void;
  onStarted: () => void;
}) {
  const s = texts.breakSheet;
  const [kind, setKind] = useState<BreakKind>(openedKind);
  const [minutes, setMinutes] = useState<number>(SHEET_START_MINUTES);
  const [custom, setCustom] = useState(false);
  // The Minutes field's own text: a cleared field stays empty while the minutes read 0.
  const [minutesText, setMinutesText] = useState('');
  const [preview, setPreview] = useState<BreakPreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const asked = useRef(0);
  const open = useRef(true);
  const name = useId();
  const minutesId = useId();
  const title = s.title(current?.name ?? s.work);

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  useEffect(() => setKind(openedKind), [openedKind, ask]);

  useEffect(() => {
    const n = ++asked.current;
    planCommands.previewBreak(kind, minutes).then(
      (p) => {
        if (open.current && n === asked.current) setPreview(p);
      },
      () => {
        if (open.current && n === asked.current) setPreview(null);
      },
    );
  }, [kind, minutes]);

  const start = () => {
    setStarting(true);
    setError(null);
    planCommands.startBreak(kind, minutes).then(
      () => {
        if (open.current) onStarted();
      },
      (e: unknown) => {
        if (!open.current) return;
        setError(errorText(e));
        setStarting(false);
      },
    );
  };

  const lines = previewLines(preview, blocks);
  return (
    <ModalDialog
      title={title}
      onClose={onClose}
      footer={
        <>
          <span class="plan-spacer" />
          <button type="button" class="button" onClick={onClose}>
            {s.cancel}
          </button>
          <button type="button" class="button button-primary" disabled={starting || minutes < 1} onClick={start}>
            {s.start}
          </button>
        </>
      }
    >
      <div class="plan-segmented" role="radiogroup" aria-label={title}>
        {(['meal', 'personal'] as const).map((k) => (
          <label key={k} class="plan-segment">
            <input type="radio" name={`${name}-kind`} checked={kind === k} onChange={() => setKind(k)} />
            {k === 'meal' ? s.meal : s.personal}
          </label>
        ))}
      </div>
      <fieldset class="plan-fieldset">
        <legend class="plan-field-label">{s.forLegend}</legend>
        <div class="plan-segmented">
          {SHEET_CHOICES.map((m, i) => (
            <label key={m} class="plan-segment">
              <input
                type="radio"
                name={`${name}-for`}
                checked={!custom && minutes === m}
                onChange={() => {
                  setCustom(false);
                  setMinutes(m);
                }}
              />
              {s.durations[i]}
            </label>
          ))}
          <label class="plan-segment">
            <input
              type="radio"
              name={`${name}-for`}
              checked={custom}
              onChange={() => {
                setCustom(true);
                setMinutesText(String(minutes));
              }}
            />
            {s.other}
          </label>
        </div>
      </fieldset>
      {custom && (
        <div class="plan-field">
          <label class="plan-field-label" for={minutesId}>
            {s.minutes}
          </label>
          <input
            id={minutesId}
            class="text-input"
            type="number"
            min={CUSTOM_LIMITS.min}
            max={CUSTOM_LIMITS.max}
            value={minutesText}
            onInput={(e) => {
              setMinutesText(e.currentTarget.value);
              const v = e.currentTarget.valueAsNumber;
              setMinutes(Number.isFinite(v) ? v : 0);
            }}
          />
        </div>
      )}
      {lines.endsAtFixed !== null && <p class="notice-body">{lines.endsAtFixed}</p>}
      {lines.resumes !== null && <p>{lines.resumes}</p>}
      {lines.moves.map((line) => (
        <p key={line} class="plan-meta">
          {line}
        </p>
      ))}
      {lines.trimmed !== null && <p class="notice-body">{lines.trimmed}</p>}
      <p class="callout">{s.callout}</p>
      {error !== null && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
    </ModalDialog>
  );
}

export function OnBreakPanel({
  openBreak,
  blocks,
  minute,
  onChanged,
}: {
  openBreak: OpenBreak;
  blocks: readonly Block[];
  minute: number;
  onChanged: () => void;
}) {
  const now = useSecondClock();
  const titleId = useId();
  const [error, setError] = useState<string | null>(null);
  const v = onBreakView(openBreak, blocks, minute, now);
  const act = (command: () => Promise<unknown>) => {
    command().then(
      () => {
        setError(null);
        onChanged();
      },
      (e: unknown) => setError(errorText(e)),
    );
  };
  return (
    <section class="plan-panel plan-on-break" aria-labelledby={titleId}>
      <h2 class="plan-panel-title" id={titleId}>
        {v.title}
      </h2>
      <span class="plan-meta">{v.meta}</span>
      {v.cycle !== null && <span class="plan-meta">{v.cycle}</span>}
      {v.over ? (
        <p role="status">{texts.onBreak.over}</p>
      ) : (
        <>
          <span class="plan-label">{texts.onBreak.left}</span>
          <span class="plan-big tabular" role="timer">
            {countdownText(openBreak.endsAtMs - now)}
          </span>
        </>
      )}
      <span class="plan-meta">{v.paused}</span>
      {v.phrase !== null && <p class="callout">{v.phrase}</p>}
      <div class="plan-actions">
        <button type="button" class="button button-primary button-large" onClick={() => act(() => planCommands.backToWork())}>
          {texts.onBreak.backToWork}
        </button>
        <button type="button" class="button" onClick={() => act(() => planCommands.addBreakTime(v.addMinutes))}>
          {v.addLabel}
        </button>
      </div>
      <p class="callout">{v.callout}</p>
      {error !== null && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
