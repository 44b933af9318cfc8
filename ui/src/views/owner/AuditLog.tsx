// The organization's audit log: filters, pages, the glossary and the chain check.
import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../../client/command';
import { deskApi } from '../../client/commands';
import type { AuditEntry, ChainCheck, TeamMember } from '../../client/schemas';
import { formatClockTime, plural } from '../../shared/format';
import { texts } from '../../shared/texts';
import { actionNames, auditQuery, catalogue, describePayload, noFilters, pageCount, type AuditFilters } from './audit';
import { ProblemBox, useLoad } from './load';

export function AuditLog() {
  const [filters, setFilters] = useState<AuditFilters>(noFilters);
  const [page, setPage] = useState(1);
  const [glossary, setGlossary] = useState(false);
  const [team, setTeam] = useState<TeamMember[]>([]);

  useEffect(() => {
    let alive = true;
    // Without the team the engineer filter keeps its first option only.
    deskApi.team().then(
      (t) => alive && setTeam(t),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  const { state, retry } = useLoad((signal) => deskApi.audit(auditQuery(page, filters), signal), [
    page,
    filters.from,
    filters.to,
    filters.memberId,
    filters.action,
  ]);
  const setFilter = (key: keyof AuditFilters, value: string) => {
    setFilters((f) => ({ ...f, [key]: value }));
    setPage(1);
  };
  const pages = state.kind === 'ready' ? pageCount(state.data.total) : 1;
  const t = texts.owner;

  const body = (
    <div class="owner-section">
      {state.kind === 'failed' && <ProblemBox message={state.message} onRetry={retry} />}
      {state.kind === 'ready' &&
        (state.data.entries.length === 0 ? (
          <p class="callout">{t.noEntries}</p>
        ) : (
          <AuditTable entries={state.data.entries} />
        ))}
      <div class="owner-pager">
        <button type="button" class="button" disabled={page <= 1} onClick={() => setPage(page - 1)}>
          {t.previous}
        </button>
        <span class="plan-meta">{t.pageOf(page, pages)}</span>
        <button type="button" class="button" disabled={page >= pages} onClick={() => setPage(page + 1)}>
          {t.next}
        </button>
      </div>
    </div>
  );

  return (
    <section class="owner-section">
      <div class="owner-head-row">
        <h1 class="plan-title">{t.auditTitle}</h1>
        <span class="plan-spacer" />
        <button type="button" class="button" aria-pressed={glossary ? 'true' : 'false'} onClick={() => setGlossary(!glossary)}>
          {t.glossary}
        </button>
        <ChainVerify />
      </div>
      <div class="owner-filters">
        <label class="field">
          <span class="field-label">{t.from}</span>
          <input type="date" class="text-input" value={filters.from} onChange={(e) => setFilter('from', e.currentTarget.value)} />
        </label>
        <label class="field">
          <span class="field-label">{t.to}</span>
          <input type="date" class="text-input" value={filters.to} onChange={(e) => setFilter('to', e.currentTarget.value)} />
        </label>
        <label class="field">
          <span class="field-label">{t.engineer}</span>
          <select class="text-input" value={filters.memberId} onChange={(e) => setFilter('memberId', e.currentTarget.value)}>
            <option value="">{t.allEngineers}</option>
            {team.map((m) => (
              <option key={m.member_id} value={m.member_id}>
                {m.display_name}
              </option>
            ))}
          </select>
        </label>
        <label class="field">
          <span class="field-label">{t.action}</span>
          <select class="text-input" value={filters.action} onChange={(e) => setFilter('action', e.currentTarget.value)}>
            <option value="">{t.allActions}</option>
            {actionNames.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </label>
      </div>
      {glossary ? (
        <div class="plan-grid">
          {body}
          <Glossary onClose={() => setGlossary(false)} />
        </div>
      ) : (
        body
      )}
    </section>
  );
}

function whenText(createdAt: string): string {
  const ms = Date.parse(createdAt);
  if (!Number.isFinite(ms)) return createdAt;
  // The desktop's own short date form, then the clock time.
  return `${new Date(ms).toLocaleDateString(undefined, { dateStyle: 'short' })} ${formatClockTime(ms)}`;
}

function AuditTable({ entries }: { entries: AuditEntry[] }) {
  const c = texts.owner.auditColumns;
  return (
    <div class="owner-table-wrap">
      <table class="plan-table owner-table">
        <thead>
          <tr>
            <th scope="col">{c.when}</th>
            <th scope="col">{c.who}</th>
            <th scope="col">{c.action}</th>
            <th scope="col">{c.target}</th>
            <th scope="col">{c.reason}</th>
          </tr>
        </thead>
        <tbody>
          {entries.map((e) => {
            const description = describePayload(e.action, e.payload);
            return (
              <tr key={e.id}>
                <td class="tabular">{whenText(e.created_at)}</td>
                <td>{e.actor_name ?? texts.owner.system}</td>
                <td>
                  <span class="owner-code">{e.action}</span>
                  {description !== null && <span class="owner-change">{description}</span>}
                </td>
                <td>{e.target_name ?? ''}</td>
                <td>{e.reason ?? ''}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function Glossary({ onClose }: { onClose: () => void }) {
  return (
    <aside class="owner-glossary" aria-label={texts.owner.glossary}>
      <div class="owner-head-row">
        <h2 class="plan-panel-title">{texts.owner.glossary}</h2>
        <span class="plan-spacer" />
        <button type="button" class="button" onClick={onClose}>
          {texts.owner.close}
        </button>
      </div>
      {catalogue.map((group) => (
        <section key={group.title}>
          <h3 class="plan-label">{group.title}</h3>
          <dl>
            {group.actions.map(([name, meaning]) => (
              <div key={name} class="owner-glossary-entry">
                <dt class="owner-code">{name}</dt>
                <dd>{meaning}</dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </aside>
  );
}

function ChainVerify() {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ChainCheck | null>(null);
  const [error, setError] = useState<string | null>(null);
  const verify = () => {
    setError(null);
    setBusy(true);
    deskApi
      .verifyChain()
      .then(setResult, (e: unknown) => setError(errorText(e)))
      .finally(() => setBusy(false));
  };
  const t = texts.owner;
  return (
    <div class="owner-verify">
      <button type="button" class="button" disabled={busy} onClick={verify}>
        {busy ? t.checking : t.verifyChain}
      </button>
      {result !== null &&
        (result.is_valid ? (
          <p class="callout">{t.chainIntact(plural(result.checked, ...t.entryWords))}</p>
        ) : (
          <p class="error-text">{t.chainBroken(result.first_invalid_id ?? 0)}</p>
        ))}
      {error !== null && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
