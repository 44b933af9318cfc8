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
    const measure = () => {
      if (el.childElementCount === 0) return;
      fitter.report(Math.ceil(el.getBoundingClientRect().height));
    };
    const resize = new ResizeObserver(measure);
    const mutation = new MutationObserver(measure);
    resize.observe(el);
    mutation.observe(el, { childList: true, subtree: true, attributes: true, characterData: true });
    measure();
    return () => {
      resize.disconnect();
      mutation.disconnect();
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
