// The frame of every popover screen. It reports the content's height to the core, which
// sizes and places the popover window from it.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { agentCommands } from '../client/commands';

/** Sends a height only when it changed and never while the same height is in flight. */
export class HeightFitter {
  private inFlight: number | null = null;
  private accepted: number | null = null;

  constructor(private readonly send: (height: number) => Promise<unknown>) {}

  report(height: number): void {
    if (this.inFlight !== null ? height === this.inFlight : height === this.accepted) return;
    this.inFlight = height;
    this.send(height).then(
      () => {
        if (this.inFlight === height) this.accepted = height;
      },
      () => {
        this.accepted = null;
      },
    ).finally(() => {
      if (this.inFlight === height) this.inFlight = null;
    });
  }
}

/** What the frame sees of the page it is drawn in. */
export interface PageView {
  readonly visibilityState: DocumentVisibilityState;
  readonly innerWidth: number;
}

/**
 * The height to report, or null. A page that is hidden or laid out in a view of no width (a
 * window not shown yet) measures a height the shown window would not have: every word on its
 * own line. Reporting it would size the popover for its next show.
 */
export function reportableHeight(view: PageView, childCount: number, height: number): number | null {
  if (childCount === 0 || view.visibilityState !== 'visible' || !(view.innerWidth > 0)) return null;
  return Math.ceil(height);
}

export const pageHeightFitter = new HeightFitter((height) => agentCommands.fitWindowHeight(height));

export function WindowFrame({
  busy,
  children,
  fitter = pageHeightFitter,
}: {
  busy: boolean;
  children?: ComponentChildren;
  fitter?: HeightFitter;
}) {
  const content = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = content.current;
    if (!el) return;
    const view: PageView = {
      get visibilityState() {
        return document.visibilityState;
      },
      get innerWidth() {
        return window.innerWidth;
      },
    };
    const measure = () => {
      const height = reportableHeight(view, el.childElementCount, el.getBoundingClientRect().height);
      if (height !== null) fitter.report(height);
    };
    const resize = new ResizeObserver(measure);
    const mutation = new MutationObserver(measure);
    resize.observe(el);
    mutation.observe(el, { childList: true, subtree: true, attributes: true, characterData: true });
    // The page's own size and visibility: a page laid out while hidden measures again once shown.
    document.addEventListener('visibilitychange', measure);
    window.addEventListener('resize', measure);
    measure();
    return () => {
      resize.disconnect();
      mutation.disconnect();
      document.removeEventListener('visibilitychange', measure);
      window.removeEventListener('resize', measure);
    };
  }, [fitter]);
  return (
    <main class="window" aria-busy={busy ? 'true' : undefined}>
      <div class="window-content" ref={content}>
        {children}
      </div>
    </main>
  );
}
