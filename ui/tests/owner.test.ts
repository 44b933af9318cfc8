import sodium from 'libsodium-wrappers-sumo';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { KeyBundle, MemberDay, TeamMember } from '../src/client/schemas';
import { auditQuery, describePayload, noFilters, pageCount, workDaysText } from '../src/views/owner/audit';
import {
  KeyMismatchError,
  LOCK_AFTER_MS,
  ScreenshotKeyStore,
  WrongPassphraseError,
  decodeBase64,
  groupFingerprint,
  openSealed,
  unwrapKey,
  type KeyPair,
} from '../src/views/owner/key';
import {
  dayBounds,
  minimumText,
  screenshotLines,
  splitBlocks,
  takenLine,
  adminCountsLine,
} from '../src/views/owner/model';

const PASSPHRASE = 'correct horse battery staple';
let keys: { publicKey: Uint8Array; privateKey: Uint8Array };
let bundle: KeyBundle;

const b64 = (bytes: Uint8Array) => sodium.to_base64(bytes, sodium.base64_variants.ORIGINAL);

function makeBundle(passphrase: string, pair = keys): KeyBundle {
  const salt = sodium.randombytes_buf(sodium.crypto_pwhash_SALTBYTES);
  const nonce = sodium.randombytes_buf(sodium.crypto_secretbox_NONCEBYTES);
  const ops = sodium.crypto_pwhash_OPSLIMIT_MIN;
  const mem = sodium.crypto_pwhash_MEMLIMIT_MIN;
  const key = sodium.crypto_pwhash(32, passphrase, salt, ops, mem, sodium.crypto_pwhash_ALG_ARGON2ID13);
  return {
    public_key: b64(pair.publicKey),
    wrapped_private_key: b64(sodium.crypto_secretbox_easy(pair.privateKey, nonce, key)),
    wrap_nonce: b64(nonce),
    kdf_salt: b64(salt),
    kdf_opslimit: ops,
    kdf_memlimit: mem,
    key_fingerprint: sodium.to_hex(sodium.crypto_generichash(16, pair.publicKey, null)),
  };
}

beforeAll(async () => {
  await sodium.ready;
  keys = sodium.crypto_box_keypair();
  bundle = makeBundle(PASSPHRASE);
});

describe('unwrapping the organization key', () => {
  it('the right passphrase gives the pair that opens sealed thumbnails', async () => {
    const pair = await unwrapKey(bundle, PASSPHRASE);
    expect(pair.privateKey).toEqual(keys.privateKey);
    const sealed = sodium.crypto_box_seal(new Uint8Array([1, 2, 3]), keys.publicKey);
    expect(await openSealed(sealed, pair)).toEqual(new Uint8Array([1, 2, 3]));
    await expect(openSealed(sealed.slice(0, 47), pair)).rejects.toThrow();
  });

  it('a passphrase of spaces is used as typed, never trimmed', async () => {
    const spaced = makeBundle('  ');
    await expect(unwrapKey(spaced, '  ')).resolves.toBeDefined();
    await expect(unwrapKey(spaced, ' ')).rejects.toBeInstanceOf(WrongPassphraseError);
  });

  it.each([
    ['a wrong passphrase', (b: KeyBundle) => b, 'Correct horse battery staple', WrongPassphraseError],
    ['a short nonce', (b: KeyBundle) => ({ ...b, wrap_nonce: b64(new Uint8Array(23)) }), PASSPHRASE, WrongPassphraseError],
    ['a cut sealed key', (b: KeyBundle) => ({ ...b, wrapped_private_key: b.wrapped_private_key.slice(0, 20) }), PASSPHRASE, WrongPassphraseError],
    ['an upper-case fingerprint', (b: KeyBundle) => ({ ...b, key_fingerprint: b.key_fingerprint.toUpperCase() }), PASSPHRASE, KeyMismatchError],
    ['another public key', (b: KeyBundle) => ({ ...b, public_key: b64(sodium.crypto_box_keypair().publicKey) }), PASSPHRASE, KeyMismatchError],
    ['a short public key', (b: KeyBundle) => ({ ...b, public_key: b64(keys.publicKey.slice(0, 31)) }), PASSPHRASE, KeyMismatchError],
  ])('%s is refused with its own sentence', async (_, change, passphrase, kind) => {
    const failure = await unwrapKey(change(bundle), passphrase).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(kind);
    expect((failure as Error).message).toBe(
      kind === WrongPassphraseError
        ? 'That passphrase does not open the screenshots. Check it and try again.'
        : 'This key does not match your organization. Do not unlock, and check the key in the web panel.',
    );
  });

  it('a mismatching key is wiped before the refusal', async () => {
    const zeroed: Uint8Array[] = [];
    const memzero = vi.spyOn(sodium, 'memzero').mockImplementation((b: Uint8Array) => {
      zeroed.push(b);
      b.fill(0);
    });
    try {
      await unwrapKey({ ...bundle, key_fingerprint: '0'.repeat(32) }, PASSPHRASE).catch(() => {});
    } finally {
      memzero.mockRestore();
    }
    // The passphrase bytes, the passphrase key and the unwrapped private key.
    expect(zeroed.length).toBe(3);
    expect(zeroed.at(-1)!.length).toBe(32);
    for (const z of zeroed) expect(z.every((x) => x === 0)).toBe(true);
  });

  it('a salt of the wrong size or unreadable base64 fails with its own sentence', async () => {
    await expect(unwrapKey({ ...bundle, kdf_salt: b64(new Uint8Array(8)) }, PASSPHRASE)).rejects.toThrow(
      'The screenshot key could not be made from this passphrase on this computer.',
    );
    await expect(unwrapKey({ ...bundle, wrap_nonce: '***' }, PASSPHRASE)).rejects.toThrow(
      'The screenshot key from the server could not be read. Check the key in the web panel.',
    );
  });

  it('base64 takes missing padding and white space, not stray padding', () => {
    expect(decodeBase64('AAE')).toEqual(new Uint8Array([0, 1]));
    expect(decodeBase64(' AA\nE= ')).toEqual(new Uint8Array([0, 1]));
    expect(() => decodeBase64('AAE==')).toThrow();
    expect(() => decodeBase64('A')).toThrow();
  });

  it('the fingerprint is shown in groups of four', () => {
    expect(groupFingerprint('0123456789abcdef0123456789abcdef')).toBe('0123 4567 89ab cdef 0123 4567 89ab cdef');
    expect(groupFingerprint('abcdef')).toBe('abcd ef');
  });
});

describe('the screenshot key store', () => {
  function setup() {
    const timers = new Map<number, () => void>();
    let next = 1;
    const revoked: string[] = [];
    const store = new ScreenshotKeyStore(
      {
        set: (fn, ms) => {
          expect(ms).toBe(LOCK_AFTER_MS);
          timers.set(next, fn);
          return next++;
        },
        clear: (h) => timers.delete(h as number),
      },
      (url) => revoked.push(url),
    );
    const pair = (): KeyPair => ({ publicKey: new Uint8Array(32).fill(1), privateKey: new Uint8Array(32).fill(7) });
    return { store, timers, revoked, pair };
  }

  it('lock wipes the private key, revokes what it opened, raises the generation and tells', () => {
    const { store, timers, revoked, pair } = setup();
    const told = vi.fn();
    store.subscribe(told);
    const p = pair();
    expect(store.install(p, store.generation)).toBe(true);
    expect(store.adopt('blob:a', p)).toBe(true);
    expect(store.adopt('blob:b', p)).toBe(true);
    store.release('blob:b');
    expect(revoked).toEqual(['blob:b']);
    const gen = store.generation;
    store.lock();
    expect(store.current()).toBeNull();
    expect(p.privateKey.every((x) => x === 0)).toBe(true);
    expect(revoked).toEqual(['blob:b', 'blob:a']);
    expect(store.generation).toBe(gen + 1);
    expect(timers.size).toBe(0);
    store.lock();
    expect(store.generation).toBe(gen + 2);
    expect(told.mock.calls.length).toBeGreaterThanOrEqual(3);
  });

  it('an unlock that a lock overtook is wiped and never installed', () => {
    const { store, pair } = setup();
    const started = store.generation;
    store.lock();
    const p = pair();
    expect(store.install(p, started)).toBe(false);
    expect(store.current()).toBeNull();
    expect(p.privateKey.every((x) => x === 0)).toBe(true);
  });

  it('a picture opened with a key that is gone is revoked at once', () => {
    const { store, revoked, pair } = setup();
    const old = pair();
    store.install(old, store.generation);
    store.install(pair(), store.generation);
    expect(old.privateKey.every((x) => x === 0)).toBe(true);
    expect(store.adopt('blob:late', old)).toBe(false);
    expect(revoked).toEqual(['blob:late']);
  });

  it('15 minutes without input lock; input restarts the wait only while unlocked', () => {
    const { store, timers, pair } = setup();
    store.activity();
    expect(timers.size).toBe(0);
    store.install(pair(), store.generation);
    const first = [...timers.keys()];
    store.activity();
    expect([...timers.keys()]).not.toEqual(first);
    expect(timers.size).toBe(1);
    [...timers.values()][0]!();
    expect(store.current()).toBeNull();
  });
});

describe('the audit query and pages', () => {
  it('has page and page size first, then only the set filters in order', () => {
    expect(auditQuery(3, noFilters)).toBe('page=3&page_size=50');
    expect(
      auditQuery(1, { from: '2026-12-01', to: '2026-12-21', memberId: 'm 1', action: 'member.updated' }),
    ).toBe('page=1&page_size=50&start=2026-12-01&end=2026-12-21&member_id=m+1&actions=member.updated');
    expect(auditQuery(1, { ...noFilters, action: 'payment.voided' })).toBe('page=1&page_size=50&actions=payment.voided');
  });

  it.each([
    [0, 1],
    [50, 1],
    [51, 2],
    [101, 3],
  ])('a total of %i gives %i pages', (total, pages) => expect(pageCount(total)).toBe(pages));
});

describe('payload descriptions', () => {
  const shotAt = '2026-01-05T20:07:00Z'; // 9:07 PM in Berlin
  it.each<[string, unknown, string | null]>([
    ['member.updated', { name: { from: 'Ada', to: 'Ada L.' }, phone: 'added' }, 'Name Ada to Ada L. · Phone added'],
    ['member.updated', { email: { from: 'a***@x.org', to: 'b***@x.org' } }, 'Email a***@x.org to b***@x.org'],
    ['member.updated', {}, null],
    ['member.updated', { phone: 'lost' }, null],
    ['member.rate_changed', { from_cents: 2500, to_cents: null }, '$25.00 USD / hour to Not set'],
    ['member.rate_changed', { from_cents: null, to_cents: 123450 }, 'Not set to $1,234.50 USD / hour'],
    ['member.rate_changed', { from_cents: 2500, to_cents: 3000 }, '$25.00 to $30.00 USD / hour'],
    ['member.rate_changed', { from_cents: null, to_cents: null }, null],
    ['mcp_token.created', { name: 'CI', expires_at: null }, 'CI, never expires'],
    ['mcp_token.created', { name: 'CI', expires_at: '2026-01-05T10:00:00+01:00' }, 'CI, expires Jan 5, 2026'],
    ['mcp_token.revoked', { name: 'CI', reason: 'password_reset' }, 'CI, password reset'],
    ['mcp_token.revoked', { name: 'CI', reason: 'owner' }, 'CI, revoked by the owner'],
    ['admin.invited', { name: 'Bo', email: 'b***@x.org', expires_at: '2026-01-05T10:00:00Z' }, 'Bo · b***@x.org · link expires Jan 5, 2026'],
    ['admin.invited', { name: 'Bo', email: 'b***@x.org', expires_at: '2026-01-05' }, null],
    ['admin.joined', { name: 'Bo' }, 'Bo'],
    ['admin.joined', { name: '' }, null],
    ['admin.removed', { name: 'Bo', had_joined: false }, 'Unused invitation'],
    ['admin.removed', { name: 'Bo', had_joined: true }, null],
    ['admin.removed', { name: 'Bo' }, null],
    ['org.seat_limit_changed', { from: 5, to: 8 }, 'Seat limit changed from 5 to 8'],
    ['org.seat_limit_changed', { from: 5.5, to: 8 }, null],
    [
      'org.minimum_changed',
      { before: null, after: { mode: 'day', minutes: 450, work_days: 0b11111 }, effective_from: '2026-01-05' },
      'No minimum to 7h 30m a day, Mon-Fri · from Jan 5, 2026',
    ],
    [
      'org.minimum_changed',
      { before: { mode: 'week', minutes: 2400, work_days: 31 }, after: { mode: 'day', minutes: 60, work_days: 0b111011 }, effective_from: '2026-02-28' },
      '40h a week to 1h a day, Mon, Tue, Thu-Sat · from Feb 28, 2026',
    ],
    ['org.minimum_changed', { before: null, after: null, effective_from: '2026-02-30' }, null],
    [
      'payment.approved',
      { number: 'PS-7', paid_on: '2026-01-05', total_seconds: 36000, total_cents: 90000, rate_cents: 2500 },
      'PS-7 · 10h at $25.00 per hour · $900.00 · paid Jan 5, 2026',
    ],
    [
      'payment.approved',
      { number: 'PS-7', paid_on: '2026-01-05', total_seconds: 36000, total_minutes: 605, total_cents: 90000, rate_cents: 2500 },
      'PS-7 · 10h 05m at $25.00 per hour · $900.00 · paid Jan 5, 2026',
    ],
    [
      'payment.adjusted',
      { number: 'PS-9', adjusts_number: 'PS-7', paid_on: '2026-01-05', total_seconds: -5400, total_cents: -1500, rate_cents: 2500 },
      'PS-9 adjusts PS-7 · -1h 30m · -$15.00',
    ],
    [
      'payment.adjusted',
      { number: 'PS-9', paid_on: '2026-01-05', total_seconds: 0, total_cents: 0, rate_cents: 2500 },
      'PS-9 · +0m · +$0.00',
    ],
    ['payment.voided', { numbers: ['PS-1', 'PS-2'], total_cents: 12345 }, 'PS-1, PS-2 · $123.45'],
    ['payment.voided', { numbers: [], total_cents: 12345 }, null],
    ['payments.exported', { paid_from: '2026-01-01', paid_to: '2026-01-31', statements: 3 }, 'Jan 1, 2026 to Jan 31, 2026 · 4 files'],
    ['payments.exported', { paid_from: '2026-01-01', paid_to: '2026-01-31', statements: 0 }, null],
    ['payments.exported', { paid_from: '2026-01-01', statements: 3 }, null],
    ['payments.purged', { count: 1 }, '1 statement'],
    ['payments.purged', { count: 0 }, '0 statements'],
    ['screenshot.discarded', { captured_at: shotAt, minutes_removed: 10 }, 'Taken Jan 5, 9:07\u202fPM · 10m removed'],
    ['screenshot.deleted_with_time', { captured_at: shotAt, minutes_removed: 0 }, 'Taken Jan 5, 9:07\u202fPM · 0m removed'],
    ['screenshot.discard_refused', { captured_at: shotAt, code: 'interval_too_old' }, 'Taken Jan 5, 9:07\u202fPM · Older than 7 days'],
    ['screenshot.discard_refused', { captured_at: shotAt, code: 'toString' }, 'Taken Jan 5, 9:07\u202fPM · Refused by the server'],
    ['owner.desktop_signed_in', { computer_name: 'ada-laptop' }, 'ada-laptop'],
    ['admin.desktop_signed_in', { computer_name: '' }, null],
    ['time_entry.edited', { anything: 1 }, null],
    ['unknown.action', { name: 'x' }, null],
    ['member.updated', 'not an object', null],
  ])('%s %j', (action, payload, expected) => {
    const got = describePayload(action, payload);
    // The platform's formatter may put a narrow or a plain space before AM and PM.
    expect(got?.replace(/\s(?=[AP]M)/u, '\u202f') ?? null).toBe(expected);
  });

  it('work-day runs', () => {
    expect(workDaysText(0)).toBe('no work days');
    expect(workDaysText(0b1111111)).toBe('Mon-Sun');
    expect(workDaysText(0b1000001)).toBe('Mon, Sun');
    expect(workDaysText(0b0000011)).toBe('Mon, Tue');
  });
});

describe('team and day figures', () => {
  const member = (over: Partial<TeamMember>): TeamMember => ({
    member_id: 'm',
    display_name: 'Ada',
    now: 'working',
    today_seconds: 0,
    week_seconds: 0,
    last_screenshot_at: null,
    today_minimum_seconds: null,
    week_minimum_seconds: null,
    break_seconds_today: 0,
    discarded_today: { count: 0, seconds: 0 },
    deleted_today: { count: 0, seconds: 0 },
    ...over,
  });

  it('the screenshots cell', () => {
    expect(screenshotLines(member({}))).toEqual(['None']);
    expect(screenshotLines(member({ last_screenshot_at: '2026-12-21T09:00:00Z' }))).toEqual([]);
    expect(screenshotLines(member({ discarded_today: { count: 1, seconds: 90 }, deleted_today: { count: 2, seconds: 29 } }))).toEqual([
      '1 discarded · 2m',
      '2 deleted · 0m',
    ]);
  });

  it.each<[{ mode: 'day' | 'week'; minutes: number; work_days: number }, string]>([
    [{ mode: 'day', minutes: 480, work_days: 0 }, 'minimum 8h a day, 8h a week'],
    [{ mode: 'week', minutes: 300, work_days: 31 }, 'minimum 1h a day, 5h a week'],
    [{ mode: 'week', minutes: 100, work_days: 0b111 }, 'minimum 33m a day, 1h 40m a week'],
    [{ mode: 'week', minutes: 5, work_days: 0b11 }, 'minimum 3m a day, 5m a week'],
    [{ mode: 'day', minutes: 450, work_days: 0b11111 }, 'minimum 7h 30m a day, 37h 30m a week'],
  ])('minimum %j', (minimum, text) => expect(minimumText(minimum)).toBe(text));

  it('a day of a clock change is 23 hours long', () => {
    // The test runs in Europe/Berlin.
    const b = dayBounds('2026-03-29')!;
    expect((b.endMs - b.startMs) / 3_600_000).toBe(23);
    expect(dayBounds('2026-12-21')!.endMs - dayBounds('2026-12-21')!.startMs).toBe(86_400_000);
  });

  it('blocks split at now, keeping their order', () => {
    const block = (id: string, at: string) => ({
      id,
      name: id,
      starts_at: at,
      ends_at: at,
      placement: 'fixed' as const,
      pomodoro_work_minutes: null,
      pomodoro_break_minutes: null,
    });
    const now = Date.parse('2026-12-21T10:00:00Z');
    const { started, later } = splitBlocks(
      [block('a', '2026-12-21T11:00:00Z'), block('b', '2026-12-21T10:00:00Z'), block('c', '2026-12-21T08:00:00Z')],
      now,
    );
    expect(started.map((b) => b.id)).toEqual(['b', 'c']);
    expect(later.map((b) => b.id)).toEqual(['a']);
  });

  it('the taken line says today only for today', () => {
    const now = new Date(2026, 11, 21, 12).getTime();
    const day = {
      day: '2026-12-21',
      screenshots: { taken: 4, discarded: { count: 1, seconds: 30 }, deleted: { count: 1, seconds: 59 } },
    } as MemberDay;
    expect(takenLine(day, now)).toBe('4 today');
    expect(takenLine({ ...day, day: '2026-12-20' }, now)).toBe('4 taken');
    expect(adminCountsLine(day, now)).toBe('4 today · 1 discarded · 1 deleted · 1m removed');
  });
});
