// The owner page's one screenshot key store, for every screen that shows the key's state.
import { createContext } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import type { KeyPair, ScreenshotKeyStore } from './key';

export const KeyStoreContext = createContext<ScreenshotKeyStore | null>(null);

export function useKeyStore(): ScreenshotKeyStore {
  const store = useContext(KeyStoreContext);
  if (!store) throw new Error('no screenshot key store');
  return store;
}

/** The store's key pair, followed at every change. */
export function useKeyPair(store: ScreenshotKeyStore): KeyPair | null {
  const [, setTick] = useState(0);
  useEffect(() => {
    const stop = store.subscribe(() => setTick((n) => n + 1));
    return () => {
      stop();
    };
  }, [store]);
  return store.current();
}
