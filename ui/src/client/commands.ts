// Every command the UI calls, with its arguments and the schema of its reply.
import { currentLocalDay, localMidnightMs, type LocalDay, type TotalsStarts } from '../shared/periods';
import { callBytes, callCommand } from './command';
import { boolean, list, nullable, nullValue, number, text } from './schema';
import * as s from './schemas';

type Period = 'week' | 'month';
type BreakKind = 'meal' | 'personal';

export const agentCommands = {
  status: () => callCommand('agent_status', s.AgentStatus, { dayStartMs: localMidnightMs() }),
  totals: (starts: TotalsStarts) =>
    callCommand('agent_totals', s.AgentTotals, { weekStartMs: starts.weekStartMs, monthStartMs: starts.monthStartMs }),
  setTotalsPeriod: (period: Period) => callCommand('set_totals_period', nullValue, { period }),
  startTimer: () => callCommand('start_timer', nullValue),
  pauseTimer: () => callCommand('pause_timer', nullValue),
  setNoteDraft: (note: string) => callCommand('set_note_draft', nullValue, { note }),
  takePendingLink: () => callCommand('take_pending_link', nullable(text)),
  retryLocalState: () => callCommand('retry_local_state', nullValue),
  setAsideLocalState: () => callCommand('set_aside_local_state', nullValue),
  previewEnrollment: (link: string) => callCommand('preview_enrollment', s.EnrollmentPreview, { link }),
  confirmEnrollment: (link: string, fingerprintHex: string) =>
    callCommand('confirm_enrollment', nullValue, { link, fingerprintHex }),
  openScreenRecordingSettings: () => callCommand('open_screen_recording_settings', nullValue),
  launchAtLogin: () => callCommand('launch_at_login', boolean),
  setLaunchAtLogin: (enabled: boolean) => callCommand('set_launch_at_login', nullValue, { enabled }),
  fitWindowHeight: (height: number) => callCommand('fit_window_height', nullValue, { height }),
  hasWindowMaterial: () => callCommand('has_window_material', boolean),
  quit: () => callCommand('quit_app', nullValue),
  openToday: (choice: BreakKind | null = null) => callCommand('open_today', nullValue, { choice }),
  setTodayUnsaved: (unsaved: boolean) => callCommand('set_today_unsaved', nullValue, { unsaved }),
  hideToday: () => callCommand('hide_today', nullValue),
  dismissNameNotice: () => callCommand('dismiss_name_notice', nullValue),
  renameWithPassword: () => callCommand('rename_with_password', nullValue),
  renameNotNow: () => callCommand('rename_not_now', nullValue),
  moveOldCopyToTrash: () => callCommand('move_old_copy_to_trash', nullValue),
  showOldCopy: () => callCommand('show_old_copy', nullValue),
  recordViewFailure: (view: s.ViewName) => callCommand('record_view_failure', nullValue, { view }),
};

export const planCommands = {
  today: (local: LocalDay = currentLocalDay()) =>
    callCommand('today_plan', s.TodayPlan, { local, dayStartMs: localMidnightMs() }),
  saveDayPlan: (blocks: s.Block[], local: LocalDay = currentLocalDay()) =>
    callCommand('save_day_plan', nullValue, { local, blocks, routineId: null }),
  /** The day's blocks, with the routine they came from or null for an edited plan, and the
   *  day they were loaded for, which the core refuses to store as another day's plan. */
  saveDayPlanFrom: (
    blocks: s.Block[],
    routineId: string | null,
    loadedDay: string | null,
    local: LocalDay = currentLocalDay(),
  ) => callCommand('save_day_plan', nullValue, { local, blocks, routineId, loadedDay }),
  applyRoutineToday: (routine: s.Routine, local: LocalDay = currentLocalDay()) =>
    callCommand('save_day_plan', nullValue, { local, blocks: routine.blocks, routineId: routine.id }),
  previewBreak: (kind: BreakKind, minutes: number, local: LocalDay = currentLocalDay()) =>
    callCommand('preview_break', nullable(s.BreakPreview), { local, kind, minutes }),
  startBreak: (kind: BreakKind, minutes: number, local: LocalDay = currentLocalDay()) =>
    callCommand('start_break', nullValue, { local, kind, minutes }),
  startPomodoroBreak: (minutes: number) => callCommand('start_pomodoro_break', nullValue, { minutes }),
  addBreakTime: (minutes: number) => callCommand('add_break_time', nullValue, { minutes }),
  backToWork: () => callCommand('back_to_work', nullValue),
  workThrough: (local: LocalDay = currentLocalDay()) => callCommand('work_through_break_block', nullValue, { local }),
  routines: () => callCommand('routines', list(s.Routine)),
  saveRoutine: (routine: s.Routine) => callCommand('save_routine', nullValue, { routine }),
  deleteRoutine: (id: string) => callCommand('delete_routine', nullValue, { id }),
  acceptPrivacyNotice: () => callCommand('accept_privacy_notice', nullValue),
};

export const activityCommands = {
  forDay: (day: string) => callCommand('activity_for_day', list(s.ActivityEvent), { day }),
  dismissAutoStop: () => callCommand('dismiss_auto_stop', nullValue),
};

export const previewCommands = {
  current: () => callCommand('preview_capture', nullable(s.PreviewCapture)),
  keep: (screenshotId: string) => callCommand('keep_preview', nullValue, { screenshotId }),
  discard: (screenshotId: string) => callCommand('discard_preview', number, { screenshotId }),
};

export const exchangeCommands = {
  pickImport: () => callCommand('pick_routine_import', s.ImportPick),
  applyImport: (token: string) => callCommand('apply_routine_import', number, { token }),
  cancelImport: () => callCommand('cancel_routine_import', nullValue),
  exportAll: () => callCommand('export_routines', s.ExportResult),
};

export const sentScreenshotCommands = {
  list: () => callCommand('sent_screenshots', s.SentScreenshots, { dayStartMs: localMidnightMs() }),
  delete: (id: string) => callCommand('delete_sent_screenshot', s.ScreenshotDeletion, { id }),
};

/** The URL Standard's application/x-www-form-urlencoded serialization, keys in the given order. */
export function formQuery(pairs: [string, string][]): string {
  return new URLSearchParams(pairs).toString();
}

/** An instant in UTC with millisecond precision, as the owner reads send it. */
export function isoUtc(ms: number): string {
  return new Date(ms).toISOString();
}

export const deskApi = {
  account: () => callCommand('desk_account', nullable(s.DeskAccount)),
  signIn: (server: string, email: string, password: string) =>
    callCommand('desk_sign_in', s.DeskAccount, { server, email, password }),
  signOut: () => callCommand('desk_sign_out', nullValue),
  openWindow: () => callCommand('open_owner_window', nullValue),
  openWebPanel: () => callCommand('open_web_panel', nullValue),
  keyBundle: () => callCommand('desk_read', s.KeyBundle, { path: '/v1/organization/key' }),
  /** `query` is the audit query, already form-encoded. The reads below give up their call
   *  when the signal aborts (the page no longer shows what they read). */
  audit: (query: string, signal?: AbortSignal) =>
    callCommand('desk_read', s.AuditPage, { path: `/v1/audit?${query}` }, signal),
  verifyChain: () => callCommand('desk_read', s.ChainCheck, { path: '/v1/audit/verify' }),
  organization: (signal?: AbortSignal) =>
    callCommand('desk_read', s.Organization, { path: '/v1/organization' }, signal),
  team: (signal?: AbortSignal) => callCommand('desk_read', list(s.TeamMember), { path: '/v1/team' }, signal),
  day: (memberId: string, day: string, signal?: AbortSignal) =>
    callCommand(
      'desk_read',
      s.MemberDay,
      { path: `/v1/members/${memberId}/day?${formQuery([['on', day]])}` },
      signal,
    ),
  screenshots: (memberId: string, startMs: number, endMs: number, signal?: AbortSignal) =>
    callCommand(
      'desk_read',
      list(s.ScreenshotItem),
      {
        path: `/v1/screenshots?${formQuery([
          ['member_id', memberId],
          ['start', isoUtc(startMs)],
          ['end', isoUtc(endMs)],
        ])}`,
      },
      signal,
    ),
  thumbnail: (screenshotId: string, signal?: AbortSignal) =>
    callBytes({ path: `/v1/screenshots/${screenshotId}/thumbnail` }, signal),
};
