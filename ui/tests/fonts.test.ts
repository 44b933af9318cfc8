import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FONT_WAIT_MS, loadFonts } from '../src/shared/fonts';

type Outcome = 'loads' | 'fails' | 'hangs';

function face(outcome: Outcome, afterMs = 10): FontFace & { started: boolean } {
  const f = {
    started: false,
    load() {
      f.started = true;
      if (outcome === 'hangs') return new Promise<FontFace>(() => {});
      return new Promise<FontFace>((resolve, reject) =>
        setTimeout(() => (outcome === 'loads' ? resolve(f as unknown as FontFace) : reject(new Error('network'))), afterMs),
      );
    },
  };
  return f as unknown as FontFace & { started: boolean };
}

describe('loadFonts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    { name: 'every face loaded', outcomes: ['loads', 'loads', 'loads'] as Outcome[], settlesAt: 40 },
    { name: 'a failed face counts as settled', outcomes: ['loads', 'fails'] as Outcome[], settlesAt: 30 },
    { name: 'a face that never answers waits the limit out', outcomes: ['loads', 'hangs'] as Outcome[], settlesAt: FONT_WAIT_MS },
    { name: 'no faces', outcomes: [] as Outcome[], settlesAt: 0 },
  ])('$name: starts every load at once, settles at $settlesAt ms, never rejects', async ({ outcomes, settlesAt }) => {
    const faces = outcomes.map((o, i) => face(o, 10 * (i + 2)));
    let settled = false;
    void loadFonts(faces, FONT_WAIT_MS).then(() => (settled = true));
    expect(faces.every((f) => f.started)).toBe(true);
    if (settlesAt > 0) {
      await vi.advanceTimersByTimeAsync(settlesAt - 1);
      expect(settled).toBe(false);
    }
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});
