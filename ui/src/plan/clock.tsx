import { useVisibleSecondClock } from '../shared/visibleTimer';
import { texts } from '../shared/texts';
import { minutesLeftText } from './model';

/** The present instant, renewed every second while the component is shown and the page visible. */
export function useSecondClock(): number {
  return useVisibleSecondClock();
}

export function BreakCountdown({ endsAtMs }: { endsAtMs: number }) {
  const now = useSecondClock();
  return (
    <span role="timer" aria-label={texts.plan.breakLeft}>
      {minutesLeftText(endsAtMs - now)}
    </span>
  );
}
