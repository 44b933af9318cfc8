// The text catalogue: the UI's own words. Views add their areas here as they are built.

const leads =
  "Team leads. Your organization can make an engineer a team lead. A team lead sees the time, notes, breaks total and work plan of the engineers in the teams they lead, and can edit that time with a reason. Every edit shows in the audit log with their name. Team leads can't open screenshots or see rates, payments, emails or phone numbers.";

export const texts = {
  app: {
    name: 'Quenlor Varez',
  },
  errors: {
    generic: 'Something went wrong. Try again.',
    couldNotComplete: 'Quenlor Varez could not complete that action.',
    unexpectedResponse: 'Quenlor Varez sent an unexpected response. Restart the app.',
    noRoot: 'The agent window has no root element.',
  },
  viewFailed: {
    message: 'Quenlor Varez could not show this window. Try again, and if it keeps happening, restart the app.',
    retry: 'Try Again',
  },
  preview: {
    title: (time: string) => `Screenshot at ${time}`,
    covers: (screens: string, from: string, to: string) => `${screens} · covers ${from} to ${to}`,
    screen: 'screen',
    screens: 'screens',
    screenAlt: (n: number) => `Screen ${n} preview`,
    sendsIn: 'Sends in',
    encrypted: 'Encrypted for your owner',
    callout: (minutes: string) =>
      `Discard removes this screenshot and the ${minutes} it covers from your work time. Your owner sees that one was discarded, not what it showed.`,
    minute: 'minute',
    minutes: 'minutes',
    discard: (n: number) => `Discard and Remove ${n}m`,
    keep: 'Keep',
  },
  sent: {
    title: 'Screenshots sent',
    todayLine: (n: number, cadence: string) => `${n} today · ${cadence}`,
    used: (used: number, allowance: number) => `${used} of ${allowance} deletions used today`,
    callout:
      'Screenshots are encrypted so only your owner can open them, so they are not shown here. You can delete one from today or yesterday, and its minutes stop counting as work.',
    noticeNeeded: "Until you accept, your blocks stay on this computer and you can't delete sent screenshots.",
    empty: 'No screenshots sent today or yesterday',
    today: 'Today',
    yesterday: 'Yesterday',
    columns: ['Taken', 'Covers', 'Status', 'Action'] as const,
    span: (from: string, to: string) => `${from} to ${to}`,
    deleted: (m: number) => `Deleted · ${m}m removed`,
    discarded: (m: number) => `Discarded · ${m}m removed`,
    sentState: 'Sent',
    deleteWithTime: 'Delete With Its Time',
    nothingToDo: 'Nothing to do',
    confirmTitle: (time: string) => `Delete the ${time} screenshot?`,
    confirmBody: (from: string, to: string) =>
      `The screenshot is deleted for good, and ${from} to ${to} stops counting as work.`,
    confirmToday: (before: string, after: string) => `Your work time today goes from ${before} to ${after}.`,
    confirmCallout: (left: string) =>
      `Your owner sees that you deleted a screenshot and how many minutes it removed, not what it showed. You have ${left} left today.`,
    deletion: 'deletion',
    deletions: 'deletions',
    cancel: 'Cancel',
    limitTitle: "You can't delete more today",
    limitBody: (count: string) =>
      `You already deleted ${count} today, the most allowed. Screenshots from before yesterday, or from days already paid, can't be deleted either.`,
    screenshot: 'screenshot',
    screenshots: 'screenshots',
    limitCallout: 'If a screenshot should not count, ask your owner to edit that time.',
    ok: 'OK',
  },
  routines: {
    heading: 'Your routines',
    newRoutine: 'New Routine',
    newName: 'New routine',
    callout: 'Routines stay on this computer. Your owner and admins only see the work blocks of the day you are in.',
    emptyTitle: 'No routines yet',
    emptyBody: 'A routine fills the days you choose with the same blocks.',
    summary: (days: string, work: string) => `${days} · ${work} of work`,
    noDays: (work: string) => `No days set · ${work} of work`,
    name: 'Name',
    days: 'Days',
    totals: (work: string, breaks: string) => `${work} of work · ${breaks} of breaks`,
    totalsWithMinimum: (work: string, breaks: string, minimum: string) =>
      `${work} of work · ${breaks} of breaks · minimum ${minimum} a day`,
    addBlock: 'Add Block',
    useToday: 'Use Today',
    useTodayHint: 'Save the routine to use it today.',
    deleteRoutine: 'Delete Routine',
    saveRoutine: 'Save Routine',
  },
  exchange: {
    line: 'Routine files move routines between Quenlor apps and computers.',
    import: 'Import',
    export: 'Export',
    imported: (n: number) => (n === 1 ? 'Imported 1 routine.' : `Imported ${n} routines.`),
    exported: (n: number, file: string) =>
      n === 1 ? `Exported 1 routine to ${file}.` : `Exported ${n} routines to ${file}.`,
    previewTitle: (n: number) => (n === 1 ? 'Import 1 Routine' : `Import ${n} Routines`),
    previewFrom: (file: string) =>
      `From ${file}. Nothing changes until you choose Import. Routines with the same id replace the ones you have.`,
    noRoutines: 'This file has no routines.',
    keptSettings: 'Settings that only other apps use stay with the routine and go back out when you export.',
    tagNew: 'New',
    tagReplaces: (name: string) => `Replaces ${name}`,
    blocks: (n: number) => (n === 1 ? '1 block' : `${n} blocks`),
    notes: {
      softAsFixed: (block: string) => `${block} has a preferred start. It comes in as Fixed.`,
      restAsPersonal: (block: string) => `${block} is rest. It comes in as Personal.`,
      pomodoroNotUsed: (block: string) => `${block} has a pomodoro Quenlor Varez can't run. It stays in the file for export.`,
    },
    cancel: 'Cancel',
    confirm: (n: number) => (n === 1 ? 'Import Routine' : `Import ${n} Routines`),
    rejectedTitle: "Can't import this file",
    close: 'Close',
    rejected: {
      tooLarge: 'The file is larger than 1 MB. A routine file is much smaller.',
      unreadable: "The file couldn't be read. Check that it still exists and try again.",
      notJson: "This isn't a routine file. Choose a .json file exported from a Quenlor app.",
      notRoutineFile: "This JSON file isn't a Quenlor routine file.",
      unsupportedVersion: (version: string) =>
        `This file uses version ${version} of the routine format. Quenlor Varez reads version 1.`,
      invalid: 'Fix these problems in the file and import it again:',
    },
    more: (n: number) => (n === 1 ? 'And 1 more problem.' : `And ${n} more problems.`),
    issues: {
      missing: (field: string) => `${field} is missing`,
      wrongType: (field: string) => `${field} has the wrong kind of value`,
      badTime: (field: string) => `${field} must be a time like 08:30`,
      outOfRange: (field: string, min: number, max: number) => `${field} must be a whole number from ${min} to ${max}`,
      tooManyRoutines: (max: number) => `the file has more than ${max} routines`,
      tooManyBlocks: (max: number) => `the routine has more than ${max} blocks`,
      emptyId: 'the id is empty',
      duplicateId: 'another routine in the file has the same id',
      emptyName: 'the name is empty',
      nameTooLong: 'the name is longer than 80 characters',
      unknownDay: (day: string) => `${day} is not a day. Use mon to sun`,
      repeatedDay: (day: string) => `${day} is listed twice`,
      dayInTwoRoutines: (day: string) => `another routine in the file is also on ${day}`,
      unknownCategory: (category: string) => `${category} is not a category. Use work, meal, rest or personal`,
      unknownPlacement: (placement: string) => `${placement} is not a placement. Use fixed, flexible or soft`,
      missingStart: 'a fixed block needs a start',
      missingLength: 'the block needs minutes, an end or a pomodoro count',
      endBeforeStart: 'the end is before the start',
      crossesMidnight: 'the block goes past midnight',
      overlaps: 'the block starts before the one above it ends',
    },
  },
  cadence: {
    every_5_min: 'every 5 min',
    every_10_min: 'every 10 min',
    random_15_min: 'once every 15 min',
    time_only: 'off',
  } as Record<string, string>,
  enrollment: {
    noticeLeads: leads,
  },
  privacyNotice: {
    leads,
  },
  plan: {
    openBreak: {
      meal: (at: string) => `Meal break · back at ${at}`,
      personal: (at: string) => `Personal time · back at ${at}`,
      pomodoro: (at: string) => `Pomodoro break · back at ${at}`,
    },
    breakLeft: 'Break left',
  },
} as const;

/** The words for a capture template; unknown or missing templates read as nothing. */
export function cadenceText(template: string | null | undefined): string {
  if (template == null || !Object.prototype.hasOwnProperty.call(texts.cadence, template)) return '';
  return texts.cadence[template] ?? '';
}
