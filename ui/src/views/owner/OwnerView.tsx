// The owner window's page: header bar, the team, one member's day and the audit log.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { deskApi } from '../../client/commands';
import { onOwnerLock, subscribeWhileMounted } from '../../client/events';
import type { DeskAccount } from '../../client/schemas';
import { loadSodium } from '../../crypto/sodium';
import { BrandMark } from '../../shared/components';
import { texts } from '../../shared/texts';
import { AuditLog } from './AuditLog';
import { ScreenshotKeyStore } from './key';
import { KeyStoreContext } from './keyContext';
import { MemberDayScreen } from './MemberDayScreen';
import { TeamScreen } from './TeamScreen';

const INPUT_EVENTS = ['pointerdown', 'keydown', 'wheel'] as const;

/** Input keeps the key; leaving the page, the core's owner lock and the page's end drop it. */
function useLockWatch(store: ScreenshotKeyStore): void {
  useEffect(() => {
    const activity = () => store.activity();
    const lock = () => store.lock();
    for (const name of INPUT_EVENTS) window.addEventListener(name, activity, { capture: true, passive: true });
    window.addEventListener('pagehide', lock);
    const stopListening = subscribeWhileMounted(onOwnerLock(() => store.lock()));
    return () => {
      for (const name of INPUT_EVENTS) window.removeEventListener(name, activity, { capture: true });
      window.removeEventListener('pagehide', lock);
      stopListening();
      store.lock();
    };
  }, [store]);
}

type Screen = { kind: 'team' } | { kind: 'audit' } | { kind: 'day'; memberId: string; displayName: string };
type AccountState = { kind: 'unknown' } | { kind: 'known'; account: DeskAccount | null };

export function OwnerView() {
  const store = useMemo(() => new ScreenshotKeyStore(), []);
  useLockWatch(store);
  const [account, setAccount] = useState<AccountState>({ kind: 'unknown' });
  const [screen, setScreen] = useState<Screen>({ kind: 'team' });
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    // The screenshot key needs libsodium; compiling it early keeps the unlock quick.
    loadSodium().catch(() => {});
    let alive = true;
    deskApi.account().then(
      (a) => alive && setAccount({ kind: 'known', account: a }),
      (e: unknown) => alive && setError(errorText(e)),
    );
    return () => {
      alive = false;
    };
  }, []);

  const act = (call: () => Promise<unknown>) => {
    setError(null);
    call().catch((e: unknown) => setError(errorText(e)));
  };
  const signOut = () =>
    act(() => {
      store.lock();
      return deskApi.signOut();
    });

  const signedIn = account.kind === 'known' ? account.account : null;
  const onTeam = screen.kind !== 'audit';
  return (
    <KeyStoreContext.Provider value={store}>
      <div class="owner">
        <header class="owner-bar">
          <BrandMark />
          <nav class="owner-nav" aria-label={texts.app.name}>
            <ul class="plan-tabs">
              <li>
                <button
                  type="button"
                  class="plan-tab"
                  aria-current={onTeam ? 'page' : undefined}
                  onClick={() => setScreen({ kind: 'team' })}
                >
                  {texts.owner.team}
                </button>
              </li>
              <li>
                <button
                  type="button"
                  class="plan-tab"
                  aria-current={onTeam ? undefined : 'page'}
                  onClick={() => setScreen({ kind: 'audit' })}
                >
                  {texts.owner.auditLog}
                </button>
              </li>
            </ul>
          </nav>
          <span class="plan-spacer" />
          <button type="button" class="button" onClick={() => act(() => deskApi.openWebPanel())}>
            {texts.owner.webPanel}
          </button>
          {signedIn && (
            <span class="owner-account plan-meta">
              {texts.owner.signedInAs(signedIn.displayName, texts.owner.roles[signedIn.role])}
            </span>
          )}
          <button type="button" class="button" onClick={signOut}>
            {texts.owner.signOut}
          </button>
        </header>
        {error !== null && (
          <p class="owner-error error-text" role="alert">
            {error}
          </p>
        )}
        <main class="owner-main">
          {signedIn && screen.kind === 'team' && (
            <TeamScreen onOpen={(m) => setScreen({ kind: 'day', memberId: m.member_id, displayName: m.display_name })} />
          )}
          {signedIn && screen.kind === 'day' && (
            <MemberDayScreen
              key={screen.memberId}
              account={signedIn}
              memberId={screen.memberId}
              displayName={screen.displayName}
              onBack={() => setScreen({ kind: 'team' })}
            />
          )}
          {signedIn && screen.kind === 'audit' && <AuditLog />}
        </main>
      </div>
    </KeyStoreContext.Provider>
  );
}
