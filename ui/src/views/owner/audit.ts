// The audit log's query, pages and the one-line descriptions of structured payloads.
import { formQuery } from '../../client/commands';
import {
  calendarDate,
  check,
  dateTime,
  enumeration,
  nonEmptyList,
  nonEmptyText,
  nullable,
  number,
  object,
  optional,
  text,
  boolean,
  wholeNumber,
  type Schema,
} from '../../client/schema';
import { formatMinutes, plural } from '../../shared/format';
import { texts } from '../../shared/texts';

export const PAGE_SIZE = 50;

export interface AuditFilters {
  from: string;
  to: string;
  memberId: string;
  action: string;
}

export const noFilters: AuditFilters = { from: '', to: '', memberId: '', action: '' };

export function auditQuery(page: number, f: AuditFilters): string {
  const pairs: [string, string][] = [
    ['page', String(page)],
    ['page_size', String(PAGE_SIZE)],
  ];
  if (f.from) pairs.push(['start', f.from]);
  if (f.to) pairs.push(['end', f.to]);
  if (f.memberId) pairs.push(['member_id', f.memberId]);
  if (f.action) pairs.push(['actions', f.action]);
  return formQuery(pairs);
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

export const catalogue = texts.owner.catalogue;
export const actionNames: string[] = catalogue.flatMap((g) => g.actions.map(([name]) => name));

// Formats of the descriptions: en-US whatever the system says.

const money = (cents: number) =>
  new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' }).format(cents / 100);

const signed = (value: number, format: (abs: number) => string) => `${value < 0 ? '-' : '+'}${format(Math.abs(value))}`;

function mediumDateOfInstant(dateTimeText: string): string {
  return new Intl.DateTimeFormat('en-US', { dateStyle: 'medium' }).format(Date.parse(dateTimeText));
}

function mediumDateOfDay(day: string): string {
  return new Intl.DateTimeFormat('en-US', { dateStyle: 'medium', timeZone: 'UTC' }).format(Date.parse(`${day}T00:00:00Z`));
}

function shortTime(dateTimeText: string): string {
  return new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }).format(
    Date.parse(dateTimeText),
  );
}

/** Weekday runs of a set of work-day bits: Mon-Fri, or Mon, Tue, Thu-Sat. */
export function workDaysText(bits: number): string {
  const names = texts.owner.describe.weekdays;
  const runs: string[] = [];
  let start = -1;
  for (let day = 0; day <= 7; day++) {
    const set = day < 7 && Math.floor(bits / 2 ** day) % 2 === 1;
    if (set && start < 0) start = day;
    if (!set && start >= 0) {
      const run = names.slice(start, day);
      runs.push(run.length >= 3 ? `${run[0]}-${run[run.length - 1]}` : run.join(', '));
      start = -1;
    }
  }
  return runs.length === 0 ? texts.owner.describe.noWorkDays : runs.join(', ');
}

const Minimum = nullable(object({ mode: enumeration(['day', 'week']), minutes: wholeNumber(0), work_days: wholeNumber() }));

function minimumWords(m: { mode: 'day' | 'week'; minutes: number; work_days: number } | null): string {
  const d = texts.owner.describe;
  if (m === null) return d.noMinimum;
  return m.mode === 'week' ? d.weekMinimum(formatMinutes(m.minutes)) : d.dayMinimum(formatMinutes(m.minutes), workDaysText(m.work_days));
}

const Change = object({ from: text, to: text });
const Payment = {
  number: text,
  paid_on: calendarDate,
  total_seconds: wholeNumber(),
  total_minutes: optional(wholeNumber()),
  total_cents: wholeNumber(),
  rate_cents: wholeNumber(),
};
const paymentMinutes = (p: { total_minutes?: number | undefined; total_seconds: number }) =>
  p.total_minutes !== undefined ? p.total_minutes : Math.trunc(p.total_seconds / 60);

interface Rule<T> {
  shape: Schema<T>;
  describe: (payload: T) => string | null;
}
const rule = <T>(shape: Schema<T>, describe: (payload: T) => string | null): Rule<unknown> =>
  ({ shape, describe }) as Rule<unknown>;

const d = texts.owner.describe;
const shotRemoved = rule(object({ captured_at: dateTime, minutes_removed: wholeNumber(0) }), (p) =>
  d.shotRemoved(shortTime(p.captured_at), p.minutes_removed),
);
const signedIn = rule(object({ computer_name: nonEmptyText }), (p) => p.computer_name);

const rules: Record<string, Rule<unknown>> = {
  'member.updated': rule(
    object({
      name: optional(Change),
      email: optional(Change),
      phone: optional(enumeration(['added', 'changed', 'removed'])),
    }),
    (p) => {
      const parts: string[] = [];
      if (p.name) parts.push(d.name(p.name.from, p.name.to));
      if (p.email) parts.push(d.email(p.email.from, p.email.to));
      if (p.phone) parts.push(d.phone[p.phone]);
      return parts.length === 0 ? null : parts.join(d.joiner);
    },
  ),
  'member.rate_changed': rule(object({ from_cents: nullable(number), to_cents: nullable(number) }), (p) => {
    if (p.from_cents === null && p.to_cents === null) return null;
    if (p.from_cents === null) return d.rateTo(money(p.to_cents!));
    if (p.to_cents === null) return d.rateFrom(money(p.from_cents));
    return d.rateChange(money(p.from_cents), money(p.to_cents));
  }),
  'mcp_token.created': rule(object({ name: text, expires_at: nullable(dateTime) }), (p) =>
    p.expires_at === null ? d.neverExpires(p.name) : d.expires(p.name, mediumDateOfInstant(p.expires_at)),
  ),
  'mcp_token.revoked': rule(
    object({ name: text, reason: enumeration(['owner', 'expired', 'password_changed', 'password_reset']) }),
    (p) => d.revoked[p.reason](p.name),
  ),
  'admin.invited': rule(object({ name: text, email: text, expires_at: dateTime }), (p) =>
    d.invited(p.name, p.email, mediumDateOfInstant(p.expires_at)),
  ),
  'admin.joined': rule(object({ name: nonEmptyText }), (p) => p.name),
  'admin.removed': rule(object({ name: nonEmptyText, had_joined: optional(boolean) }), (p) =>
    p.had_joined === false ? d.unusedInvitation : null,
  ),
  'org.seat_limit_changed': rule(object({ from: wholeNumber(0), to: wholeNumber(0) }), (p) => d.seatLimit(p.from, p.to)),
  'org.minimum_changed': rule(object({ before: Minimum, after: Minimum, effective_from: calendarDate }), (p) =>
    d.minimumChange(minimumWords(p.before), minimumWords(p.after), mediumDateOfDay(p.effective_from)),
  ),
  'payment.approved': rule(object(Payment), (p) =>
    d.approved(p.number, formatMinutes(paymentMinutes(p)), money(p.rate_cents), money(p.total_cents), mediumDateOfDay(p.paid_on)),
  ),
  'payment.adjusted': rule(object({ ...Payment, adjusts_number: optional(text) }), (p) =>
    d.adjusted(
      p.adjusts_number === undefined ? p.number : d.adjusts(p.number, p.adjusts_number),
      signed(paymentMinutes(p), formatMinutes),
      signed(p.total_cents, money),
    ),
  ),
  'payment.voided': rule(object({ numbers: nonEmptyList(text), total_cents: wholeNumber() }), (p) =>
    d.voided(p.numbers.join(', '), money(p.total_cents)),
  ),
  'payments.exported': rule(object({ paid_from: calendarDate, paid_to: calendarDate, statements: wholeNumber(1) }), (p) =>
    d.exported(mediumDateOfDay(p.paid_from), mediumDateOfDay(p.paid_to), plural(p.statements + 1, ...texts.owner.fileWords)),
  ),
  'payments.purged': rule(object({ count: wholeNumber(0) }), (p) => d.purged(p.count)),
  'screenshot.discarded': shotRemoved,
  'screenshot.deleted_with_time': shotRemoved,
  'screenshot.discard_refused': rule(object({ captured_at: dateTime, code: text }), (p) =>
    d.shotRefused(
      shortTime(p.captured_at),
      Object.prototype.hasOwnProperty.call(d.refusals, p.code) ? d.refusals[p.code]! : d.refusedByServer,
    ),
  ),
  'owner.desktop_signed_in': signedIn,
  'admin.desktop_signed_in': signedIn,
};

/** The description of an entry's payload, or null: a payload that does not fit its action's
 *  shape, or an action without a rule, gets none. */
export function describePayload(action: string, payload: unknown): string | null {
  if (!Object.prototype.hasOwnProperty.call(rules, action)) return null;
  const r = rules[action]!;
  const checked = check(r.shape, payload);
  if (!checked.ok) return null;
  try {
    return r.describe(checked.value);
  } catch {
    return null;
  }
}
