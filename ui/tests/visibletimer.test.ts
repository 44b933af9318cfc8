import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { everyWhileVisible } from '../src/shared/visibleTimer';

class FakeDocument extends EventTarget {
  hidden = false;
  show(visible: boolean) {
    this.hidden = !visible;
    this.dispatchEvent(new Event('visibilitychange'));
  }
}

describe('everyWhileVisible', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('ticks while shown, rests while hidden, catches up at once when shown again, and stops for good', () => {
    const doc = new FakeDocument();
    const tick = vi.fn();
    const stop = everyWhileVisible(tick, 1000, doc as unknown as Document);
    vi.advanceTimersByTime(3000);
    expect(tick).toHaveBeenCalledTimes(3);
    doc.show(false);
    vi.advanceTimersByTime(600_000);
    expect(tick).toHaveBeenCalledTimes(3);
    expect(vi.getTimerCount()).toBe(0);
    doc.show(true);
    expect(tick).toHaveBeenCalledTimes(4);
    // A second "visible" changes nothing: still one timer.
    doc.show(true);
    vi.advanceTimersByTime(1000);
    expect(tick).toHaveBeenCalledTimes(5);
    stop();
    doc.show(false);
    doc.show(true);
    vi.advanceTimersByTime(5000);
    expect(tick).toHaveBeenCalledTimes(5);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a page that starts hidden waits for its first showing', () => {
    const doc = new FakeDocument();
    doc.hidden = true;
    const tick = vi.fn();
    everyWhileVisible(tick, 1000, doc as unknown as Document);
    vi.advanceTimersByTime(5000);
    expect(tick).not.toHaveBeenCalled();
    doc.show(true);
    vi.advanceTimersByTime(1000);
    expect(tick).toHaveBeenCalledTimes(2);
  });
});
