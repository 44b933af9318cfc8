// The load state that every owner screen that reads from the server shares.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { texts } from '../../shared/texts';

export type Load<T> =
  | { kind: 'loading' }
  | { kind: 'ready'; data: T; at: number }
  | { kind: 'failed'; message: string };

/** Reads when shown and whenever `key` changes (through loading); re-reads every `periodMs`
 *  and on retry without passing through loading. Older reads are given up (their signal
 *  aborts) and their answers dropped. */
export function useLoad<T>(read: (signal: AbortSignal) => Promise<T>, key: readonly unknown[], periodMs?: number) {
  const [state, setState] = useState<Load<T>>({ kind: 'loading' });
  const readRef = useRef(read);
  readRef.current = read;
  const seq = useRef(0);
  const alive = useRef(true);
  const running = useRef<AbortController | null>(null);
  const giveUp = () => {
    running.current?.abort();
    running.current = null;
  };
  // The key whose read was started last; until the effect starts the new key's read, what is
  // on screen belongs to the old key and is not shown.
  const startedFor = useRef<readonly unknown[] | null>(null);
  const current =
    startedFor.current !== null &&
    startedFor.current.length === key.length &&
    key.every((k, i) => Object.is(k, startedFor.current![i]));

  const start = useCallback((throughLoading: boolean) => {
    const n = ++seq.current;
    if (throughLoading) setState({ kind: 'loading' });
    giveUp();
    const controller = new AbortController();
    running.current = controller;
    readRef.current(controller.signal).then(
      (data) => {
        if (alive.current && n === seq.current) setState({ kind: 'ready', data, at: Date.now() });
      },
      (e: unknown) => {
        if (alive.current && n === seq.current) setState({ kind: 'failed', message: errorText(e) });
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    startedFor.current = key;
    start(true);
    const timer = periodMs === undefined ? null : setInterval(() => start(false), periodMs);
    return () => {
      // A later answer of this read must not land on the next key's screen.
      seq.current++;
      giveUp();
      if (timer !== null) clearInterval(timer);
    };
  }, key);

  useEffect(
    () => () => {
      alive.current = false;
      giveUp();
    },
    [],
  );

  const retry = useCallback(() => start(false), [start]);
  return { state: current ? state : ({ kind: 'loading' } as Load<T>), retry };
}

export function ProblemBox({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div class="owner-problem">
      <p class="error-text" role="alert">
        {message}
      </p>
      <button type="button" class="button" onClick={onRetry}>
        {texts.owner.tryAgain}
      </button>
    </div>
  );
}
