// The link form and the review of an invitation before this computer connects.
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import type { EnrollmentPreview } from '../../client/schemas';
import { texts } from '../../shared/texts';
import { fingerprintLines, type EnrollmentReview } from './model';
import { ErrorLine } from './pieces';

export function LinkForm({ review, onSubmit }: { review: EnrollmentReview; onSubmit: (link: string) => void }) {
  const id = useId();
  const [text, setText] = useState('');
  const checking = review.kind === 'checking';
  const link = text.trim();
  const error = review.kind === 'idle' ? review.error : null;
  return (
    // The core judges the link, so the browser's own URL check must not hold it back.
    <form
      class="sheet link-form"
      aria-labelledby={`${id}-title`}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        if (!checking && link !== '') onSubmit(link);
      }}
    >
      <div class="sheet-indent">
        <h2 class="sheet-title" id={`${id}-title`}>
          {texts.enrollment.linkTitle}
        </h2>
        <p class="callout">{texts.enrollment.linkText}</p>
      </div>
      <div class="field">
        <label for={id}>{texts.enrollment.linkLabel}</label>
        <input
          id={id}
          class="text-input"
          type="url"
          inputMode="url"
          autocomplete="off"
          autocapitalize="off"
          autocorrect="off"
          spellcheck={false}
          placeholder={texts.enrollment.linkPlaceholder}
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
        />
      </div>
      <ErrorLine error={error} />
      <button type="submit" class="button button-primary" disabled={checking || link === ''}>
        {checking ? texts.enrollment.checking : texts.enrollment.continue}
      </button>
    </form>
  );
}

export function ReviewSheet({
  preview,
  connecting,
  replacing,
  onCancel,
  onConnect,
}: {
  preview: EnrollmentPreview;
  connecting: boolean;
  replacing: { organizationName: string; serverHost: string } | null;
  onCancel: () => void;
  onConnect: () => void;
}) {
  const id = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    cancel.current?.focus({ preventScroll: true });
  }, []);
  const [first, second] = fingerprintLines(preview.fingerprint);
  return (
    <section
      class="sheet review"
      role="dialog"
      aria-modal="true"
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-text`}
    >
      <h2 class="sheet-title" id={`${id}-title`}>
        {texts.enrollment.reviewTitle(preview.organizationName)}
      </h2>
      <p id={`${id}-text`}>
        {texts.enrollment.sendsTo}
        <strong>{preview.serverHost}</strong>
        {texts.enrollment.sendsAs(preview.memberName)}
      </p>
      <div class="key-box">
        <span class="field-label">{texts.enrollment.keyLabel}</span>
        <p class="fingerprint">
          <span class="fingerprint-line">{first}</span>
          <span class="fingerprint-line">{second}</span>
        </p>
        <p class="callout">{texts.enrollment.keyHint}</p>
      </div>
      <div class="sheet-indent">
        <h3 class="notice-title">{texts.enrollment.noticeHeading}</h3>
        <ul class="notice-list">
          {texts.enrollment.noticeItems.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
        <p class="notice-footer">{texts.enrollment.nothingWhilePaused}</p>
        <p class="callout">{texts.enrollment.noticeLeads}</p>
      </div>
      {replacing !== null && (
        <p class="notice replacing" role="note">
          {texts.enrollment.replacing(replacing.organizationName, replacing.serverHost)}
        </p>
      )}
      <footer class="footer">
        <button type="button" class="button" ref={cancel} disabled={connecting} onClick={onCancel}>
          {texts.enrollment.cancel}
        </button>
        <button type="button" class="button button-primary" disabled={connecting} onClick={onConnect}>
          {connecting ? texts.enrollment.connecting : texts.enrollment.connect}
        </button>
      </footer>
    </section>
  );
}
