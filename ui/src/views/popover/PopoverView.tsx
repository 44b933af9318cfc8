// The tray popover: its status source, pomodoro trigger and frame, the invitation links
// that reach it, and the one screen it shows.
import { useEffect, useRef, useState } from 'preact/hooks';
import { agentCommands } from '../../client/commands';
import { onEnrollmentLink, subscribeWhileMounted } from '../../client/events';
import { shownTodaySeconds, pageShownTotal } from '../../status/live';
import { usePomodoroTrigger } from '../../status/pomodoro';
import { usePopoverStatus, type PopoverStatus } from '../../status/popoverStatus';
import { WindowFrame } from '../../status/WindowFrame';
import { LinkForm, ReviewSheet } from './Enrollment';
import { MainPanel } from './MainPanel';
import { chooseScreen, ReviewMachine, type EnrollmentReview } from './model';
import { OwnerEntry } from './OwnerEntry';
import { ErrorLine } from './pieces';
import { ProblemScreen } from './ProblemScreen';

function runStart(state: PopoverStatus): number | null {
  return state.kind === 'ready' && state.status.running ? state.status.startedAtMs : null;
}

const ignore = () => {};

export function PopoverView() {
  const { state, now, refresh } = usePopoverStatus();
  usePomodoroTrigger(runStart(state));
  const [review, setReview] = useState<EnrollmentReview>({ kind: 'idle', error: null });
  const machine = useRef<ReviewMachine | null>(null);
  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;
  if (machine.current === null) {
    machine.current = new ReviewMachine({
      preview: (link) => agentCommands.previewEnrollment(link),
      confirm: (link, hex) => agentCommands.confirmEnrollment(link, hex),
      enrolled: () => refreshRef.current(),
      changed: setReview,
    });
  }
  const reviews = machine.current;

  useEffect(() => {
    const registration = onEnrollmentLink((link) => {
      // Empties the core's slot so a reload of the page does not review this link again.
      agentCommands.takePendingLink().catch(ignore);
      if (typeof link === 'string') reviews.start(link);
    });
    // A link that arrived before the page was ready waits in the core's slot. It is taken
    // once the event is heard, so one arriving in between is not missed either.
    const takeWaiting = () =>
      agentCommands.takePendingLink().then((link) => {
        if (link !== null) reviews.start(link);
      }, ignore);
    registration.then(takeWaiting, takeWaiting);
    return subscribeWhileMounted(registration);
  }, [reviews]);

  const screen = chooseScreen(state, review);
  const startLink = (link: string) => reviews.start(link);
  let content;
  switch (screen.kind) {
    case 'problem':
      content = <ProblemScreen key={screen.problem} problem={screen.problem} onChanged={refresh} />;
      break;
    case 'review': {
      if (review.kind !== 'review' && review.kind !== 'connecting') break;
      const enrolled = state.kind === 'ready' && state.status.enrolled ? state.status : null;
      content = (
        <ReviewSheet
          key={review.link}
          preview={review.preview}
          connecting={review.kind === 'connecting'}
          replacing={
            enrolled && {
              organizationName: enrolled.organizationName ?? '',
              serverHost: enrolled.serverHost ?? '',
            }
          }
          onCancel={() => reviews.cancel()}
          onConnect={() => reviews.connect()}
        />
      );
      break;
    }
    case 'loading':
      content = null;
      break;
    case 'error':
      content = <ErrorLine error={screen.message} />;
      break;
    case 'revoked': {
      const { status, totals } = screen.state;
      // The core's numbers as they are: no growth with the clock, no holding up.
      content = (
        <>
          <MainPanel
            status={status}
            todaySeconds={status.todaySeconds}
            totals={totals}
            totalSeconds={totals.kind === 'ready' ? totals.view.seconds : 0}
            now={now}
            onChanged={refresh}
          />
          <LinkForm review={review} onSubmit={startLink} />
        </>
      );
      break;
    }
    case 'notEnrolled':
      content = (
        <OwnerEntry>
          <LinkForm review={review} onSubmit={startLink} />
        </OwnerEntry>
      );
      break;
    case 'main':
      content = (
        <MainPanel
          status={screen.state.status}
          todaySeconds={shownTodaySeconds(screen.state, now) ?? 0}
          totals={screen.state.totals}
          totalSeconds={pageShownTotal.show(screen.state, now) ?? 0}
          now={now}
          onChanged={refresh}
        />
      );
      break;
  }
  return <WindowFrame busy={state.kind === 'loading'}>{content}</WindowFrame>;
}
