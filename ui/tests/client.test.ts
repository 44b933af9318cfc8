import { beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge, Reject } from '../src/bridge/fake';
import { AgentCommandError, callCommand, errorText, toCommandError } from '../src/client/command';
import { agentCommands, deskApi, planCommands } from '../src/client/commands';
import { onStatusChanged, onTodayBreak, subscribeWhileMounted } from '../src/client/events';
import { anyValue, nullValue } from '../src/client/schema';
import { AgentStatus } from '../src/client/schemas';
import { status } from './fixtures';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
});

async function failure(p: Promise<unknown>): Promise<AgentCommandError> {
  try {
    await p;
  } catch (e) {
    expect(e).toBeInstanceOf(AgentCommandError);
    expect((e as Error).name).toBe('AgentCommandError');
    return e as AgentCommandError;
  }
  throw new Error('resolved');
}

const unexpected = 'Quenlor Varez sent an unexpected response. Restart the app.';
const couldNot = 'Quenlor Varez could not complete that action.';

describe('callCommand', () => {
  it('resolves to the validated value and sends the arguments unchanged', async () => {
    bridge.on('agent_status', status({ extra: 1 }));
    const v = await callCommand('agent_status', AgentStatus, { dayStartMs: 5 });
    expect(v).not.toHaveProperty('extra');
    expect(bridge.calls).toEqual([{ cmd: 'agent_status', args: { dayStartMs: 5 } }]);
  });

  it('works with envelopes sent as JSON text', async () => {
    bridge.textReplies = true;
    bridge.on('start_timer', null);
    await expect(agentCommands.startTimer()).resolves.toBeNull();
    bridge.on('agent_status', () => JSON.parse(JSON.stringify(status())));
    await expect(agentCommands.status()).resolves.toMatchObject({ todaySeconds: 3600 });
  });

  it.each([
    ['an acting command answering {}', {}, unexpected],
    ['an acting command answering true', true, unexpected],
    ['the core sentence', new Reject('This device was revoked. Ask for a new invitation link.'), 'This device was revoked. Ask for a new invitation link.'],
    ['a framework text', new Reject('invalid args `view` for command `x`: bad'), 'invalid args `view` for command `x`: bad'],
    ['a rejection with an object', new Reject({ code: 5 }), couldNot],
  ])('%s', async (_, answer, text) => {
    bridge.on('pause_timer', answer);
    expect((await failure(agentCommands.pauseTimer())).message).toBe(text);
  });

  it('a validation failure wins over nothing else: bad reply, not the sentence', async () => {
    bridge.on('agent_status', status({ captureState: 'ACTIVE' }));
    expect((await failure(agentCommands.status())).message).toBe(unexpected);
  });

  it('a missing bridge or a broken envelope is a failure without a sentence', async () => {
    delete (globalThis as Record<string, unknown>).webkit;
    expect((await failure(callCommand('start_timer', nullValue))).message).toBe(couldNot);
    (globalThis as Record<string, unknown>).webkit = {
      messageHandlers: { qv: { postMessage: () => Promise.resolve({ value: 1 }) } },
    };
    expect((await failure(callCommand('start_timer', nullValue))).message).toBe(couldNot);
    (globalThis as Record<string, unknown>).webkit = {
      messageHandlers: { qv: { postMessage: () => Promise.resolve('{not json') } },
    };
    expect((await failure(callCommand('start_timer', nullValue))).message).toBe(couldNot);
  });

  it('sends the plan commands with the local day and midnight', async () => {
    bridge.on('start_pomodoro_break', null).on('save_day_plan', null);
    await planCommands.startPomodoroBreak(5);
    await planCommands.applyRoutineToday({ id: 'r1', name: 'R', days: 31, blocks: [] });
    expect(bridge.calls[0]).toEqual({ cmd: 'start_pomodoro_break', args: { minutes: 5 } });
    const save = bridge.calls[1]!.args;
    expect(save.routineId).toBe('r1');
    expect(Object.keys(save.local as object)).toEqual(['day', 'weekday', 'offsetMinutes', 'minute']);
  });

  it('owner reads build form-encoded paths', async () => {
    bridge.on('desk_read', []);
    await deskApi.screenshots('m-1', Date.UTC(2026, 0, 5, 8), Date.UTC(2026, 0, 5, 9, 0, 0, 5));
    expect(bridge.calls[0]!.args.path).toBe(
      '/v1/screenshots?member_id=m-1&start=2026-01-05T08%3A00%3A00.000Z&end=2026-01-05T09%3A00%3A00.005Z',
    );
  });

  it('bytes arrive as base64 and become a byte array', async () => {
    bridge.on('desk_read_bytes', { $bytes: btoa('\x00\x01\xff') });
    expect(Array.from(await deskApi.thumbnail('s-1'))).toEqual([0, 1, 255]);
    expect(bridge.calls[0]!.args).toEqual({ path: '/v1/screenshots/s-1/thumbnail' });
    bridge.on('desk_read_bytes', new Reject('Your session ended. Sign in again.'));
    expect((await failure(deskApi.thumbnail('s-1'))).message).toBe('Your session ended. Sign in again.');
  });

  it.each([
    ['bad base64', { $bytes: '@@@@' }],
    ['unpadded base64', { $bytes: 'AAE' }],
    ['white space in base64', { $bytes: 'AA E=' }],
    ['a second member', { $bytes: 'AAE=', more: 1 }],
    ['no bytes object', { body: 'AAE=' }],
    ['text', 'AAE='],
  ])('a bytes reply with %s is a failure without a sentence', async (_, answer) => {
    bridge.on('desk_read_bytes', answer);
    expect((await failure(deskApi.thumbnail('s-1'))).message).toBe(couldNot);
  });

  it('a read given up tells the core its call number and fails at once; others are not numbered', async () => {
    let release = (_: unknown) => {};
    bridge.on('desk_read_bytes', () => new Promise((resolve) => (release = resolve)));
    const reading = new AbortController();
    const thumb = deskApi.thumbnail('s-1', reading.signal);
    await Promise.resolve();
    await Promise.resolve();
    reading.abort();
    expect((await failure(thumb)).message).toBe(couldNot);
    await Promise.resolve();
    const call = bridge.calls[0]!.call;
    expect(call).toBeTypeOf('number');
    expect(bridge.cancelled).toEqual([call]);
    release({ $bytes: 'AAE=' });

    // A signal aborted before the call sends nothing; a call without a signal has no number.
    const gone = new AbortController();
    gone.abort();
    expect((await failure(deskApi.thumbnail('s-2', gone.signal))).message).toBe(couldNot);
    bridge.on('desk_read', []);
    await deskApi.team();
    expect(bridge.calls.map((c) => [c.cmd, c.call])).toEqual([
      ['desk_read_bytes', call],
      ['desk_read', undefined],
    ]);
  });

  it('only the bytes command has its reply turned into bytes', async () => {
    // Server JSON passed through desk_read that looks like a bytes value stays JSON.
    bridge.on('desk_read', [{ $bytes: 'AAE=' }, { nested: { $bytes: 'AAE=' } }]);
    await expect(callCommand('desk_read', anyValue, { path: '/v1/x' })).resolves.toEqual([
      { $bytes: 'AAE=' },
      { nested: { $bytes: 'AAE=' } },
    ]);
    bridge.on('echo', { $bytes: 'AAE=' });
    await expect(callCommand('echo', anyValue)).resolves.toEqual({ $bytes: 'AAE=' });
  });

  it('a member named __proto__ stays a member and sets no prototype', async () => {
    bridge.textReplies = true;
    bridge.on('echo', () => JSON.parse('{"__proto__": {"polluted": true}, "list": [{"__proto__": {"polluted": true}}]}'));
    const v = (await callCommand('echo', anyValue)) as Record<string, unknown> & { list: object[] };
    for (const o of [v, v.list[0]!]) {
      expect(Object.getPrototypeOf(o)).toBe(Object.prototype);
      expect((o as { polluted?: unknown }).polluted).toBeUndefined();
      expect(Object.hasOwn(o, '__proto__')).toBe(true);
    }
  });
});

describe('error texts', () => {
  it('maps rejections and caught failures', () => {
    expect(toCommandError('x').message).toBe('x');
    expect(toCommandError(undefined).message).toBe(couldNot);
    expect(errorText(new AgentCommandError('y'))).toBe('y');
    expect(errorText('plain')).toBe('Something went wrong. Try again.');
    expect(errorText(null)).toBe('Something went wrong. Try again.');
  });
});

describe('events', () => {
  const dispatch = () => (globalThis as unknown as Record<string, (e: unknown, p?: unknown) => void>).__qv_dispatch__!;

  it('the dispatch hook is hidden and fixed', () => {
    expect(Object.keys(globalThis)).not.toContain('__qv_dispatch__');
    const d = Object.getOwnPropertyDescriptor(globalThis, '__qv_dispatch__')!;
    expect(d.writable).toBe(false);
    expect(d.configurable).toBe(false);
  });

  it('delivers after registration and stops after unsubscribe', async () => {
    let seen = 0;
    const un = await onStatusChanged(() => seen++);
    bridge.emit('status-changed', { any: 1 });
    dispatch()('other-event', null);
    expect(seen).toBe(1);
    un();
    dispatch()('status-changed', null);
    expect(seen).toBe(1);
    await Promise.resolve();
    expect(bridge.listening.size).toBe(0);
  });

  it.each([
    ['meal', ['meal']],
    ['personal', ['personal']],
    ['Meal', []],
    [null, []],
    [undefined, []],
    [{ choice: 'meal' }, []],
  ])('today-break payload %j', async (payload, expected) => {
    const got: string[] = [];
    await onTodayBreak((c) => got.push(c));
    dispatch()('today-break', payload);
    expect(got).toEqual(expected);
  });

  it('a component that leaves before its subscription registered still ends it', async () => {
    let seen = 0;
    const cleanup = subscribeWhileMounted(onStatusChanged(() => seen++));
    cleanup();
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.listening.size).toBe(0);
    dispatch()('status-changed', null);
    expect(seen).toBe(0);
  });

  it('a refused registration is silent', async () => {
    bridge.refused.add('status-changed');
    const cleanup = subscribeWhileMounted(onStatusChanged(() => {}));
    await new Promise((r) => setTimeout(r, 0));
    cleanup();
  });

  it('a failing handler does not keep the event from the others', async () => {
    let seen = 0;
    await onStatusChanged(() => {
      throw new Error('boom');
    });
    await onStatusChanged(() => seen++);
    const errors: unknown[] = [];
    const onError = (e: unknown) => errors.push(e);
    process.on('uncaughtException', onError);
    dispatch()('status-changed', null);
    await new Promise((r) => setTimeout(r, 0));
    process.off('uncaughtException', onError);
    expect(seen).toBe(1);
  });
});
