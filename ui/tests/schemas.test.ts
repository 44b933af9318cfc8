import { describe, expect, it } from 'vitest';
import { check, type Schema } from '../src/client/schema';
import * as s from '../src/client/schemas';
import { block, plan, status, totals } from './fixtures';

function accepts<T>(schema: Schema<T>, value: unknown): T {
  const r = check(schema, value);
  if (!r.ok) throw new Error(`refused: ${JSON.stringify(value)}`);
  return r.value;
}
const refuses = (schema: Schema<unknown>, value: unknown) => expect(check(schema, value).ok).toBe(false);

describe('AgentStatus', () => {
  it('passes a full snapshot and drops unlisted members', () => {
    const v = accepts(s.AgentStatus, { ...status(), extra: 1, pending: { entries: 1, screenshots: 2, bytes: 9 } });
    expect(v).not.toHaveProperty('extra');
    expect(v.pending).toEqual({ entries: 1, screenshots: 2 });
    expect(Object.keys(v)).toEqual(Object.keys(status()));
  });

  it.each([
    ['idle with minutes', { reason: 'idle', atMs: 5, idleMinutes: 12 }],
    ['sleep', { reason: 'sleep', atMs: 5, idleMinutes: null }],
    ['closed', { reason: 'closed', atMs: 5, idleMinutes: null }],
  ])('autoStop %s passes', (_, autoStop) => {
    expect(accepts(s.AgentStatus, status({ autoStop })).autoStop).toEqual(autoStop);
  });

  it.each([
    ['sleep with minutes', { autoStop: { reason: 'sleep', atMs: 5, idleMinutes: 12 } }],
    ['idle with null minutes', { autoStop: { reason: 'idle', atMs: 5, idleMinutes: null } }],
    ['strict: an extra member', { autoStop: { reason: 'idle', atMs: 5, idleMinutes: 12, extra: 1 } }],
    ['strict: a missing member', { autoStop: { reason: 'closed', atMs: 5 } }],
    ['unknown reason', { autoStop: { reason: 'quit', atMs: 5, idleMinutes: null } }],
    ['captureState in other letter case', { captureState: 'Active' }],
    ['number sent as text', { todaySeconds: '3600' }],
    ['non-finite number', { todaySeconds: Infinity }],
    ['NaN', { startedAtMs: Number.NaN }],
    ['unknown state problem', { stateProblem: 'disk_full' }],
    ['rejected entry with a bad reason', { rejected: [{ startedAtMs: 1, endedAtMs: 2, reason: 'late', note: null }] }],
    ['boolean as number', { running: 0 }],
  ])('fails: %s', (_, over) => refuses(s.AgentStatus, status(over)));

  it('a nullable member must still be present', () => {
    const { stateProblem: _, ...without } = status();
    refuses(s.AgentStatus, without);
    accepts(s.AgentStatus, status({ stateProblem: null }));
    accepts(s.AgentStatus, status({ stateProblem: 'keychain_unavailable' }));
  });

  it('a reply of 1e400 (Infinity after parsing) fails', () => {
    refuses(s.AgentStatus, JSON.parse(JSON.stringify(status()).replace('"todaySeconds":3600', '"todaySeconds":1e400')));
  });
});

describe('AgentTotals and others', () => {
  it('totals', () => {
    accepts(s.AgentTotals, totals({ asOfMs: null, source: 'this_computer' }));
    refuses(s.AgentTotals, totals({ source: 'everywhere' }));
    refuses(s.AgentTotals, totals({ period: 'year' }));
    refuses(s.AgentTotals, totals({ asOfMs: undefined }));
  });

  it('today plan: every member present, loggedSeconds a map of finite numbers', () => {
    const v = accepts(s.TodayPlan, plan({ loggedSeconds: { a: 60 }, extra: true }));
    expect(v.loggedSeconds).toEqual({ a: 60 });
    const { loggedSeconds: _, ...without } = plan();
    refuses(s.TodayPlan, without);
    refuses(s.TodayPlan, plan({ loggedSeconds: { a: '60' } }));
    refuses(s.TodayPlan, plan({ blocks: [block({ kind: 'nap' })] }));
    refuses(s.TodayPlan, plan({ blocks: [block({ pomodoro: { work_minutes: 25 } })] }));
    accepts(s.TodayPlan, plan({ blocks: [block({ pomodoro: { work_minutes: 25, break_minutes: 5 }, part: 'first' })] }));
    refuses(s.TodayPlan, plan({ openBreak: { kind: 'nap', startedAtMs: 1, endsAtMs: 2 } }));
  });

  it('activity events: idle carries minutes, the others null', () => {
    const event = accepts(s.ActivityEvent, { atMs: 1, code: 'idle_paused', idleMinutes: 10, seen: true });
    expect(event).toEqual({ atMs: 1, code: 'idle_paused', idleMinutes: 10 });
    accepts(s.ActivityEvent, { atMs: 1, code: 'uploaded', idleMinutes: null });
    refuses(s.ActivityEvent, { atMs: 1, code: 'uploaded', idleMinutes: 3 });
    refuses(s.ActivityEvent, { atMs: 1, code: 'idle_paused', idleMinutes: null });
    refuses(s.ActivityEvent, { atMs: 1, code: 'rebooted', idleMinutes: null });
  });

  it('preview capture screens must be JPEG data URLs', () => {
    const capture = { screenshotId: 'x', capturedAtMs: 1, coversFromMs: 0, sendsAtMs: 2, screens: ['data:image/jpeg;base64,AA=='] };
    accepts(s.PreviewCapture, capture);
    refuses(s.PreviewCapture, { ...capture, screens: ['data:image/jpeg;base64,AA==', 'data:image/png;base64,AA=='] });
  });

  it('tagged unions pick by their member', () => {
    accepts(s.ImportPick, { status: 'cancelled' });
    accepts(s.ImportPick, {
      status: 'rejected',
      error: { kind: 'invalid', problems: [{ routine: 'A', block: null, issue: { code: 'outOfRange', field: 'start', minimum: 0, maximum: 1439 } }] },
    });
    refuses(s.ImportPick, { status: 'rejected', error: { kind: 'unsupportedVersion' } });
    refuses(s.ImportPick, { status: 'maybe' });
    accepts(s.ExportResult, { status: 'exported', count: 2, fileName: 'r.json' });
    refuses(s.ExportResult, { status: 'exported', count: 2 });
  });

  it('desk account roles', () => {
    accepts(s.DeskAccount, { memberId: 'm', displayName: 'Ada', role: 'admin', server: 'https://x' });
    refuses(s.DeskAccount, { memberId: 'm', displayName: 'Ada', role: 'Owner', server: 'https://x' });
  });
});
