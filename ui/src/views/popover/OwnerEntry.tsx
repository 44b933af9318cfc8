// The owner's way in on a computer that is not enrolled: the sign-in, or once an owner is
// signed in, the card that opens the team.
import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { deskApi } from '../../client/commands';
import type { DeskAccount } from '../../client/schemas';
import { texts } from '../../shared/texts';
import { failureText } from './model';
import { ErrorLine } from './pieces';

type EntryState =
  | { kind: 'loading' }
  | { kind: 'signedOut'; formOpen: boolean; error: string | null }
  | { kind: 'signedIn'; account: DeskAccount };

export function OwnerEntry({ children }: { children?: ComponentChildren }) {
  const [state, setState] = useState<EntryState>({ kind: 'loading' });
  const reads = useRef(0);

  useEffect(() => {
    let alive = true;
    const read = () => {
      // Reads may overlap (a focus during the first read): the latest one decides.
      const n = ++reads.current;
      deskApi.account().then(
        (account) => {
          if (!alive || n !== reads.current) return;
          setState(account ? { kind: 'signedIn', account } : { kind: 'signedOut', formOpen: false, error: null });
        },
        (e: unknown) => {
          if (!alive || n !== reads.current) return;
          setState({ kind: 'signedOut', formOpen: false, error: failureText(e) });
        },
      );
    };
    read();
    window.addEventListener('focus', read);
    return () => {
      alive = false;
      window.removeEventListener('focus', read);
    };
  }, []);

  if (state.kind === 'loading') return null;
  if (state.kind === 'signedIn') return <SignedInCard account={state.account} />;
  if (state.formOpen) {
    return (
      <OwnerSignInForm
        onBack={() => setState({ kind: 'signedOut', formOpen: false, error: null })}
        onSignedIn={(account) => {
          reads.current++;
          setState({ kind: 'signedIn', account });
        }}
      />
    );
  }
  return (
    <>
      {children}
      <ErrorLine error={state.error} />
      <button
        type="button"
        class="button button-strong owner-entry"
        onClick={() => setState({ kind: 'signedOut', formOpen: true, error: null })}
      >
        {texts.owner.entry}
      </button>
    </>
  );
}

function SignedInCard({ account }: { account: DeskAccount }) {
  const [error, setError] = useState<string | null>(null);
  const open = () => {
    setError(null);
    deskApi.openWindow().catch((e: unknown) => setError(failureText(e)));
  };
  return (
    <section class="sheet owner-card">
      <p class="headline">{texts.owner.signedInAs(account.displayName, texts.owner.roles[account.role])}</p>
      <button type="button" class="button button-primary" onClick={open}>
        {texts.owner.openTeam}
      </button>
      <ErrorLine error={error} />
    </section>
  );
}

export function OwnerSignInForm({
  onBack,
  onSignedIn,
}: {
  onBack: () => void;
  onSignedIn: (account: DeskAccount) => void;
}) {
  const id = useId();
  const [server, setServer] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The password is never trimmed: a password of spaces is a password.
  const sendable = server.trim() !== '' && email.trim() !== '' && password !== '';
  const submit = (e: Event) => {
    e.preventDefault();
    if (busy || !sendable) return;
    setError(null);
    setBusy(true);
    deskApi
      .signIn(server.trim(), email.trim(), password)
      .then(
        (account) => {
          setPassword('');
          onSignedIn(account);
        },
        (err: unknown) => setError(failureText(err)),
      )
      .finally(() => setBusy(false));
  };
  return (
    // The core judges the address and the email; the browser's own checks would hold them back.
    <form class="sheet sign-in" aria-labelledby={`${id}-title`} noValidate onSubmit={submit}>
      <h2 class="sheet-title" id={`${id}-title`}>
        {texts.owner.signInTitle}
      </h2>
      <div class="field">
        <label for={`${id}-server`}>{texts.owner.server}</label>
        <input
          id={`${id}-server`}
          class="text-input"
          type="url"
          inputMode="url"
          autocomplete="url"
          spellcheck={false}
          placeholder={texts.owner.serverPlaceholder}
          value={server}
          onInput={(e) => setServer(e.currentTarget.value)}
        />
      </div>
      <div class="field">
        <label for={`${id}-email`}>{texts.owner.email}</label>
        <input
          id={`${id}-email`}
          class="text-input"
          type="email"
          autocomplete="username"
          spellcheck={false}
          value={email}
          onInput={(e) => setEmail(e.currentTarget.value)}
        />
      </div>
      <div class="field">
        <label for={`${id}-password`}>{texts.owner.password}</label>
        <input
          id={`${id}-password`}
          class="text-input"
          type="password"
          autocomplete="current-password"
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
      </div>
      <ErrorLine error={error} />
      <div class="owner-engineer">
        <p class="notice-title">{texts.owner.engineerTitle}</p>
        <p class="callout">{texts.owner.engineerText}</p>
      </div>
      <footer class="footer owner-footer">
        <button type="button" class="button" onClick={onBack}>
          {texts.owner.back}
        </button>
        <button type="submit" class="button button-primary" disabled={busy || !sendable}>
          {busy ? texts.owner.signingIn : texts.owner.signIn}
        </button>
      </footer>
    </form>
  );
}
