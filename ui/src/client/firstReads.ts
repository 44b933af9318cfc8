// Reads a page starts before its view mounts, so that they travel while the page renders.
// Until the hook that takes such a read listens to "status-changed" itself, a change the core
// makes after answering the read would reach no one: one listener, registered before the
// first read is sent, covers that gap. A change while a read waits drops it (its taker reads
// anew); a change after the read was taken makes its taker read again once it listens.
import { onStatusChanged, type Unsubscribe } from './events';

/** How long a read waits to be taken; after that it is dropped and its view reads anew. */
export const FIRST_READS_KEPT_MS = 5000;

export interface TakenRead<T> {
  read: Promise<T>;
  /** For the taker once its own subscription is in place (or failed to register): whether a
   *  change may have come since the read was sent, so that it reads again. */
  settle: () => boolean;
}

export interface FirstRead<T> {
  /** The read, for the first caller only, while it is still good to show. */
  take: () => TakenRead<T> | null;
}

interface Slot {
  state: 'waiting' | 'taken' | 'done';
  changed: boolean;
}

interface Cover {
  slots: Set<Slot>;
  unsubscribe: Unsubscribe | null;
  ended: boolean;
  timer: ReturnType<typeof setTimeout>;
}

let cover: Cover | null = null;

function endCoverIfIdle(c: Cover): void {
  if (c.slots.size > 0 || c.ended) return;
  c.ended = true;
  clearTimeout(c.timer);
  c.unsubscribe?.();
  if (cover === c) cover = null;
}

function startCover(): Cover {
  const c: Cover = {
    slots: new Set(),
    unsubscribe: null,
    ended: false,
    timer: setTimeout(() => {
      // What nobody took by now is dropped; a taker not yet listening reads again.
      for (const slot of c.slots) {
        slot.changed = true;
        if (slot.state === 'waiting') slot.state = 'done';
      }
      c.slots.clear();
      endCoverIfIdle(c);
    }, FIRST_READS_KEPT_MS),
  };
  onStatusChanged(() => {
    for (const slot of c.slots) {
      slot.changed = true;
      if (slot.state === 'waiting') {
        slot.state = 'done';
        c.slots.delete(slot);
      }
    }
    endCoverIfIdle(c);
  }).then(
    (u) => {
      if (c.ended) u();
      else c.unsubscribe = u;
    },
    // Without the listener the page hears no changes at all; the reads are still worth taking.
    () => {},
  );
  return c;
}

/** Registers the cover (when none is running) and then starts `read`. */
export function startFirstRead<T>(read: () => Promise<T>): FirstRead<T> {
  const c = cover && !cover.ended ? cover : (cover = startCover());
  const slot: Slot = { state: 'waiting', changed: false };
  c.slots.add(slot);
  const pending = read();
  return {
    take: () => {
      if (slot.state !== 'waiting') return null;
      slot.state = 'taken';
      return {
        read: pending,
        settle: () => {
          if (slot.state === 'taken') {
            slot.state = 'done';
            c.slots.delete(slot);
            endCoverIfIdle(c);
          }
          return slot.changed;
        },
      };
    },
  };
}
