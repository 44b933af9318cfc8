// Reply schemas: what the UI accepts from each command before a view sees it.
import {
  anyValue,
  boolean,
  enumeration,
  literal,
  list,
  mapOfNumbers,
  nullable,
  nullValue,
  number,
  object,
  strictObject,
  taggedUnion,
  text,
  textWithPrefix,
  type Infer,
} from './schema';


export const captureStates = ['active', 'off', 'no_permission', 'wayland_unsupported', 'key_changed'] as const;
export const CaptureState = enumeration(captureStates);
export const AppUsageState = enumeration(['on', 'off', 'unavailable']);
export const updateStates = ['none', 'waits_for_pause', 'waits_for_note', 'waits_for_close', 'reinstall'] as const;
export const UpdateState = enumeration(updateStates);
export const RenameState = enumeration(['none', 'needs_password', 'old_copy', 'old_copy_stuck']);
export const rejectionReasons = [
  'overlap',
  'closed_entry',
  'before_enrollment',
  'in_future',
  'edited_in_panel',
  'deleted_in_panel',
  'other_device',
  'invalid_times',
  'other',
] as const;
export const RejectionReason = enumeration(rejectionReasons);
export const localStateProblems = [
  'database_unreadable',
  'database_unavailable',
  'enrollment_invalid',
  'server_not_allowed',
  'queue_without_organization',
  'credential_missing',
  'keychain_unavailable',
  'client_unavailable',
] as const;
export const LocalStateProblem = enumeration(localStateProblems);
export const ConnectionState = enumeration(['online', 'offline', 'server_unavailable']);
export const TotalsSource = enumeration(['all_computers', 'uploading', 'offline', 'server_unavailable', 'this_computer']);
export const TotalsPeriod = enumeration(['week', 'month']);
export const DeskRole = enumeration(['owner', 'admin', 'engineer']);

export const RejectedEntry = object({
  startedAtMs: number,
  endedAtMs: number,
  reason: RejectionReason,
  note: nullable(text),
});

export const AutoStop = taggedUnion('reason', [
  strictObject({ reason: literal('idle'), atMs: number, idleMinutes: number }),
  strictObject({ reason: enumeration(['sleep', 'closed']), atMs: number, idleMinutes: nullValue }),
]);

export const AgentStatus = object({
  enrolled: boolean,
  organizationName: nullable(text),
  memberName: nullable(text),
  serverHost: nullable(text),
  fingerprint: nullable(text),
  captureTemplate: nullable(text),
  running: boolean,
  startedAtMs: nullable(number),
  note: nullable(text),
  todaySeconds: number,
  captureState: CaptureState,
  appUsage: AppUsageState,
  lastCaptureAtMs: nullable(number),
  pending: object({ entries: number, screenshots: number }),
  rejected: list(RejectedEntry),
  deviceRevoked: boolean,
  syncProblem: nullable(text),
  connection: ConnectionState,
  stateProblem: nullable(LocalStateProblem),
  update: UpdateState,
  nameNotice: boolean,
  rename: RenameState,
  autoStop: nullable(AutoStop),
  version: text,
});

export const AgentTotals = object({
  period: TotalsPeriod,
  seconds: number,
  source: TotalsSource,
  asOfMs: nullable(number),
});

export const EnrollmentPreview = object({
  serverHost: text,
  organizationName: text,
  memberName: text,
  fingerprint: text,
  fingerprintHex: text,
});

export const DeskAccount = object({
  memberId: text,
  displayName: text,
  role: DeskRole,
  server: text,
});

// Day plans and breaks.

export const Block = object({
  id: text,
  name: text,
  kind: enumeration(['work', 'meal', 'personal']),
  start: number,
  end: number,
  placement: enumeration(['flexible', 'fixed']),
  pomodoro: nullable(object({ work_minutes: number, break_minutes: number })),
  part: nullable(enumeration(['first', 'second'])),
  shortened: boolean,
});

export const OpenBreak = object({
  kind: enumeration(['pomodoro', 'meal', 'personal']),
  startedAtMs: number,
  endsAtMs: number,
});

export const WorkMinimum = object({
  mode: enumeration(['day', 'week']),
  minutes: number,
  workDays: number,
});

export const TodayPlan = object({
  blocks: list(Block),
  routineId: nullable(text),
  edited: boolean,
  openBreak: nullable(OpenBreak),
  minimum: nullable(WorkMinimum),
  noticeAccepted: boolean,
  breakSecondsToday: number,
  loggedSeconds: mapOfNumbers,
});

export const BreakPreview = object({
  blocks: list(Block),
  breakBlock: Block,
  resumes: nullable(Block),
  trimmedByFixed: boolean,
  endsAtFixed: nullable(Block),
});

// Routines and routine files.

export const Routine = object({ id: text, name: text, days: number, blocks: list(Block) });

export const ImportNote = object({
  code: enumeration(['softAsFixed', 'restAsPersonal', 'pomodoroNotUsed']),
  block: text,
});

const field = { field: text };
export const ImportIssue = taggedUnion('code', [
  object({ code: enumeration(['missing', 'wrongType', 'badTime']), ...field }),
  object({ code: literal('outOfRange'), ...field, minimum: number, maximum: number }),
  object({ code: enumeration(['tooManyRoutines', 'tooManyBlocks']), maximum: number }),
  object({
    code: enumeration([
      'emptyId',
      'duplicateId',
      'emptyName',
      'nameTooLong',
      'missingStart',
      'missingLength',
      'endBeforeStart',
      'crossesMidnight',
      'overlaps',
    ]),
  }),
  object({ code: enumeration(['unknownDay', 'repeatedDay', 'dayInTwoRoutines']), day: text }),
  object({ code: literal('unknownCategory'), category: text }),
  object({ code: literal('unknownPlacement'), placement: text }),
]);

export const ImportProblem = object({ routine: nullable(text), block: nullable(text), issue: ImportIssue });

export const ImportError = taggedUnion('kind', [
  object({ kind: enumeration(['tooLarge', 'unreadable', 'notJson', 'notRoutineFile']) }),
  object({ kind: literal('unsupportedVersion'), version: text }),
  object({ kind: literal('invalid'), problems: list(ImportProblem) }),
]);

export const PreviewRoutine = object({
  name: text,
  days: number,
  blocks: list(Block),
  replaces: nullable(text),
  notes: list(ImportNote),
});

export const ImportPick = taggedUnion('status', [
  object({ status: literal('cancelled') }),
  object({ status: literal('rejected'), error: ImportError }),
  object({ status: literal('preview'), token: text, fileName: text, routines: list(PreviewRoutine) }),
]);

export const ExportResult = taggedUnion('status', [
  object({ status: literal('cancelled') }),
  object({ status: literal('exported'), count: number, fileName: text }),
]);

// Activity, screenshots.

export const activityCodes = [
  'timer_started',
  'timer_paused',
  'idle_paused',
  'sleep_paused',
  'app_opened',
  'app_quit',
  'app_closed_running',
  'meal_break_started',
  'personal_break_started',
  'pomodoro_break_started',
  'back_to_work',
  'break_over_resumed',
  'offline',
  'server_unavailable',
  'online',
  'uploaded',
] as const;

export const ActivityEvent = taggedUnion('code', [
  object({ atMs: number, code: literal('idle_paused'), idleMinutes: number }),
  object({
    atMs: number,
    code: enumeration(activityCodes.filter((c) => c !== 'idle_paused') as unknown as readonly [string, ...string[]]),
    idleMinutes: nullValue,
  }),
]);

export const SentScreenshots = object({
  screenshots: list(
    object({
      id: text,
      takenAtMs: number,
      coversFromMs: number,
      removal: nullable(enumeration(['deleted', 'discarded'])),
      minutesRemoved: nullable(number),
    }),
  ),
  deletionsUsedToday: number,
  dailyDeletions: number,
});

export const ScreenshotDeletion = object({ minutesRemoved: number, deletionsLeftToday: number });

export const PreviewCapture = object({
  screenshotId: text,
  capturedAtMs: number,
  coversFromMs: number,
  sendsAtMs: number,
  screens: list(textWithPrefix('data:image/jpeg;base64,')),
});

// Owner reads (server records, snake_case).

export const MemberNow = enumeration(['working', 'on_a_break', 'not_started', 'not_working']);
const Removals = object({ count: number, seconds: number });

export const Organization = object({
  id: text,
  name: text,
  timezone: text,
  minimum: nullable(object({ mode: enumeration(['day', 'week']), minutes: number, work_days: number })),
});

export const TeamMember = object({
  member_id: text,
  display_name: text,
  now: MemberNow,
  today_seconds: number,
  week_seconds: number,
  last_screenshot_at: nullable(text),
  today_minimum_seconds: nullable(number),
  week_minimum_seconds: nullable(number),
  break_seconds_today: number,
  discarded_today: Removals,
  deleted_today: Removals,
});

export const MemberDay = object({
  member_id: text,
  display_name: text,
  day: text,
  now: nullable(MemberNow),
  worked_seconds: number,
  minimum_seconds: nullable(number),
  week_seconds: number,
  week_minimum_seconds: nullable(number),
  break_seconds: number,
  blocks: list(
    object({
      id: text,
      name: text,
      starts_at: text,
      ends_at: text,
      placement: enumeration(['fixed', 'flexible']),
      pomodoro_work_minutes: nullable(number),
      pomodoro_break_minutes: nullable(number),
    }),
  ),
  computers: list(object({ id: text, name: text, platform: text, worked_seconds: number })),
  screenshots: object({ taken: number, discarded: Removals, deleted: Removals }),
});

export const ScreenshotItem = object({ id: text, captured_at: text });

export type AgentStatus = Infer<typeof AgentStatus>;
export type AgentTotals = Infer<typeof AgentTotals>;
export type AutoStop = Infer<typeof AutoStop>;
export type EnrollmentPreview = Infer<typeof EnrollmentPreview>;
export type DeskAccount = Infer<typeof DeskAccount>;
export type Block = Infer<typeof Block>;
export type OpenBreak = Infer<typeof OpenBreak>;
export type WorkMinimum = Infer<typeof WorkMinimum>;
export type TodayPlan = Infer<typeof TodayPlan>;
export type BreakPreview = Infer<typeof BreakPreview>;
export type Routine = Infer<typeof Routine>;
export type ImportPick = Infer<typeof ImportPick>;
export type ExportResult = Infer<typeof ExportResult>;
export type ActivityEvent = Infer<typeof ActivityEvent>;
export type SentScreenshots = Infer<typeof SentScreenshots>;
export type ScreenshotDeletion = Infer<typeof ScreenshotDeletion>;
export type PreviewCapture = Infer<typeof PreviewCapture>;
export type Organization = Infer<typeof Organization>;
export type TeamMember = Infer<typeof TeamMember>;
export type MemberDay = Infer<typeof MemberDay>;
export type ScreenshotItem = Infer<typeof ScreenshotItem>;
export type ViewName = 'popover' | 'today' | 'preview' | 'owner';

// The organization's key bundle (byte fields are base64 text) and the audit log.

export const KeyBundle = object({
  public_key: text,
  wrapped_private_key: text,
  wrap_nonce: text,
  kdf_salt: text,
  kdf_opslimit: number,
  kdf_memlimit: number,
  key_fingerprint: text,
});

export const AuditEntry = object({
  id: number,
  actor_type: text,
  actor_name: nullable(text),
  action: text,
  target_name: nullable(text),
  reason: nullable(text),
  payload: anyValue,
  created_at: text,
});

export const AuditPage = object({ entries: list(AuditEntry), total: number, page: number, page_size: number });

export const ChainCheck = object({ is_valid: boolean, checked: number, first_invalid_id: nullable(number) });

export type KeyBundle = Infer<typeof KeyBundle>;
export type AuditEntry = Infer<typeof AuditEntry>;
export type AuditPage = Infer<typeof AuditPage>;
export type ChainCheck = Infer<typeof ChainCheck>;
