// The text catalogue: the UI's own words. Views add their areas here as they are built.

const leads =
  "Team leads. Your organization can make an engineer a team lead. A team lead sees the time, notes, breaks total and work plan of the engineers in the teams they lead, and can edit that time with a reason. Every edit shows in the audit log with their name. Team leads can't open screenshots or see rates, payments, emails or phone numbers.";

export const texts = {
  app: {
    name: 'Quenlor Varez',
    openToday: 'Open Today',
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
    linkTitle: 'Connect this computer',
    linkText: 'Open the invitation link you received, or paste it here.',
    linkLabel: 'Invitation link',
    linkPlaceholder: 'https://…/join/…',
    continue: 'Continue',
    checking: 'Checking…',
    reviewTitle: (organization: string) => `Connect to ${organization}?`,
    sendsTo: 'This computer will send your time and encrypted screenshots to ',
    sendsAs: (member: string) => ` as ${member}.`,
    keyLabel: 'Organization key',
    keyHint: 'Ask the owner to read the key in Settings. Connect only if it matches.',
    noticeHeading: 'While the timer runs, Quenlor Varez records',
    noticeItems: [
      'When you start and stop, and the note you add.',
      'A screenshot of all your screens, encrypted on this computer. Only the owner can open it. The server cannot.',
      'The name of the app in front and for how long, if your organization tracks it. It is encrypted on this computer and only the owner can open it. Window titles and web addresses are never recorded.',
      'The last time you used the keyboard or mouse, to pause when you are away. Keys and pointer positions are never recorded.',
    ],
    nothingWhilePaused: 'Nothing is recorded while the timer is paused.',
    replacing: (organization: string, host: string) =>
      `This replaces your connection to ${organization} on ${host}. Time already on this computer for it is removed.`,
    cancel: 'Cancel',
    connect: 'Connect',
    connecting: 'Connecting…',
  },
  privacyNotice: {
    leads,
  },
  timer: {
    start: 'Start Timer',
    pause: 'Pause Timer',
    runningSince: (at: string) => `Running since ${at}`,
    paused: 'Paused',
    noteLabel: 'Note',
    noNote: 'No note',
    notePlaceholder: 'What are you working on?',
  },
  totals: {
    today: 'Today',
    unavailable: 'Total not available right now',
    thisWeek: 'This week',
    totalFor: 'Total for',
    week: 'Week',
    month: 'Month',
    todaySince: (today: string, date: string) => `Today ${today} · since ${date}`,
    thisComputer: 'This computer only · no server total yet',
    uploading: 'Uploading · the total updates when done',
    offline: (at: string) => `Offline · shows ${at}, plus this computer since then`,
    serverUnavailable: (at: string) => `Server unavailable · shows ${at}, plus this computer since then`,
    allComputers: (at: string) => `All your computers · updated ${at}`,
  },
  rows: {
    screenshots: 'Screenshots',
    lastScreenshot: 'Last screenshot',
    noneYet: 'None yet',
    lastAt: (at: string) => `${at}, encrypted`,
    appUsage: 'App usage',
    sync: 'Sync',
    upToDate: 'Up to date',
    uploading: (n: number) => `Uploading · ${n} left`,
    paused: 'Paused',
    offline: 'Offline',
    serverUnavailable: 'Server unavailable',
    waiting: (reason: string, n: number) => `${reason} · ${n} waiting to upload`,
    updateReady: 'Update ready',
    openAtLogin: 'Open at Login',
    version: (version: string) => `Version ${version}`,
    quit: 'Quit Quenlor Varez',
  },
  captureState: {
    active: (cadence: string) => `On, ${cadence}`,
    off: 'Off for this organization',
    no_permission: 'Needs permission',
    wayland_unsupported: 'Not available on Wayland',
    key_changed: 'Stopped, key changed',
  },
  appUsage: {
    on: 'On',
    off: 'Off',
    unavailable: 'Not available on this system',
  },
  update: {
    waits: {
      waits_for_pause: 'After you pause',
      waits_for_note: 'After you clear the note',
      waits_for_close: 'After you close this window',
    },
    reinstallTitle: 'Update available',
    reinstallText:
      'Quenlor Varez cannot replace itself where it is installed. Download the latest version from your invitation page and install it.',
  },
  rename: {
    nameTitle: 'Kestravon is now Quenlor Varez',
    nameText: (organization: string) =>
      `Same app, new name and icon. Your time, your connection to ${organization} and your permissions did not change. There is nothing to do.`,
    yourOrganization: 'your organization',
    gotIt: 'Got It',
    needs_password: {
      title: 'One step to finish the new name',
      text: 'macOS needs your password to rename Kestravon to Quenlor Varez in Applications. Your time and connection are not affected.',
    },
    rename: 'Rename',
    notNow: 'Not Now',
    old_copy: {
      title: 'The old Kestravon is still installed',
      text: 'It is the same app with its old name. Move it to the Trash so only Quenlor Varez opens at login. Your time is not in it.',
    },
    moveToTrash: 'Move to Trash',
    old_copy_stuck: {
      title: 'Kestravon could not be moved',
      text: 'macOS did not allow it. Drag Kestravon from Applications to the Trash. Your time is not in it.',
    },
    showInFinder: 'Show in Finder',
  },
  rejected: {
    summary: (n: number) => (n === 1 ? `${n} entry was rejected` : `${n} entries were rejected`),
    details: 'Details',
    shortSpan: (start: string) => `${start} · 0 min`,
    span: (start: string, end: string) => `${start} to ${end}`,
    reasons: {
      overlap: 'It overlaps time already recorded for you, maybe from another computer.',
      closed_entry: 'It tried to change an entry that was already closed.',
      before_enrollment: 'It starts before this computer was connected.',
      in_future: "It starts in the future. Check this computer's clock.",
      edited_in_panel: 'The owner edited this entry in the panel.',
      deleted_in_panel: 'The owner deleted this entry in the panel.',
      other_device: 'Another computer already sent this entry.',
      invalid_times: 'Its start and end times are not valid.',
      other: 'The server did not accept it.',
    },
    footer: 'Rejected time does not count. The organization owner can see these entries.',
  },
  popoverPlan: {
    label: 'Today',
    pausedThen: (name: string) => `Timer paused · then ${name}`,
    work: 'work',
    until: (name: string, at: string) => `${name} · until ${at}`,
    minimums: (today: string, dayMinimum: string, week: string, weekMinimum: string) =>
      `Today ${today} of ${dayMinimum} · Week ${week} of ${weekMinimum}`,
    backToWork: 'Back to Work',
    meal: 'Meal Break',
    personal: 'Personal Time',
    next: 'Next',
    nextAt: (name: string, at: string) => `${name} at ${at}`,
  },
  autoStop: {
    stoppedAt: (at: string) => `Timer stopped at ${at}`,
    pausedAt: (at: string) => `Timer paused at ${at}`,
    idle: (minutes: number, at: string) =>
      `No activity for ${minutes} ${minutes === 1 ? 'minute' : 'minutes'}. Time after ${at} is not counted.`,
    sleep: 'Your computer went to sleep. Time while it slept is not counted.',
    closed: (at: string) => `Quenlor Varez closed while the timer was running. Time after ${at} is not counted.`,
    backHint: "Start the timer when you're back.",
    dismiss: 'Dismiss',
  },
  notices: {
    no_permission: {
      title: 'Screen recording is off',
      text: 'Quenlor Varez needs Screen Recording permission to take screenshots. Your time is still tracked.',
    },
    openPrivacySettings: 'Open Privacy Settings',
    wayland_unsupported: {
      title: 'Screenshots are not available',
      text: 'This Linux session uses Wayland, which does not allow background screenshots. Your time is still tracked. To enable screenshots, sign in with an Xorg session.',
    },
    key_changed: {
      title: 'The organization key changed',
      text: 'Quenlor Varez stopped taking screenshots because the server sent a different key than the one you approved. Tell the organization owner.',
    },
    revokedTitle: 'This device was removed',
    revokedText: 'The organization owner revoked this device. Ask for a new invitation link to enroll again.',
  },
  stateProblem: {
    database_unreadable: {
      title: 'Quenlor Varez cannot read its data',
      body: 'The file that holds your time and encrypted screenshots on this computer is damaged. The timer is off and nothing was deleted.',
    },
    database_unavailable: {
      title: 'Quenlor Varez cannot open its data',
      body: 'Check that the disk has free space and that you can write to your user folder. The timer is off and nothing was deleted.',
    },
    enrollment_invalid: {
      title: 'The saved connection is damaged',
      body: 'Quenlor Varez cannot tell which organization this computer belongs to. The timer is off and nothing was deleted.',
    },
    server_not_allowed: {
      title: 'The saved server is not secure',
      body: 'This computer was connected to a server without https, which this version does not accept. The timer is off and nothing was deleted.',
    },
    queue_without_organization: {
      title: 'Saved work has no organization',
      body: 'This computer has time or screenshots, but the connection they belong to is gone. Quenlor Varez will not send them anywhere. The timer is off and nothing was deleted.',
    },
    credential_missing: {
      title: 'The sign-in for this computer is missing',
      body: 'The system keychain no longer has it, so Quenlor Varez cannot upload. The timer is off and nothing was deleted.',
    },
    keychain_unavailable: {
      title: 'Uploads are paused',
      body: 'Quenlor Varez cannot read its sign-in from the system keychain. Unlock the keychain or allow access, then try again. Your time is still tracked.',
    },
    client_unavailable: {
      title: 'Uploads are paused',
      body: 'Quenlor Varez could not prepare a secure connection. Your time is still tracked.',
    },
  },
  recovery: {
    tryAgain: 'Try Again',
    trying: 'Trying…',
    reconnectEllipsis: 'Reconnect…',
    setAsideTitle: 'Reconnect this computer?',
    setAsideText:
      'You need a new invitation link. Quenlor Varez moves the old data aside on this computer and starts with no connection.',
    setAsideCopy:
      'Time and screenshots that were not uploaded stay in that copy and will not be uploaded. If an older copy exists, this one replaces it.',
    cancel: 'Cancel',
    reconnect: 'Reconnect',
    reconnecting: 'Reconnecting…',
  },
  owner: {
    entry: 'Sign in to manage your team',
    signInTitle: 'Sign in to manage your team',
    server: 'Server',
    serverPlaceholder: 'https://',
    email: 'Email',
    password: 'Password',
    engineerTitle: 'Are you an engineer?',
    engineerText: "Engineers don't sign in. Open the invite link your owner sent you to connect this computer.",
    back: 'Back',
    signIn: 'Sign In',
    signingIn: 'Signing in…',
    openTeam: 'Open Team',
    signedInAs: (name: string, role: string) => `${name} · ${role}`,
    roles: { owner: 'Owner', admin: 'Admin', engineer: 'Engineer' },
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
