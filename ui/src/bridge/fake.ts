// A scripted stand-in for the core's end of the bridge, for tests that run without WebKit.
import type { BridgeMessage } from './bridge';

export type FakeAnswer = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
  call?: number;
}

/** A fake command answer that fails with a value (the core's sentence when it is text). */
export class Reject {
  constructor(readonly value: unknown) {}
}

export class FakeBridge {
  readonly calls: FakeCall[] = [];
  /** The call numbers the page gave up, in order. */
  readonly cancelled: number[] = [];
  readonly listening = new Map<number, string>();
  readonly refused = new Set<string>();
  private answers = new Map<string, FakeAnswer>();
  private static nextId = 1;
  /** Replies as JSON text instead of objects, as a bridge may. */
  textReplies = false;

  on(cmd: string, answer: FakeAnswer | unknown): this {
    this.answers.set(cmd, typeof answer === 'function' ? (answer as FakeAnswer) : () => answer);
    return this;
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  emit(event: string, payload: unknown = null): void {
    const dispatch = (globalThis as unknown as Record<string, (e: string, p: unknown) => void>).__qv_dispatch__;
    if (!dispatch) throw new Error('dispatch hook not installed');
    if ([...this.listening.values()].includes(event)) dispatch(event, payload);
  }

  install(): this {
    const self = this;
    (globalThis as Record<string, unknown>).webkit = {
      messageHandlers: {
        qv: {
          postMessage(message: BridgeMessage): Promise<unknown> {
            return self.answer(message).then((envelope) => (self.textReplies ? JSON.stringify(envelope) : envelope));
          },
        },
      },
    };
    return this;
  }

  private async answer(message: BridgeMessage): Promise<unknown> {
    await Promise.resolve();
    if (message.kind === 'listen') {
      if (this.refused.has(message.event)) return { ok: false, error: 'not allowed' };
      const id = FakeBridge.nextId++;
      this.listening.set(id, message.event);
      return { ok: true, value: id };
    }
    if (message.kind === 'unlisten') {
      this.listening.delete(message.id);
      return { ok: true, value: null };
    }
    if (message.kind === 'cancel') {
      this.cancelled.push(message.call);
      return { ok: true, value: null };
    }
    this.calls.push({ cmd: message.cmd, args: message.args, call: message.call });
    const answer = this.answers.get(message.cmd);
    if (!answer) return { ok: false, error: `command ${message.cmd} not found` };
    try {
      const value = await answer(message.args);
      if (value instanceof Reject) throw value;
      return { ok: true, value: value === undefined ? null : value };
    } catch (e) {
      const value = e instanceof Reject ? e.value : e;
      if (typeof value === 'string') return { ok: false, error: value };
      throw value;
    }
  }
}
