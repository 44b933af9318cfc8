// The places of the Routines and Screenshots tabs, with what the Today window hands them.
import type { WorkMinimum } from '../../client/schemas';
import { texts } from '../../shared/texts';
import type { PendingEdit } from './guard';

export interface RoutinesTabProps {
  minimum: WorkMinimum | null;
  /** Switches to the Today tab and reloads the plan and the status. */
  onUsedToday: () => void;
  /** The routine editor's unsaved edit, or null, for the guard. */
  onUnsavedChange: (edit: PendingEdit | null) => void;
  /** Runs the action at once without unsaved edits, else after the member's choice. */
  leave: (action: () => void) => void;
}

export function RoutinesTab(_: RoutinesTabProps) {
  return <section class="plan-grid plan-grid-list" aria-label={texts.app.tabs.routines} />;
}

export interface ScreenshotsTabProps {
  cadence: string;
  todaySeconds: number;
  noticeAccepted: boolean;
}

export function ScreenshotsTab(_: ScreenshotsTabProps) {
  return <section class="plan-day" aria-label={texts.app.tabs.screenshots} />;
}
