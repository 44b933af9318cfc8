// The popover's decisions, apart from drawing: which screen shows, the enrollment review,
// the note draft's sending and the words of the status rows.
import { errorText } from '../../client/command';
import { localStateProblems, type AgentStatus, type AgentTotals, type EnrollmentPreview } from '../../client/schemas';
import { formatClockTime } from '../../shared/format';
import { cadenceText, texts } from '../../shared/texts';
import type { PopoverStatus } from '../../status/popoverStatus';

export type LocalStateProblem = NonNullable<AgentStatus['stateProblem']>;

/** The sentence of a failure; one without words reads as the generic text. */
export function failureText(e: unknown): string {
  const t = errorText(e);
  return t === '' ? texts.errors.generic : t;
}

const notBlocking: readonly LocalStateProblem[] = ['keychain_unavailable', 'client_unavailable'];
export const blockingProblems = localStateProblems.filter((p) => !notBlocking.includes(p));

export function isBlocking(problem: AgentStatus['stateProblem']): problem is LocalStateProblem {
  return problem !== null && blockingProblems.includes(problem);
}

// Enrollment review

export type EnrollmentReview =
  | { kind: 'idle'; error: string | null }
  | { kind: 'checking'; link: string }
  | { kind: 'review'; link: string; preview: EnrollmentPreview }
  | { kind: 'connecting'; link: string; preview: EnrollmentPreview }
  | { kind: 'done' };

export interface ReviewDeps {
  preview: (link: string) => Promise<EnrollmentPreview>;
  confirm: (link: string, fingerprintHex: string) => Promise<unknown>;
  /** After a connection succeeded, whichever review is current by then. */
  enrolled: () => void;
  changed: (state: EnrollmentReview) => void;
}

/** Each review is numbered: an answer that belongs to an earlier review than the current
 *  one never replaces it, so a slow preview of an old link cannot hide a newer link. */
export class ReviewMachine {
  state: EnrollmentReview = { kind: 'idle', error: null };
  private number = 0;

  constructor(private readonly deps: ReviewDeps) {}

  private set(state: EnrollmentReview): void {
    this.state = state;
    this.deps.changed(state);
  }

  private answerFor(n: number, state: EnrollmentReview): void {
    if (n === this.number) this.set(state);
  }

  start(link: string): void {
    const n = ++this.number;
    this.set({ kind: 'checking', link });
    this.deps.preview(link).then(
      (preview) => this.answerFor(n, { kind: 'review', link, preview }),
      (e: unknown) => this.answerFor(n, { kind: 'idle', error: failureText(e) }),
    );
  }

  connect(): void {
    const s = this.state;
    if (s.kind !== 'review') return;
    const n = this.number;
    this.set({ kind: 'connecting', link: s.link, preview: s.preview });
    // The digits go back exactly as the preview gave them, never rebuilt from the groups.
    this.deps.confirm(s.link, s.preview.fingerprintHex).then(
      () => {
        this.deps.enrolled();
        this.answerFor(n, { kind: 'done' });
      },
      (e: unknown) => this.answerFor(n, { kind: 'idle', error: failureText(e) }),
    );
  }

  cancel(): void {
    if (this.state.kind !== 'review') return;
    this.number++;
    this.set({ kind: 'idle', error: null });
  }
}

/** The fingerprint on two lines: the first half of the groups (rounded up), then the rest. */
export function fingerprintLines(fingerprint: string): [string, string] {
  const groups = fingerprint.split(' ').filter((g) => g !== '');
  const half = Math.ceil(groups.length / 2);
  return [groups.slice(0, half).join(' '), groups.slice(half).join(' ')];
}

// Screen choice

export type Ready = Extract<PopoverStatus, { kind: 'ready' }>;

export type Screen =
  | { kind: 'problem'; problem: LocalStateProblem }
  | { kind: 'review' }
  | { kind: 'loading' }
  | { kind: 'error'; message: string }
  | { kind: 'revoked'; state: Ready }
  | { kind: 'notEnrolled' }
  | { kind: 'main'; state: Ready };

export function chooseScreen(state: PopoverStatus, review: EnrollmentReview): Screen {
  if (state.kind === 'ready' && isBlocking(state.status.stateProblem)) {
    return { kind: 'problem', problem: state.status.stateProblem };
  }
  if (review.kind === 'review' || review.kind === 'connecting') return { kind: 'review' };
  if (state.kind === 'loading') return { kind: 'loading' };
  if (state.kind === 'error') return { kind: 'error', message: state.message };
  if (!state.status.enrolled) return { kind: 'notEnrolled' };
  if (state.status.deviceRevoked) return { kind: 'revoked', state };
  return { kind: 'main', state };
}

// The note draft

/** Sends the note draft with at most one call in flight; what was typed meanwhile goes
 *  out, as its latest text only, when that call returns. So drafts reach the core in
 *  the order they were typed and the last keystroke always arrives. */
export class DraftSender {
  private inFlight: Promise<void> | null = null;
  private waiting: string | null = null;

  constructor(
    private readonly send: (note: string) => Promise<unknown>,
    private readonly settled: (outcome: { ok: true } | { ok: false; error: unknown }) => void,
  ) {}

  change(note: string): void {
    if (this.inFlight) {
      this.waiting = note;
      return;
    }
    this.inFlight = this.run(note);
  }

  /** Resolves once every typed text has reached the core (or failed). */
  async flush(): Promise<void> {
    while (this.inFlight) await this.inFlight;
  }

  private async run(note: string): Promise<void> {
    let next: string | null = note;
    while (next !== null) {
      const text = next;
      this.waiting = null;
      try {
        await this.send(text);
        if (this.waiting === null) this.settled({ ok: true });
      } catch (error) {
        this.settled({ ok: false, error });
      }
      next = this.waiting;
    }
    this.inFlight = null;
  }
}

// Row values

export type Tone = 'warning' | 'danger' | null;

export interface RowValue {
  text: string;
  tone: Tone;
}

export function screenshotsRow(status: AgentStatus): RowValue {
  switch (status.captureState) {
    case 'active':
      return { text: texts.captureState.active(cadenceText(status.captureTemplate)), tone: null };
    case 'off':
      return { text: texts.captureState.off, tone: null };
    case 'no_permission':
      return { text: texts.captureState.no_permission, tone: 'warning' };
    case 'wayland_unsupported':
      return { text: texts.captureState.wayland_unsupported, tone: 'warning' };
    case 'key_changed':
      return { text: texts.captureState.key_changed, tone: 'danger' };
  }
}

export function lastScreenshotRow(status: AgentStatus): string {
  return status.lastCaptureAtMs === null
    ? texts.rows.noneYet
    : texts.rows.lastAt(formatClockTime(status.lastCaptureAtMs));
}

export function syncRow(status: AgentStatus): RowValue {
  const n = status.pending.entries + status.pending.screenshots;
  if (status.connection === 'online' && status.stateProblem === null) {
    return { text: n === 0 ? texts.rows.upToDate : texts.rows.uploading(n), tone: null };
  }
  const reason =
    status.connection === 'online'
      ? texts.rows.paused
      : status.connection === 'offline'
        ? texts.rows.offline
        : texts.rows.serverUnavailable;
  return { text: n === 0 ? reason : texts.rows.waiting(reason, n), tone: 'warning' };
}

export function updateRow(status: AgentStatus): string | null {
  const u = status.update;
  return u === 'waits_for_pause' || u === 'waits_for_note' || u === 'waits_for_close' ? texts.update.waits[u] : null;
}

export function rejectedSpan(entry: AgentStatus['rejected'][number]): string {
  const start = formatClockTime(entry.startedAtMs);
  if (entry.endedAtMs - entry.startedAtMs < 60_000) return texts.rejected.shortSpan(start);
  return texts.rejected.span(start, formatClockTime(entry.endedAtMs));
}

export function sourceNote(totals: AgentTotals): { text: string; icon: 'warning' | 'sync' | null } {
  if (totals.asOfMs === null || totals.source === 'this_computer') return { text: texts.totals.thisComputer, icon: 'warning' };
  const at = formatClockTime(totals.asOfMs);
  switch (totals.source) {
    case 'uploading':
      return { text: texts.totals.uploading, icon: 'sync' };
    case 'offline':
      return { text: texts.totals.offline(at), icon: 'warning' };
    case 'server_unavailable':
      return { text: texts.totals.serverUnavailable(at), icon: 'warning' };
    case 'all_computers':
      return { text: texts.totals.allComputers(at), icon: null };
  }
}

export function autoStopTexts(
  autoStop: NonNullable<AgentStatus['autoStop']>,
  place: 'popover' | 'today',
): { title: string; text: string } {
  const at = formatClockTime(autoStop.atMs);
  const title = autoStop.reason === 'closed' ? texts.autoStop.stoppedAt(at) : texts.autoStop.pausedAt(at);
  let text: string;
  if (autoStop.reason === 'idle') text = texts.autoStop.idle(autoStop.idleMinutes, at);
  else if (autoStop.reason === 'sleep') text = texts.autoStop.sleep;
  else text = texts.autoStop.closed(at);
  if (place === 'today' && autoStop.reason !== 'closed') text = `${text} ${texts.autoStop.backHint}`;
  return { title, text };
}
