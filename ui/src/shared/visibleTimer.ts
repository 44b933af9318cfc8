// One-second clocks that rest while the page is hidden (a popover closed for hours costs
// nothing) and catch up the moment it shows again.
import { useEffect, useState } from 'preact/hooks';

/** Calls `tick` every `ms` while the document is visible, and once at once when it shows. */
export function everyWhileVisible(
  tick: () => void,
  ms: number,
  doc: Document | undefined = typeof document === 'undefined' ? undefined : document,
): () => void {
  if (doc === undefined) {
    const plain = setInterval(tick, ms);
    return () => clearInterval(plain);
  }
  let timer: ReturnType<typeof setInterval> | null = null;
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const sync = () => {
    if (doc.hidden) stop();
    else if (timer === null) {
      tick();
      timer = setInterval(tick, ms);
    }
  };
  if (!doc.hidden) timer = setInterval(tick, ms);
  doc.addEventListener('visibilitychange', sync);
  return () => {
    stop();
    doc.removeEventListener('visibilitychange', sync);
  };
}

/** The present instant, renewed every second while the page is visible. */
export function useVisibleSecondClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => everyWhileVisible(() => setNow(Date.now()), 1000), []);
  return now;
}
