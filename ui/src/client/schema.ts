// The one place that knows the schema library: views and the client describe replies
// with these kinds and never see the library itself.
import * as v from 'valibot';

export type Schema<T> = v.GenericSchema<unknown, T>;
export type Infer<S> = S extends Schema<infer T> ? T : never;

export const text: Schema<string> = v.string();
/** A finite JSON number: JSON can carry 1e400, which parses as Infinity. */
export const number: Schema<number> = v.pipe(v.number(), v.finite());
export const boolean: Schema<boolean> = v.boolean();
export const nullValue: Schema<null> = v.null();
export const anyValue: Schema<unknown> = v.unknown();

export function literal<const T extends string | number | boolean>(value: T): Schema<T> {
  return v.literal(value) as Schema<T>;
}

export function enumeration<const T extends readonly [string, ...string[]]>(values: T): Schema<T[number]> {
  return v.picklist(values) as Schema<T[number]>;
}

/** Null or what `inner` accepts; inside an object the member must still be present. */
export function nullable<T>(inner: Schema<T>): Schema<T | null> {
  return v.nullable(inner) as Schema<T | null>;
}

export function list<T>(item: Schema<T>): Schema<T[]> {
  return v.array(item) as Schema<T[]>;
}

export const mapOfNumbers: Schema<Record<string, number>> = v.record(v.string(), number) as Schema<
  Record<string, number>
>;

export function textWithPrefix(prefix: string): Schema<string> {
  return v.pipe(v.string(), v.startsWith(prefix));
}

type Shape = Record<string, Schema<unknown>>;
type Out<S extends Shape> = { [K in keyof S]: Infer<S[K]> };

/** Listed members must be present and valid; unlisted members are dropped. */
export function object<S extends Shape>(shape: S): Schema<Out<S>> {
  return v.object(shape) as unknown as Schema<Out<S>>;
}

/** As object, but any unlisted member fails the whole value. */
export function strictObject<S extends Shape>(shape: S): Schema<Out<S>> {
  return v.strictObject(shape) as unknown as Schema<Out<S>>;
}

/** An object whose member `key` picks one of the given object schemas. */
export function taggedUnion<const K extends string, const O extends readonly Schema<Record<K, unknown>>[]>(
  key: K,
  options: O,
): Schema<Infer<O[number]>> {
  return v.variant(key, options as never) as unknown as Schema<Infer<O[number]>>;
}

export type Checked<T> = { ok: true; value: T } | { ok: false };

/** Checks a value; what passes comes back with unlisted members removed. */
export function check<T>(schema: Schema<T>, value: unknown): Checked<T> {
  const result = v.safeParse(schema, value);
  return result.success ? { ok: true, value: result.output } : { ok: false };
}

// Kinds that only the owner audit log's payloads need.

/** A member that may be absent; when present it must pass `inner`. */
export function optional<T>(inner: Schema<T>): Schema<T | undefined> {
  return v.optional(inner) as Schema<T | undefined>;
}

/** A whole number of at least `min` (no lower bound when omitted). */
export function wholeNumber(min?: number): Schema<number> {
  return min === undefined
    ? v.pipe(v.number(), v.integer())
    : v.pipe(v.number(), v.integer(), v.minValue(min));
}

export const nonEmptyText: Schema<string> = v.pipe(v.string(), v.minLength(1));

export function nonEmptyList<T>(item: Schema<T>): Schema<T[]> {
  return v.pipe(v.array(item), v.minLength(1)) as Schema<T[]>;
}

function isRealDate(year: number, month: number, day: number): boolean {
  const d = new Date(Date.UTC(year, month - 1, day));
  return d.getUTCFullYear() === year && d.getUTCMonth() === month - 1 && d.getUTCDate() === day;
}

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/u;
const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T([01]\d|2[0-3]):([0-5]\d)(?::([0-5]\d)(?:\.\d+)?)?(?:Z|[+-](?:[01]\d|2[0-3]):?[0-5]\d)$/u;

function realDateIn(pattern: RegExp): (text: string) => boolean {
  return (text) => {
    const m = pattern.exec(text);
    return m !== null && isRealDate(Number(m[1]), Number(m[2]), Number(m[3]));
  };
}

/** A real calendar date: four-digit year, two-digit month and day joined by hyphens. */
export const calendarDate: Schema<string> = v.pipe(v.string(), v.check(realDateIn(DATE)));

/** An ISO 8601 date-time with a UTC offset or "Z". */
export const dateTime: Schema<string> = v.pipe(v.string(), v.check(realDateIn(DATE_TIME)));
