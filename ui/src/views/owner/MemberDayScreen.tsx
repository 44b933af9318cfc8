// One member's day: the work blocks that have started, what is planned next, the facts and
// the screenshots.
import { deskApi } from '../../client/commands';
import type { DeskAccount, MemberDay } from '../../client/schemas';
import { formatSeconds } from '../../shared/format';
import { texts } from '../../shared/texts';
import { useState } from 'preact/hooks';
import { ProblemBox, useLoad } from './load';
import { clockOf, dayMinimumLine, plannedNext, pomodoroLines, splitBlocks, todayLocalDate } from './model';
import { ScreenshotSection } from './Screenshots';

interface Props {
  account: DeskAccount;
  memberId: string;
  displayName: string;
  onBack: () => void;
}

export function MemberDayScreen({ account, memberId, displayName, onBack }: Props) {
  const [day, setDay] = useState(todayLocalDate);
  const { state, retry } = useLoad((signal) => deskApi.day(memberId, day, signal), [memberId, day]);
  const today = todayLocalDate();

  const pick = (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    // An emptied field, or a day after today typed by hand, changes nothing.
    if (input.value === '' || input.value > today) {
      input.value = day;
      return;
    }
    setDay(input.value);
  };

  return (
    <section class="owner-section">
      <div class="owner-head-row">
        <button type="button" class="owner-back" onClick={onBack}>
          {texts.owner.backToTeam}
          <span aria-hidden="true"> /</span>
        </button>
        <h1 class="plan-title">{displayName}</h1>
        <span class="plan-spacer" />
        <label class="owner-day-picker">
          <span class="field-label">{texts.owner.dayLabel}</span>
          <input type="date" class="text-input" max={today} value={day} onChange={pick} />
        </label>
      </div>
      {state.kind === 'failed' && <ProblemBox message={state.message} onRetry={retry} />}
      {state.kind === 'ready' && (
        <DayBody account={account} memberId={memberId} chosenDay={day} data={state.data} />
      )}
    </section>
  );
}

function DayBody({
  account,
  memberId,
  chosenDay,
  data,
}: {
  account: DeskAccount;
  memberId: string;
  chosenDay: string;
  data: MemberDay;
}) {
  const now = Date.now();
  const { started, later } = splitBlocks(data.blocks, now);
  const minimum = dayMinimumLine(data);
  const pomodoro = pomodoroLines(data.blocks);
  return (
    <div class="plan-grid">
      <div class="owner-day">
        <h2 class="headline">{texts.owner.workToday}</h2>
        {data.blocks.length === 0 ? (
          <p class="callout">{texts.owner.noBlocks}</p>
        ) : (
          <ol class="owner-blocks">
            {started.map((b) => (
              <li key={b.id} class="owner-block">
                <span class="plan-meta">{texts.owner.blockSpan(clockOf(b.starts_at), clockOf(b.ends_at))}</span>
                <span>{b.name}</span>
                <span class="plan-tag">{texts.owner.work}</span>
              </li>
            ))}
          </ol>
        )}
        {later.length > 0 && <p class="callout">{plannedNext(later)}</p>}
        <p class="callout">{texts.owner.onlyWork}</p>
        <ScreenshotSection account={account} memberId={memberId} chosenDay={chosenDay} data={data} />
      </div>
      <dl class="owner-facts">
        <div>
          <dt class="plan-label">{texts.owner.workedToday}</dt>
          <dd class="plan-medium tabular">{formatSeconds(data.worked_seconds)}</dd>
          {minimum !== null && <dd class="plan-meta">{minimum}</dd>}
        </div>
        <div>
          <dt class="plan-label">{texts.owner.breaks}</dt>
          <dd class="tabular">{formatSeconds(data.break_seconds)}</dd>
        </div>
        {pomodoro.length > 0 && (
          <div>
            <dt class="plan-label">{texts.owner.pomodoro}</dt>
            {pomodoro.map((line, i) => (
              <dd key={i}>{line}</dd>
            ))}
          </div>
        )}
        <div>
          <dt class="plan-label">{texts.owner.computers}</dt>
          {data.computers.map((c) => (
            <dd key={c.id}>{texts.owner.computerLine(c.name, formatSeconds(c.worked_seconds))}</dd>
          ))}
        </div>
      </dl>
    </div>
  );
}
