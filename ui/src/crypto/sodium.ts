// libsodium, loaded once on first use: its WebAssembly compiles only in the window that
// needs it, and every later use waits for the same readiness. It arrives as a chunk of its
// own; a load that fails is forgotten, so that the next use tries again.
import { texts } from '../shared/texts';

type Sodium = typeof import('libsodium-wrappers-sumo').default;

let loading: Promise<Sodium> | null = null;

export function loadSodium(): Promise<Sodium> {
  loading ??= import('libsodium-wrappers-sumo').then(
    async (m) => {
      await m.default.ready;
      return m.default;
    },
    () => {
      loading = null;
      throw new Error(texts.owner.cryptoNotLoaded);
    },
  );
  return loading;
}
