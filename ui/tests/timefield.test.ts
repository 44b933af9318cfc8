import { describe, expect, it } from 'vitest';
import {
  commitTyped,
  filterOptions,
  firstAtOrAfter,
  moveIndex,
  optionText,
  parseTypedTime,
  placeList,
  timeLabel,
  timeOptions,
} from '../src/views/today/time';

describe('typed times', () => {
  it.each([
    ['9', 540],
    ['9am', 540],
    ['9:00', 540],
    ['0900', 540],
    ['9.00 a.m.', 540],
    [' 9 AM ', 540],
    ['9m', 540],
    ['905', 545],
    ['9:05pm', 1265],
    ['21:05', 1265],
    ['2105', 1265],
    ['12am', 0],
    ['12:30 am', 30],
    ['12pm', 720],
    ['12', 720],
    ['0', 0],
    ['00:00', 0],
    ['23:59', 1439],
    ['11:59 PM', 1439],
    ['1 p', 780],
    ['10:07', 607],
  ])('%j reads as minute %i', (text, minute) => {
    expect(parseTypedTime(text)).toBe(minute);
  });

  it.each(['9:75', '13pm', '0am', '24', '2400', '', 'abc', '9:5', '12345', '9::00', 'am', '9 x', '-9', '1:00:00'])(
    '%j reads as no time',
    (text) => {
      expect(parseTypedTime(text)).toBeNull();
    },
  );
});

describe('labels and the list', () => {
  it.each([
    [0, '12:00 AM'],
    [545, '9:05 AM'],
    [720, '12:00 PM'],
    [779, '12:59 PM'],
    [1439, '11:59 PM'],
    [1440, '12:00 AM'],
  ])('minute %i is labelled %j', (minute, label) => {
    expect(timeLabel(minute)).toBe(label);
  });

  it('a start field offers 12:00 AM to 11:55 PM every 5 minutes', () => {
    const options = timeOptions();
    expect(options).toHaveLength(288);
    expect(options[0]).toEqual({ minute: 0, label: '12:00 AM', duration: null });
    expect(options.at(-1)?.label).toBe('11:55 PM');
    expect(optionText(options[1]!)).toBe('12:05 AM');
  });

  it('an end field offers the steps strictly after its start, with durations', () => {
    const odd = timeOptions(543);
    expect(optionText(odd[0]!)).toBe('9:05 AM · 2m');
    const even = timeOptions(600);
    expect(even.map(optionText).slice(0, 1)).toEqual(['10:05 AM · 5m']);
    expect(optionText(even[11]!)).toBe('11:00 AM · 1h');
    expect(optionText(even[12]!)).toBe('11:05 AM · 1h 05m');
    expect(even.at(-1)?.minute).toBe(1435);
    expect(timeOptions(1437)).toEqual([]);
  });

  it('the filter matches 12-hour, 24-hour and padded keys from their start', () => {
    const all = timeOptions();
    const labels = (text: string) => filterOptions(all, text).map((o) => o.label);
    expect(labels('')).toHaveLength(288);
    expect(labels('24')[0]).toBe('2:40 AM');
    expect(labels('9:3')).toEqual(['9:30 AM', '9:35 AM', '9:30 PM', '9:35 PM']);
    expect(labels('0905')).toEqual(['9:05 AM']);
    expect(labels('2105')).toEqual(['9:05 PM']);
    expect(labels('905p')).toEqual(['9:05 PM']);
    expect(labels('9:75')).toEqual([]);
    expect(labels('13pm')).toEqual([]);
  });

  it('first option at or after a minute, the last when none, -1 for none at all', () => {
    const all = timeOptions();
    expect(firstAtOrAfter(all, 543)).toBe(109);
    expect(firstAtOrAfter(all, 540)).toBe(108);
    expect(firstAtOrAfter(all, 1440)).toBe(287);
    expect(firstAtOrAfter([], 10)).toBe(-1);
  });
});

describe('commit', () => {
  const end = (after: number, text: string) =>
    commitTyped(text, true, -1, filterOptions(timeOptions(after), text), after);

  it('accepts the active option before anything typed', () => {
    const shown = timeOptions();
    expect(commitTyped('zzz', true, 3, shown, null)).toEqual({ kind: 'accept', minute: 15 });
  });

  it('closes when nothing was typed', () => {
    expect(commitTyped('9:00 AM', false, -1, timeOptions(), null)).toEqual({ kind: 'close' });
  });

  it.each([
    [600, '9', 1260],
    [600, '10:07', 607],
    [null, '24', 160],
    [null, '11:59pm', 1439],
  ])('after %j, typing %j gives minute %i', (after, text, minute) => {
    const shown = filterOptions(timeOptions(after), text);
    expect(commitTyped(text, true, -1, shown, after)).toEqual({ kind: 'accept', minute });
  });

  it('refuses what reads as nothing and what comes too early', () => {
    expect(end(1320, '9')).toEqual({ kind: 'problem', problem: 'tooEarly' });
    expect(end(600, '9:75')).toEqual({ kind: 'problem', problem: 'unreadable' });
    expect(end(600, '13pm')).toEqual({ kind: 'problem', problem: 'unreadable' });
    expect(end(600, '0am')).toEqual({ kind: 'problem', problem: 'unreadable' });
  });
});

describe('keyboard moves and placement', () => {
  it.each([
    ['ArrowDown', -1, 0],
    ['ArrowDown', 4, 5],
    ['ArrowDown', 9, 9],
    ['ArrowUp', -1, 9],
    ['ArrowUp', 0, 0],
    ['PageDown', 0, 9],
    ['PageUp', 9, 0],
    ['Home', 5, 0],
    ['End', 2, 9],
  ] as const)('%s from %i in ten options gives %i', (key, from, to) => {
    expect(moveIndex(key, from, 10)).toBe(to);
  });

  it('PageDown moves twelve options, an hour', () => {
    expect(moveIndex('PageDown', 3, 288)).toBe(15);
    expect(moveIndex('PageUp', 15, 288)).toBe(3);
  });

  it('goes below when it fits or has the room, else above, never taller than its room', () => {
    const at = (fieldTop: number, frameBottom = 800) =>
      placeList({ fullHeight: 2000, rowHeight: 44, fieldTop, fieldBottom: fieldTop + 40, frameTop: 100, frameBottom });
    expect(at(200)).toEqual({ side: 'below', room: 220 });
    expect(at(700)).toEqual({ side: 'above', room: 220 });
    expect(at(500, 700)).toEqual({ side: 'above', room: 220 });
    expect(at(400, 600)).toEqual({ side: 'above', room: 220 });
    expect(at(250, 500)).toEqual({ side: 'below', room: 202 });
    expect(placeList({ fullHeight: 88, rowHeight: 44, fieldTop: 600, fieldBottom: 640, frameTop: 0, frameBottom: 740 }).side).toBe(
      'below',
    );
  });
});
