import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

/** The program's own facts, written by the C++ build (qv_app_facts). */
export const appFacts = JSON.parse(
  readFileSync(resolve(process.env.QV_APP_FACTS ?? '../build/ui/app-facts.json'), 'utf8'),
) as { identifier: string; productName: string; version: string; contentSecurityPolicy: string };

// Replies as the core sends them, to vary per test.
export function status(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    enrolled: true,
    organizationName: 'Northwind',
    memberName: 'Ada',
    serverHost: 'time.example.org',
    fingerprint: 'abcd abcd abcd abcd abcd abcd abcd abcd',
    captureTemplate: 'every_10_min',
    running: false,
    startedAtMs: null,
    note: null,
    todaySeconds: 3600,
    captureState: 'active',
    appUsage: 'unavailable',
    lastCaptureAtMs: null,
    pending: { entries: 0, screenshots: 0 },
    rejected: [],
    deviceRevoked: false,
    syncProblem: null,
    connection: 'online',
    stateProblem: null,
    update: 'none',
    nameNotice: false,
    rename: 'none',
    autoStop: null,
    version: appFacts.version,
    ...over,
  };
}

export function totals(over: Record<string, unknown> = {}): Record<string, unknown> {
  return { period: 'week', seconds: 36000, source: 'all_computers', asOfMs: 1_700_000_000_000, ...over };
}

export function block(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: '11111111-1111-4111-8111-111111111111',
    name: 'Deep work',
    kind: 'work',
    start: 540,
    end: 720,
    placement: 'flexible',
    pomodoro: null,
    part: null,
    shortened: false,
    ...over,
  };
}

export function plan(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    blocks: [block()],
    routineId: null,
    edited: false,
    openBreak: null,
    minimum: null,
    noticeAccepted: true,
    breakSecondsToday: 0,
    loggedSeconds: {},
    ...over,
  };
}
