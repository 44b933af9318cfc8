import { describe, expect, it } from 'vitest';
import {
  formatClockTime,
  formatLongDate,
  formatMinutes,
  formatMonth,
  formatSeconds,
  formatShortDate,
  plural,
} from '../src/shared/format';
import { currentLocalDay, localMidnightMs, startOfMonthMs, startOfWeekMs, totalsStarts, weekdayIndex } from '../src/shared/periods';
import { cadenceText } from '../src/shared/texts';
import { inZone, local } from './tz';

const NBSP = '\u00a0';

describe('durations and counts', () => {
  it.each([
    [0, '0m'],
    [5, '5m'],
    [60, '1h'],
    [65, '1h 05m'],
    [600, '10h'],
    [125.9, '2h 05m'],
    [-3, '0m'],
    [1500, '25h'],
    [Number.NaN, '0m'],
  ])('formatMinutes(%s) = %s', (m, text) => expect(formatMinutes(m)).toBe(text));

  it.each([
    [0, '0m'],
    [59, '0m'],
    [60, '1m'],
    [3599, '59m'],
    [3600, '1h'],
    [3659, '1h'],
    [3660, '1h 01m'],
    [3900, '1h 05m'],
    [36000, '10h'],
    [90000, '25h'],
    [-10, '0m'],
  ])('formatSeconds(%s) = %s', (s, text) => expect(formatSeconds(s)).toBe(text));

  it.each([
    [1, '1 screen'],
    [0, '0 screens'],
    [2, '2 screens'],
  ])('plural(%s)', (n, text) => expect(plural(n, 'screen', 'screens')).toBe(text));

  it('cadence words, unknown templates read as nothing', () => {
    expect(cadenceText('random_15_min')).toBe('once every 15 min');
    expect(cadenceText('time_only')).toBe('off');
    expect(cadenceText('every_1_min')).toBe('');
    expect(cadenceText('toString')).toBe('');
    expect(cadenceText(null)).toBe('');
  });
});

describe('the process runs in German', () => {
  it('so the en-US results below are not the default locale by chance', () => {
    // ctest runs this suite with LANG/LC_ALL de_DE; elsewhere it is skipped in effect.
    if (!(process.env.LC_ALL ?? process.env.LANG ?? '').startsWith('de')) return;
    expect(new Intl.DateTimeFormat().resolvedOptions().locale).toMatch(/^de/);
    expect(new Date(2026, 0, 5).toLocaleDateString(undefined, { month: 'long' })).toBe('Januar');
  });
});

const zones = ['Europe/Berlin', 'America/New_York', 'Asia/Kolkata', 'Pacific/Auckland', 'UTC'];

for (const zone of zones) {
  describe(`clock times and dates in ${zone}`, () => {
    inZone(zone);

    it.each([
      [21, 7, `9:07${NBSP}PM`],
      [0, 5, `12:05${NBSP}AM`],
      [12, 0, `12:00${NBSP}PM`],
      [9, 30, `9:30${NBSP}AM`],
    ])('%s:%s reads as the 12-hour clock', (h, m, text) => {
      expect(formatClockTime(local(2026, 1, 5, h, m))).toBe(text);
    });

    it('dates are en-US', () => {
      const at = local(2026, 1, 5, 10);
      expect(formatShortDate(at)).toBe('Mon, Jan 5');
      expect(formatLongDate(at)).toBe('Monday, January 5');
      expect(formatMonth(at)).toBe('January');
    });

    it('week and month starts', () => {
      // Sunday 2026-03-01 10:00: the week began on Monday 2026-02-23.
      const sunday = local(2026, 3, 1, 10);
      expect(weekdayIndex(sunday)).toBe(6);
      expect(startOfWeekMs(sunday)).toBe(local(2026, 2, 23));
      expect(startOfMonthMs(sunday)).toBe(local(2026, 3, 1));
      expect(weekdayIndex(local(2026, 2, 23, 0, 0))).toBe(0);
      expect(startOfWeekMs(local(2026, 2, 23, 0, 0))).toBe(local(2026, 2, 23));
      // 1 January 2027 is a Friday: the week starts in the old year.
      expect(totalsStarts(local(2027, 1, 1, 8))).toEqual({
        weekStartMs: local(2026, 12, 28),
        monthStartMs: local(2027, 1, 1),
      });
    });

    it('the local day', () => {
      const at = local(2026, 7, 9, 14, 25, 59);
      const d = currentLocalDay(at);
      expect(d.day).toBe('2026-07-09');
      expect(d.weekday).toBe(3);
      expect(d.minute).toBe(14 * 60 + 25);
      expect(d.offsetMinutes).toBe(-new Date(at).getTimezoneOffset());
      expect(localMidnightMs(at)).toBe(local(2026, 7, 9));
    });
  });
}

describe('daylight-saving days', () => {
  describe('Europe/Berlin', () => {
    inZone('Europe/Berlin');
    it('a 23-hour day and a 25-hour day start at their own midnight', () => {
      // 2026-03-29: clocks go from 02:00 to 03:00; 2026-10-25: from 03:00 back to 02:00.
      const spring = localMidnightMs(local(2026, 3, 29, 12));
      expect(local(2026, 3, 30) - spring).toBe(23 * 3600_000);
      expect(new Date(spring).getHours()).toBe(0);
      const autumn = localMidnightMs(local(2026, 10, 25, 23, 30));
      expect(local(2026, 10, 26) - autumn).toBe(25 * 3600_000);
      expect(formatClockTime(local(2026, 3, 29, 3, 15))).toBe(`3:15${NBSP}AM`);
      expect(currentLocalDay(local(2026, 3, 29, 12)).offsetMinutes).toBe(120);
      expect(currentLocalDay(local(2026, 3, 28, 12)).offsetMinutes).toBe(60);
    });
    it('a week across the change starts at Monday 00:00 local', () => {
      expect(startOfWeekMs(local(2026, 3, 29, 12))).toBe(local(2026, 3, 23));
      expect(new Date(startOfWeekMs(local(2026, 11, 1, 12))).getHours()).toBe(0);
    });
  });
  describe('America/Santiago (midnight skipped)', () => {
    inZone('America/Santiago');
    it('the day still starts on its own date', () => {
      // Chile moves clocks at 24:00 in September: the day begins at 01:00 there.
      const mid = localMidnightMs(local(2026, 9, 6, 12));
      expect(new Date(mid).getDate()).toBe(6);
      expect(formatShortDate(mid)).toBe('Sun, Sep 6');
    });
  });
});
