// The member day's screenshots: counts for admins; for the owner, the key's unlock dialog
// and the thumbnails opened with it in this page alone.
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { deskApi } from '../../client/commands';
import type { DeskAccount, KeyBundle, MemberDay, ScreenshotItem } from '../../client/schemas';
import { ModalDialog } from '../../shared/components';
import { LockIcon } from '../../shared/icons';
import { texts } from '../../shared/texts';
import { groupFingerprint, openSealed, unwrapKey, wipe, type KeyPair, type ScreenshotKeyStore } from './key';
import { ProblemBox, useLoad } from './load';
import { adminCountsLine, clockOf, dayBounds, removalsLine, takenLine } from './model';
import { useKeyPair, useKeyStore } from './keyContext';

interface Props {
  account: DeskAccount;
  memberId: string;
  chosenDay: string;
  data: MemberDay;
}

export function ScreenshotSection(props: Props) {
  if (props.account.role !== 'owner') {
    return (
      <section class="owner-shots">
        <div class="owner-shots-head">
          <h2 class="headline">{texts.owner.screenshots}</h2>
          <span class="plan-meta">{adminCountsLine(props.data)}</span>
        </div>
        <p class="callout">{texts.owner.adminNote}</p>
      </section>
    );
  }
  return <OwnerShots {...props} />;
}

function OwnerShots({ memberId, chosenDay, data }: Props) {
  const store = useKeyStore();
  const pair = useKeyPair(store);
  const [unlocking, setUnlocking] = useState(false);
  const { state, retry } = useLoad((signal) => {
    const bounds = dayBounds(chosenDay);
    if (!bounds) return Promise.reject(new Error(texts.errors.generic));
    return deskApi.screenshots(memberId, bounds.startMs, bounds.endMs, signal);
  }, [memberId, chosenDay]);

  return (
    <section class="owner-shots">
      <div class="owner-shots-head">
        <h2 class="headline">{texts.owner.screenshots}</h2>
        <span class="plan-meta">{takenLine(data)}</span>
        <span class="plan-meta">{removalsLine(data)}</span>
        {pair ? (
          <button key="lock" type="button" class="button" onClick={() => store.lock()}>
            {texts.owner.lockScreenshots}
          </button>
        ) : (
          <button key="unlock" type="button" class="button button-primary" onClick={() => setUnlocking(true)}>
            {texts.owner.unlockScreenshots}
          </button>
        )}
      </div>
      {state.kind === 'failed' && <ProblemBox message={state.message} onRetry={retry} />}
      {state.kind === 'ready' && (
        <>
          <ul class="owner-shot-grid">
            {state.data.map((item) => (
              <li key={item.id}>
                <Thumbnail item={item} pair={pair} store={store} />
              </li>
            ))}
          </ul>
          {!pair && state.data.length > 0 && (
            <p class="owner-shot-hint">
              <LockIcon />
              {texts.owner.lockedHint}
            </p>
          )}
        </>
      )}
      {unlocking && <UnlockDialog store={store} onClose={() => setUnlocking(false)} />}
    </section>
  );
}

type Picture = { kind: 'empty' } | { kind: 'shown'; url: string } | { kind: 'failed'; message: string };

function Thumbnail({ item, pair, store }: { item: ScreenshotItem; pair: KeyPair | null; store: ScreenshotKeyStore }) {
  const [picture, setPicture] = useState<Picture>({ kind: 'empty' });
  const at = clockOf(item.captured_at);

  useEffect(() => {
    setPicture({ kind: 'empty' });
    if (!pair) return;
    let abandoned = false;
    // A thumbnail the page no longer shows (another day, the key locked) gives up its read.
    const reading = new AbortController();
    let url: string | null = null;
    const current = () => !abandoned && store.current() === pair;
    const fail = (message: string) => {
      if (current()) setPicture({ kind: 'failed', message });
    };
    (async () => {
      let sealed: Uint8Array;
      try {
        sealed = await deskApi.thumbnail(item.id, reading.signal);
      } catch (e) {
        fail(errorText(e));
        return;
      }
      if (!current()) return;
      let plain: Uint8Array;
      try {
        plain = await openSealed(sealed, pair);
      } catch {
        fail(texts.owner.shotNotOpened);
        return;
      }
      let made: string;
      try {
        // The blob takes its own copy; the plain bytes are wiped at once.
        made = URL.createObjectURL(new Blob([plain as Uint8Array<ArrayBuffer>], { type: 'image/jpeg' }));
      } finally {
        wipe(plain);
      }
      if (!store.adopt(made, pair) || abandoned) {
        store.release(made);
        return;
      }
      url = made;
      try {
        const probe = new Image();
        probe.src = made;
        await probe.decode();
      } catch {
        store.release(made);
        url = null;
        fail(texts.owner.shotNotShown);
        return;
      }
      if (current()) setPicture({ kind: 'shown', url: made });
    })().catch((e: unknown) => fail(errorText(e)));
    return () => {
      abandoned = true;
      reading.abort();
      if (url !== null) store.release(url);
    };
  }, [item.id, pair, store]);

  const label = texts.owner.shotAt(at);
  let view;
  if (!pair) {
    view = (
      <div class="owner-shot-locked" role="img" aria-label={texts.owner.lockedShot}>
        <LockIcon />
      </div>
    );
  } else if (picture.kind === 'failed') {
    view = <p class="error-text">{picture.message}</p>;
  } else if (picture.kind === 'shown') {
    view = <img class="owner-shot-canvas" src={picture.url} alt={label} />;
  } else {
    view = <div class="owner-shot-canvas" role="img" aria-label={label} />;
  }
  return (
    <figure class="owner-shot">
      {view}
      <figcaption class="plan-meta">{at}</figcaption>
    </figure>
  );
}

function nextPaint(): Promise<void> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    // A hidden page gets no frames.
    setTimeout(resolve, 100);
  });
}

function UnlockDialog({ store, onClose }: { store: ScreenshotKeyStore; onClose: () => void }) {
  const [bundle, setBundle] = useState<KeyBundle | null>(null);
  const [passphrase, setPassphrase] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  const formId = useId();
  const fieldId = useId();

  useEffect(() => {
    deskApi.keyBundle().then(
      (b) => alive.current && setBundle(b),
      (e: unknown) => alive.current && setError(errorText(e)),
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const ready = bundle !== null && passphrase !== '' && !busy;
  const unlock = async () => {
    if (!ready) return;
    setError(null);
    setBusy(true);
    const generation = store.generation;
    try {
      // The derivation holds the page for its whole run: let "Unlocking…" paint first.
      await nextPaint();
      const pair = await unwrapKey(bundle, passphrase);
      // A lock while the key was being unwrapped wins: the pair is wiped, not installed.
      store.install(pair, generation);
      if (!alive.current) return;
      setPassphrase('');
      onClose();
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return (
    <ModalDialog
      title={texts.owner.unlockTitle}
      onClose={onClose}
      footer={
        <>
          <span class="plan-spacer" />
          <button type="button" class="button" onClick={onClose}>
            {texts.owner.cancel}
          </button>
          <button type="submit" form={formId} class="button button-primary" disabled={!ready}>
            {busy ? texts.owner.unlocking : texts.owner.unlock}
          </button>
        </>
      }
    >
      <form
        id={formId}
        class="owner-unlock"
        onSubmit={(e) => {
          e.preventDefault();
          void unlock();
        }}
      >
        <p>{texts.owner.unlockText}</p>
        <div class="field">
          <label class="field-label" for={fieldId}>
            {texts.owner.passphrase}
          </label>
          <input
            id={fieldId}
            type="password"
            class="text-input"
            autocomplete="off"
            value={passphrase}
            onInput={(e) => setPassphrase(e.currentTarget.value)}
          />
        </div>
        <p class="callout">{texts.owner.keyNote}</p>
        {bundle && <p class="fingerprint">{texts.owner.fingerprint(groupFingerprint(bundle.key_fingerprint))}</p>}
        {error !== null && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
      </form>
    </ModalDialog>
  );
}
