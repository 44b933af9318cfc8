// The tray popover: its status source, pomodoro trigger and frame. The screens drawn in
// the frame come with the popover's own work; until then it shows the live numbers.
import { formatSeconds } from '../../shared/format';
import { texts } from '../../shared/texts';
import { shownTodaySeconds, pageShownTotal } from '../../status/live';
import { usePomodoroTrigger } from '../../status/pomodoro';
import { usePopoverStatus, type PopoverStatus } from '../../status/popoverStatus';
import { WindowFrame } from '../../status/WindowFrame';

function runStart(state: PopoverStatus): number | null {
  return state.kind === 'ready' && state.status.running ? state.status.startedAtMs : null;
}

export function PopoverView() {
  const { state, now } = usePopoverStatus();
  usePomodoroTrigger(runStart(state));
  return (
    <WindowFrame busy={state.kind === 'loading'}>
      {state.kind === 'ready' && <StatusReadout state={state} now={now} />}
      {state.kind === 'error' && (
        <p class="error-text" role="alert">
          {state.message}
        </p>
      )}
    </WindowFrame>
  );
}

function StatusReadout({ state, now }: { state: Extract<PopoverStatus, { kind: 'ready' }>; now: number }) {
  const today = shownTodaySeconds(state, now) ?? 0;
  const total = pageShownTotal.show(state, now);
  return (
    <>
      <header class="header">
        <h1 class="headline">{texts.app.name}</h1>
      </header>
      <section class={state.status.running ? 'today running' : 'today'}>
        <p class="large-title tabular">{formatSeconds(today)}</p>
        {total !== null && <p class="meta tabular">{formatSeconds(total)}</p>}
      </section>
      <footer class="footer">
        <span class="version">{state.status.version}</span>
      </footer>
    </>
  );
}
