// Subscriptions to the core's events. Each resolves to the function that ends it.
import { listen } from '../bridge/bridge';

export type Unsubscribe = () => void;

export function onStatusChanged(handler: () => void): Promise<Unsubscribe> {
  return listen('status-changed', () => handler());
}

export function onTodayBreak(handler: (choice: 'meal' | 'personal') => void): Promise<Unsubscribe> {
  return listen('today-break', (payload) => {
    if (payload === 'meal' || payload === 'personal') handler(payload);
  });
}

export function onTodayCloseRequested(handler: () => void): Promise<Unsubscribe> {
  return listen('today-close-requested', () => handler());
}

export function onEnrollmentLink(handler: (link: unknown) => void): Promise<Unsubscribe> {
  return listen('enrollment-link', (payload) => handler(payload));
}

export function onOwnerLock(handler: (reason: unknown) => void): Promise<Unsubscribe> {
  return listen('owner-lock', (payload) => handler(payload));
}

/** Starts a subscription and gives back the cleanup for a component's effect: the
 *  subscription is ended even when it finishes registering after the component left.
 *  A registration that fails is not reported: the component then gets no events. */
export function subscribeWhileMounted(registration: Promise<Unsubscribe>): () => void {
  let gone = false;
  let unsubscribe: Unsubscribe | null = null;
  registration.then(
    (u) => {
      if (gone) u();
      else unsubscribe = u;
    },
    () => {},
  );
  return () => {
    gone = true;
    unsubscribe?.();
  };
}
