// The team: who works now, today's and this week's time, breaks and screenshot removals.
import { deskApi } from '../../client/commands';
import type { TeamMember } from '../../client/schemas';
import { formatClockTime, formatSeconds } from '../../shared/format';
import { texts } from '../../shared/texts';
import { ProblemBox, useLoad } from './load';
import { screenshotLines, teamHeading, withMinimum } from './model';

export const TEAM_PERIOD_MS = 60_000;

export function TeamScreen({ onOpen }: { onOpen: (member: TeamMember) => void }) {
  const { state, retry } = useLoad(
    (signal) => Promise.all([deskApi.organization(signal), deskApi.team(signal)]),
    [],
    TEAM_PERIOD_MS,
  );
  if (state.kind === 'loading') return null;
  if (state.kind === 'failed') return <ProblemBox message={state.message} onRetry={retry} />;
  const [org, team] = state.data;
  const c = texts.owner.columns;
  return (
    <section class="owner-section">
      <div class="owner-head">
        <h1 class="plan-title">{texts.owner.team}</h1>
        <p class="plan-meta">{teamHeading(org)}</p>
        <p class="plan-meta">{texts.owner.updated(formatClockTime(state.at))}</p>
      </div>
      {team.length === 0 ? (
        <p class="callout">{texts.owner.emptyTeam}</p>
      ) : (
        <div class="owner-table-wrap">
          <table class="plan-table owner-table">
            <thead>
              <tr>
                <th scope="col">{c.engineer}</th>
                <th scope="col">{c.now}</th>
                <th scope="col" class="numeric">
                  {c.today}
                </th>
                <th scope="col" class="numeric">
                  {c.week}
                </th>
                <th scope="col" class="numeric">
                  {c.breaks}
                </th>
                <th scope="col">{c.screenshots}</th>
              </tr>
            </thead>
            <tbody>
              {team.map((m) => (
                <tr key={m.member_id}>
                  <td>
                    <button type="button" class="owner-name" onClick={() => onOpen(m)}>
                      {m.display_name}
                    </button>
                  </td>
                  <td>{texts.owner.now[m.now]}</td>
                  <td class="numeric tabular">{withMinimum(m.today_seconds, m.today_minimum_seconds)}</td>
                  <td class="numeric tabular">{withMinimum(m.week_seconds, m.week_minimum_seconds)}</td>
                  <td class="numeric tabular">{formatSeconds(m.break_seconds_today)}</td>
                  <td>
                    {screenshotLines(m).map((line) => (
                      <span key={line} class="owner-line">
                        {line}
                      </span>
                    ))}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <p class="callout">{texts.owner.breaksNote}</p>
    </section>
  );
}
