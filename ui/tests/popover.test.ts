import { describe, expect, it } from 'vitest';
import { AgentCommandError } from '../src/client/command';
import type { AgentStatus, AgentTotals, EnrollmentPreview } from '../src/client/schemas';
import type { PopoverStatus } from '../src/status/popoverStatus';
import {
  autoStopTexts,
  chooseScreen,
  DraftSender,
  fingerprintLines,
  rejectedSpan,
  ReviewMachine,
  screenshotsRow,
  syncRow,
  type EnrollmentReview,
} from '../src/views/popover/model';
import { status, totals } from './fixtures';
import { inZone, local } from './tz';

inZone('America/New_York');

/** A promise settled from the outside, to order answers as a test needs. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

function preview(org: string): EnrollmentPreview {
  return {
    serverHost: `${org.toLowerCase()}.example.org`,
    organizationName: org,
    memberName: 'Ada',
    fingerprint: '0a1b 2c3d 4e5f 6a7b 8c9d 0e1f 2a3b 4c5d',
    fingerprintHex: '0A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D',
  };
}

function machine() {
  const previews = new Map<string, ReturnType<typeof deferred<EnrollmentPreview>>>();
  const confirms: { link: string; hex: string; answer: ReturnType<typeof deferred<null>> }[] = [];
  const states: EnrollmentReview[] = [];
  let enrolled = 0;
  const m = new ReviewMachine({
    preview: (link) => {
      const d = deferred<EnrollmentPreview>();
      previews.set(link, d);
      return d.promise;
    },
    confirm: (link, hex) => {
      const d = deferred<null>();
      confirms.push({ link, hex, answer: d });
      return d.promise;
    },
    enrolled: () => enrolled++,
    changed: (s) => states.push(s),
  });
  return { m, previews, confirms, states, enrolled: () => enrolled };
}

describe('enrollment review', () => {
  it('a late preview of an older link never replaces the newer review', async () => {
    const { m, previews } = machine();
    m.start('kestravon://join/old');
    m.start('kestravon://join/new');
    previews.get('kestravon://join/new')!.resolve(preview('Newer'));
    await tick();
    previews.get('kestravon://join/old')!.resolve(preview('Older'));
    await tick();
    expect(m.state).toMatchObject({ kind: 'review', link: 'kestravon://join/new', preview: { organizationName: 'Newer' } });
    // Nor does its late failure.
    m.start('kestravon://join/third');
    previews.get('kestravon://join/new')!.reject(new AgentCommandError('late'));
    await tick();
    expect(m.state).toEqual({ kind: 'checking', link: 'kestravon://join/third' });
  });

  it('connects with the digits exactly as the preview gave them, then is done', async () => {
    const { m, previews, confirms, enrolled } = machine();
    m.connect(); // nothing to connect yet
    expect(confirms).toHaveLength(0);
    m.start('https://a.example.org/join/x');
    previews.get('https://a.example.org/join/x')!.resolve(preview('Acme'));
    await tick();
    m.connect();
    expect(m.state.kind).toBe('connecting');
    expect(confirms.map((c) => [c.link, c.hex])).toEqual([
      ['https://a.example.org/join/x', '0A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D'],
    ]);
    confirms[0]!.answer.resolve(null);
    await tick();
    expect(m.state).toEqual({ kind: 'done' });
    expect(enrolled()).toBe(1);
  });

  it('failures go back to the form with the sentence; Cancel clears it', async () => {
    const { m, previews, confirms } = machine();
    m.start('x');
    previews.get('x')!.reject(new AgentCommandError('Paste the full invitation link you received.'));
    await tick();
    expect(m.state).toEqual({ kind: 'idle', error: 'Paste the full invitation link you received.' });
    m.start('y');
    previews.get('y')!.resolve(preview('Acme'));
    await tick();
    m.connect();
    confirms[0]!.answer.reject(new AgentCommandError('The organization key changed since you reviewed it. Do not continue and tell the organization owner.'));
    await tick();
    expect(m.state).toMatchObject({ kind: 'idle', error: expect.stringContaining('key changed') });
    m.start('z');
    previews.get('z')!.resolve(preview('Acme'));
    await tick();
    m.cancel();
    expect(m.state).toEqual({ kind: 'idle', error: null });
  });

  it('a connection that ends after a newer link arrived enrolls but leaves the newer review', async () => {
    const { m, previews, confirms, enrolled } = machine();
    m.start('a');
    previews.get('a')!.resolve(preview('Acme'));
    await tick();
    m.connect();
    m.start('b');
    confirms[0]!.answer.resolve(null);
    await tick();
    expect(enrolled()).toBe(1);
    expect(m.state).toEqual({ kind: 'checking', link: 'b' });
  });

  it('splits the fingerprint into two lines of groups, the first half rounded up', () => {
    expect(fingerprintLines('aaaa bbbb cccc dddd eeee ffff 0000 1111')).toEqual([
      'aaaa bbbb cccc dddd',
      'eeee ffff 0000 1111',
    ]);
    expect(fingerprintLines('aaaa bbbb cccc')).toEqual(['aaaa bbbb', 'cccc']);
  });
});

describe('the note draft', () => {
  it('keeps one call in flight and sends the latest text when it returns', async () => {
    const sent: string[] = [];
    const answers: ReturnType<typeof deferred<null>>[] = [];
    const outcomes: boolean[] = [];
    const sender = new DraftSender(
      (note) => {
        sent.push(note);
        const d = deferred<null>();
        answers.push(d);
        return d.promise;
      },
      (o) => outcomes.push(o.ok),
    );
    sender.change('a');
    sender.change('ab');
    sender.change('abc');
    expect(sent).toEqual(['a']);
    const flushed = sender.flush();
    answers[0]!.resolve(null);
    await tick();
    expect(sent).toEqual(['a', 'abc']);
    // A failure is reported, and the text typed meanwhile still goes out.
    sender.change('abcd');
    answers[1]!.reject(new AgentCommandError('Pause the timer to change the note.'));
    await tick();
    expect(sent).toEqual(['a', 'abc', 'abcd']);
    answers[2]!.resolve(null);
    await flushed;
    expect(outcomes).toEqual([false, true]);
    sender.change('x');
    expect(sent.at(-1)).toBe('x');
  });
});

function ready(s: Record<string, unknown> = {}): PopoverStatus {
  return {
    kind: 'ready',
    status: status(s) as unknown as AgentStatus,
    totals: { kind: 'ready', view: totals() as unknown as AgentTotals, starts: { weekStartMs: 0, monthStartMs: 0 } },
    fetchedAt: 0,
  };
}

describe('screen precedence', () => {
  const idle: EnrollmentReview = { kind: 'idle', error: null };
  const reviewing: EnrollmentReview = { kind: 'review', link: 'l', preview: preview('Acme') };
  it.each<[string, PopoverStatus, EnrollmentReview, string]>([
    ['a blocking problem over a review', ready({ stateProblem: 'credential_missing' }), reviewing, 'problem'],
    ['a review over loading', { kind: 'loading' }, reviewing, 'review'],
    ['a review over the main panel', ready(), { ...reviewing, kind: 'connecting' }, 'review'],
    ['checking keeps the screen', ready(), { kind: 'checking', link: 'l' }, 'main'],
    ['loading', { kind: 'loading' }, idle, 'loading'],
    ['a read error', { kind: 'error', message: 'm' }, idle, 'error'],
    ['revoked', ready({ deviceRevoked: true }), idle, 'revoked'],
    ['not enrolled, whatever revoked says', ready({ enrolled: false, deviceRevoked: true }), idle, 'notEnrolled'],
    ['a problem that does not block', ready({ stateProblem: 'keychain_unavailable' }), idle, 'main'],
    ['client unavailable', ready({ stateProblem: 'client_unavailable' }), idle, 'main'],
  ])('%s', (_, state, review, kind) => {
    expect(chooseScreen(state, review).kind).toBe(kind);
  });
});

describe('row values', () => {
  const s = (over: Record<string, unknown>) => status(over) as unknown as AgentStatus;
  it.each<[Record<string, unknown>, string, string | null]>([
    [{}, 'Up to date', null],
    [{ pending: { entries: 2, screenshots: 1 } }, 'Uploading · 3 left', null],
    [{ stateProblem: 'keychain_unavailable' }, 'Paused', 'warning'],
    [{ connection: 'offline', pending: { entries: 1, screenshots: 0 } }, 'Offline · 1 waiting to upload', 'warning'],
    [{ connection: 'server_unavailable' }, 'Server unavailable', 'warning'],
  ])('sync %j', (over, text, tone) => {
    expect(syncRow(s(over))).toEqual({ text, tone });
  });

  it('screenshots follow the capture state; an unknown template gives an empty cadence', () => {
    expect(screenshotsRow(s({ captureTemplate: 'random_15_min' })).text).toBe('On, once every 15 min');
    expect(screenshotsRow(s({ captureTemplate: 'hourly' })).text).toBe('On, ');
    expect(screenshotsRow(s({ captureTemplate: null })).text).toBe('On, ');
    expect(screenshotsRow(s({ captureState: 'key_changed' }))).toEqual({ text: 'Stopped, key changed', tone: 'danger' });
  });

  it('a rejected entry under a minute shows 0 min, a minute shows its span', () => {
    const start = local(2026, 12, 21, 9, 5);
    const entry = { startedAtMs: start, endedAtMs: start + 59_000, reason: 'overlap' as const, note: null };
    expect(rejectedSpan(entry)).toBe('9:05\u00a0AM · 0 min');
    expect(rejectedSpan({ ...entry, endedAtMs: start + 60_000 })).toBe('9:05\u00a0AM to 9:06\u00a0AM');
  });

  it('auto-stop words by reason and place', () => {
    const at = local(2026, 12, 21, 14, 30);
    expect(autoStopTexts({ reason: 'idle', atMs: at, idleMinutes: 1 }, 'popover')).toEqual({
      title: 'Timer paused at 2:30\u00a0PM',
      text: 'No activity for 1 minute. Time after 2:30\u00a0PM is not counted.',
    });
    expect(autoStopTexts({ reason: 'sleep', atMs: at, idleMinutes: null }, 'today').text).toBe(
      "Your computer went to sleep. Time while it slept is not counted. Start the timer when you're back.",
    );
    expect(autoStopTexts({ reason: 'closed', atMs: at, idleMinutes: null }, 'today')).toEqual({
      title: 'Timer stopped at 2:30\u00a0PM',
      text: 'Quenlor Varez closed while the timer was running. Time after 2:30\u00a0PM is not counted.',
    });
  });
});
