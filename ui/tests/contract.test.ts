// The core's replies, written by the C++ program tests/contract/replies.cpp from the real
// command bodies, read through the UI's own schemas. Runs under CTest (ui_contract), which
// writes the replies first; without them there is nothing to check.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { check, list, nullable, nullValue, number, text, type Schema } from '../src/client/schema';
import {
  ActivityEvent,
  AgentStatus,
  AgentTotals,
  BreakPreview,
  DeskAccount,
  EnrollmentPreview,
  ExportResult,
  ImportPick,
  PreviewCapture,
  Routine,
  ScreenshotDeletion,
  SentScreenshots,
  TodayPlan,
} from '../src/client/schemas';

const folder = process.env.QV_CONTRACT_DIR;

const schemas: Record<string, Schema<unknown>> = {
  agent_status: AgentStatus,
  agent_totals: AgentTotals,
  activity_for_day: list(ActivityEvent),
  preview_enrollment: EnrollmentPreview,
  today_plan: TodayPlan,
  preview_break: nullable(BreakPreview),
  routines: list(Routine),
  export_routines: ExportResult,
  pick_routine_import: ImportPick,
  apply_routine_import: number,
  cancel_routine_import: nullValue,
  preview_capture: nullable(PreviewCapture),
  discard_preview: number,
  sent_screenshots: SentScreenshots,
  delete_sent_screenshot: ScreenshotDeletion,
  take_pending_link: nullable(text),
  desk_account: nullable(DeskAccount),
  desk_sign_in: DeskAccount,
  desk_sign_out: nullValue,
  // Replies the UI reads as "nothing": a value here would be a change on one side only.
  save_day_plan: nullValue,
  start_break: nullValue,
  add_break_time: nullValue,
  back_to_work: nullValue,
  set_totals_period: nullValue,
  save_routine: nullValue,
};

describe.runIf(folder)('core replies read through the UI schemas', () => {
  const files = folder ? readdirSync(folder).filter((f) => f.endsWith('.json')).sort() : [];
  const command = (file: string) => file.replace(/(-[\w-]+)?\.json$/, '');

  it('there is a reply of every command', () => {
    expect([...new Set(files.map(command))].sort()).toEqual(Object.keys(schemas).sort());
  });

  it.each(files)('%s', (file) => {
    const reply: unknown = JSON.parse(readFileSync(join(folder!, file), 'utf8'));
    const schema = schemas[command(file)];
    expect(schema, `no schema for ${file}`).toBeDefined();
    const checked = check(schema!, reply);
    expect(checked.ok, `the UI refuses ${JSON.stringify(reply)}`).toBe(true);
    // Nothing the core sends is unknown to the UI: a member the schema drops is a change on
    // one side only.
    if (checked.ok) expect(checked.value).toEqual(reply);
  });
});
