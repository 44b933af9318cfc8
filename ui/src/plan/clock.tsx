import { useEffect, useState } from 'preact/hooks';
import { texts } from '../shared/texts';
import { minutesLeftText } from './model';

/** The present instant, renewed every second while the component is shown. */
export function useSecondClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function BreakCountdown({ endsAtMs }: { endsAtMs: number }) {
  const now = useSecondClock();
  return (
    <span role="timer" aria-label={texts.plan.breakLeft}>
      {minutesLeftText(endsAtMs - now)}
    </span>
  );
}
