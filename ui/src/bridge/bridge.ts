// The page's end of the command bridge (see README.md beside this file).

export type BridgeMessage =
  | { kind: 'invoke'; cmd: string; args: Record<string, unknown>; call?: number }
  | { kind: 'cancel'; call: number }
  | { kind: 'listen'; event: string }
  | { kind: 'unlisten'; event: string; id: number };

interface MessageHandler {
  postMessage(message: BridgeMessage): Promise<unknown>;
}

type EventHandler = (payload: unknown) => void;

/** A rejection of the bridge without a user sentence. */
export class BridgeFailure {
  readonly reason: string;
  constructor(reason: string) {
    this.reason = reason;
  }
}

const DISPATCH_NAME = '__qv_dispatch__';

function handler(): MessageHandler {
  const h = (globalThis as { webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> } })
    .webkit?.messageHandlers?.qv;
  if (!h || typeof h.postMessage !== 'function') throw new BridgeFailure('no bridge');
  return h;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// Standard alphabet, padded, nothing else: atob alone also takes white space and missing padding.
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** The command whose reply is raw bytes, sent as {"$bytes": base64}. No other reply is
 *  read that way: a server's JSON passed through another command stays what it is. */
export const BYTES_COMMAND = 'desk_read_bytes';

/** The bytes of a {"$bytes": base64} reply value. */
export function decodeBytes(value: unknown): Uint8Array {
  if (!isRecord(value)) throw new BridgeFailure('bad bytes');
  const keys = Object.keys(value);
  const text = Object.hasOwn(value, '$bytes') ? value.$bytes : undefined;
  if (keys.length !== 1 || typeof text !== 'string' || !BASE64.test(text)) throw new BridgeFailure('bad bytes');
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** Sends one message and unwraps the envelope: resolves to the value, rejects with the
 *  core's sentence (a string) or with a BridgeFailure. */
export async function post(message: BridgeMessage): Promise<unknown> {
  let reply: unknown;
  try {
    reply = await handler().postMessage(message);
  } catch (e) {
    throw e instanceof BridgeFailure ? e : new BridgeFailure('post failed');
  }
  if (typeof reply === 'string') {
    try {
      reply = JSON.parse(reply);
    } catch {
      throw new BridgeFailure('reply is not JSON');
    }
  }
  // The envelope and the value come from JSON.parse or WebKit's copy: their members are
  // plain own data, so a member named "__proto__" stays a member. Nothing here rebuilds them.
  if (!isRecord(reply)) throw new BridgeFailure('reply is not an envelope');
  const own = (key: string) => (Object.hasOwn(reply as object, key) ? (reply as Record<string, unknown>)[key] : undefined);
  if (own('ok') === true && Object.hasOwn(reply, 'value')) return own('value');
  const error = own('error');
  if (own('ok') === false && typeof error === 'string') throw error;
  throw new BridgeFailure('reply is not an envelope');
}

let nextCall = 1;

/** The framework-style command call: a promise of the JSON reply, rejected with the
 *  error sentence (text) or a non-text value. With a signal the call is numbered, and an
 *  abort tells the core to give it up (a read waiting on the server ends its transfer); the
 *  promise then rejects at once with a failure without a sentence. */
export async function invoke(
  cmd: string,
  args: Record<string, unknown> = {},
  signal?: AbortSignal,
): Promise<unknown> {
  if (!signal) {
    const value = await post({ kind: 'invoke', cmd, args });
    return cmd === BYTES_COMMAND ? decodeBytes(value) : value;
  }
  if (signal.aborted) throw new BridgeFailure('cancelled');
  const call = nextCall++;
  let onAbort = () => {};
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => {
      post({ kind: 'cancel', call }).catch(() => {});
      reject(new BridgeFailure('cancelled'));
    };
    signal.addEventListener('abort', onAbort, { once: true });
  });
  try {
    const value = await Promise.race([post({ kind: 'invoke', cmd, args, call }), aborted]);
    return cmd === BYTES_COMMAND ? decodeBytes(value) : value;
  } finally {
    signal.removeEventListener('abort', onAbort);
  }
}

const handlers = new Map<number, { event: string; fn: EventHandler }>();

function dispatch(event: unknown, payload: unknown): void {
  if (typeof event !== 'string') return;
  for (const h of [...handlers.values()]) {
    if (h.event !== event) continue;
    try {
      h.fn(payload);
    } catch (e) {
      // One failing handler must not keep the event from the others.
      queueMicrotask(() => {
        throw e;
      });
    }
  }
}

if (!Object.prototype.hasOwnProperty.call(globalThis, DISPATCH_NAME)) {
  Object.defineProperty(globalThis, DISPATCH_NAME, {
    value: dispatch,
    enumerable: false,
    writable: false,
    configurable: false,
  });
}

/** Registers a handler for a named event; resolves to the function that ends it. */
export async function listen(event: string, fn: EventHandler): Promise<() => void> {
  const id = await post({ kind: 'listen', event });
  if (typeof id !== 'number' || !Number.isFinite(id)) throw new BridgeFailure('bad listen id');
  if (handlers.has(id)) throw new BridgeFailure('listen id reused');
  handlers.set(id, { event, fn });
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    handlers.delete(id);
    post({ kind: 'unlisten', event, id }).catch(() => {});
  };
}
