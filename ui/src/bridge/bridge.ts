// The page's end of the command bridge (see README.md beside this file).

export type BridgeMessage =
  | { kind: 'invoke'; cmd: string; args: Record<string, unknown> }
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

function decodeBase64(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** Replaces every {"$bytes": base64} object inside a reply value by its bytes. */
export function reviveBytes(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(reviveBytes);
  if (!isRecord(value)) return value;
  const keys = Object.keys(value);
  if (keys.length === 1 && keys[0] === '$bytes' && typeof value.$bytes === 'string') {
    try {
      return decodeBase64(value.$bytes);
    } catch {
      throw new BridgeFailure('bad bytes');
    }
  }
  const out: Record<string, unknown> = {};
  for (const k of keys) out[k] = reviveBytes(value[k]);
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
  if (!isRecord(reply)) throw new BridgeFailure('reply is not an envelope');
  if (reply.ok === true && 'value' in reply) return reviveBytes(reply.value);
  if (reply.ok === false && typeof reply.error === 'string') throw reply.error;
  throw new BridgeFailure('reply is not an envelope');
}

/** The framework-style command call: a promise of the JSON reply, rejected with the
 *  error sentence (text) or a non-text value. */
export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return post({ kind: 'invoke', cmd, args });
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
