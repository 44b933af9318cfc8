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
