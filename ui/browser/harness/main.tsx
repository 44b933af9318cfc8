// A test page that mounts one Today-window tab alone, with the window's side played by
// the test: props from the address, callbacks recorded in window.__tab.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { RoutinesTab } from '../../src/views/today/RoutinesTab';
import { ScreenshotsTab } from '../../src/views/today/ScreenshotsTab';
import '../../src/styles/index.css';

interface TabRecord {
  events: unknown[];
  unsaved: { name: string; save: () => Promise<boolean> } | null;
  /** While set, `leave` keeps its action here instead of running it, as the guard asks first. */
  guard: boolean;
  pending: (() => void) | null;
  remount: () => void;
}
const record: TabRecord = { events: [], unsaved: null, guard: false, pending: null, remount: () => {} };
(window as unknown as { __tab: TabRecord }).__tab = record;

const q = new URLSearchParams(location.search);

function Host() {
  const [key, setKey] = useState(0);
  record.remount = () => setKey((k) => k + 1);
  if (q.get('tab') === 'screenshots') {
    return (
      <main class="plan-main" key={key}>
        <ScreenshotsTab
          cadence={q.get('cadence') ?? ''}
          todaySeconds={Number(q.get('seconds') ?? '0')}
          noticeAccepted={q.get('notice') !== '0'}
          onDeleted={() => record.events.push('deleted')}
        />
      </main>
    );
  }
  const minutes = q.get('minimum');
  return (
    <main class="plan-main" key={key}>
      <RoutinesTab
        minimum={minutes === null ? null : { mode: 'day', minutes: Number(minutes), workDays: 31 }}
        onUsedToday={() => record.events.push('usedToday')}
        onUnsavedChange={(u) => {
          record.unsaved = u;
          record.events.push(u === null ? 'unsaved:null' : `unsaved:${u.name}`);
        }}
        leave={(action) => {
          record.events.push('leave');
          if (record.guard && record.unsaved) record.pending = action;
          else action();
        }}
      />
    </main>
  );
}

render(
  <div class="plan-shell">
    <Host />
  </div>,
  document.getElementById('root')!,
);
