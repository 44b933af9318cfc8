// The organization's screenshot key in the owner window's page: unwrapped with the owner's
// passphrase, held only here, forgotten on every lock. It never goes to the core.
import type { KeyBundle } from '../../client/schemas';
import { loadSodium } from '../../crypto/sodium';
import { texts } from '../../shared/texts';

type Sodium = Awaited<ReturnType<typeof loadSodium>>;

export interface KeyPair {
  publicKey: Uint8Array;
  privateKey: Uint8Array;
}

export class WrongPassphraseError extends Error {
  constructor() {
    super(texts.owner.wrongPassphrase);
    this.name = 'WrongPassphraseError';
  }
}

export class KeyMismatchError extends Error {
  constructor() {
    super(texts.owner.keyMismatch);
    this.name = 'KeyMismatchError';
  }
}

export const LOCK_AFTER_MS = 900_000;

let sodiumReady: Sodium | null = null;

async function sodium(): Promise<Sodium> {
  sodiumReady ??= await loadSodium();
  return sodiumReady;
}

/** Zeroes bytes with libsodium once it is loaded, and by hand when that fails or it is not. */
export function wipe(bytes: Uint8Array): void {
  try {
    if (sodiumReady) sodiumReady.memzero(bytes);
    else bytes.fill(0);
  } catch {
    bytes.fill(0);
  }
}

/** Standard base64, padding optional, ASCII white space ignored. */
export function decodeBase64(text: string): Uint8Array {
  const plain = text.replace(/[\t\n\f\r ]/gu, '');
  const m = /^([A-Za-z0-9+/]*)(={0,2})$/u.exec(plain);
  if (!m) throw new Error(texts.owner.keyUnreadable);
  const body = m[1] ?? '';
  const rest = body.length % 4;
  if (rest === 1 || (m[2] !== '' && (body.length + (m[2]?.length ?? 0)) % 4 !== 0)) {
    throw new Error(texts.owner.keyUnreadable);
  }
  const bin = atob(body + '='.repeat(rest === 0 ? 0 : 4 - rest));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** The bundle's private key, unwrapped with the passphrase and checked against the bundle. */
export async function unwrapKey(bundle: KeyBundle, passphrase: string): Promise<KeyPair> {
  const na = await sodium();
  const publicKey = decodeBase64(bundle.public_key);
  const wrapped = decodeBase64(bundle.wrapped_private_key);
  const nonce = decodeBase64(bundle.wrap_nonce);
  const salt = decodeBase64(bundle.kdf_salt);

  const secret = new TextEncoder().encode(passphrase);
  let passKey: Uint8Array;
  try {
    passKey = na.crypto_pwhash(
      na.crypto_secretbox_KEYBYTES,
      secret,
      salt,
      bundle.kdf_opslimit,
      bundle.kdf_memlimit,
      na.crypto_pwhash_ALG_ARGON2ID13,
    );
  } catch {
    throw new Error(texts.owner.keyNotDerived);
  } finally {
    wipe(secret);
  }

  let privateKey: Uint8Array;
  try {
    privateKey = na.crypto_secretbox_open_easy(wrapped, nonce, passKey);
  } catch {
    throw new WrongPassphraseError();
  } finally {
    wipe(passKey);
  }

  try {
    if (privateKey.length !== na.crypto_box_SECRETKEYBYTES) throw new KeyMismatchError();
    const derived = na.crypto_scalarmult_base(privateKey);
    const samePublic = derived.length === publicKey.length && na.memcmp(derived, publicKey);
    const fingerprint = na.to_hex(na.crypto_generichash(16, derived, null));
    if (!samePublic || fingerprint !== bundle.key_fingerprint) throw new KeyMismatchError();
  } catch (e) {
    wipe(privateKey);
    throw e instanceof KeyMismatchError ? e : new KeyMismatchError();
  }
  return { publicKey, privateKey };
}

/** Opens one sealed thumbnail; the caller wipes the answer when done with it. */
export async function openSealed(sealed: Uint8Array, pair: KeyPair): Promise<Uint8Array> {
  const na = await sodium();
  return na.crypto_box_seal_open(sealed, pair.publicKey, pair.privateKey);
}

/** Groups of four characters joined by single spaces. */
export function groupFingerprint(fingerprint: string): string {
  return (fingerprint.match(/.{1,4}/gsu) ?? []).join(' ');
}

interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** One per owner page: the key pair or none, and the object URLs of what it opened. */
export class ScreenshotKeyStore {
  private pair: KeyPair | null = null;
  private gen = 0;
  private timer: unknown = null;
  private readonly subscribers = new Set<() => void>();
  private readonly urls = new Set<string>();

  constructor(
    private readonly timers: Timers = realTimers,
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
  ) {}

  get generation(): number {
    return this.gen;
  }

  current(): KeyPair | null {
    return this.pair;
  }

  subscribe(fn: () => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  lock(): void {
    this.stopTimer();
    this.gen++;
    const pair = this.pair;
    this.pair = null;
    if (pair) wipe(pair.privateKey);
    // What was opened with the key goes with it, before any screen redraws.
    for (const url of this.urls) this.revoke(url);
    this.urls.clear();
    this.tell();
  }

  activity(): void {
    if (!this.pair) return;
    this.startTimer();
  }

  /** Installs a pair whose unlock began at `generation`; a lock since then discards it. */
  install(pair: KeyPair, generation: number): boolean {
    if (generation !== this.gen) {
      wipe(pair.privateKey);
      return false;
    }
    this.lock();
    this.pair = pair;
    this.startTimer();
    this.tell();
    return true;
  }

  /** Keeps an object URL of a picture opened with `pair` until it is released or the key
   *  goes; when `pair` is no longer the key, the URL is revoked at once. */
  adopt(url: string, pair: KeyPair): boolean {
    if (this.pair !== pair) {
      this.revoke(url);
      return false;
    }
    this.urls.add(url);
    return true;
  }

  release(url: string): void {
    if (this.urls.delete(url)) this.revoke(url);
  }

  /** Object URLs still held (for tests and diagnostics). */
  get heldUrls(): number {
    return this.urls.size;
  }

  private startTimer(): void {
    this.stopTimer();
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.lock();
    }, LOCK_AFTER_MS);
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private tell(): void {
    for (const fn of [...this.subscribers]) fn();
  }
}
