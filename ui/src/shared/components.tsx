import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';

const WAVE_HEIGHT = 17;

export function BrandMark() {
  return (
    <span class="brand">
      <svg
        class="brand-wave"
        viewBox="32 88 192 88"
        height={WAVE_HEIGHT}
        width={(WAVE_HEIGHT * 192) / 88}
        fill="none"
        aria-hidden="true"
        focusable="false"
      >
        <path
          d="M40,150 C64,150 70,96 98,96 C126,96 132,168 160,168 C186,168 192,118 216,118"
          stroke="var(--accent)"
          stroke-width="16"
          stroke-linecap="round"
        />
      </svg>
      <span class="brand-name">quenlor</span>
      <span class="brand-tag">Varez</span>
    </span>
  );
}

export function ModalDialog({
  title,
  onClose,
  children,
  footer,
}: {
  title: string;
  onClose: () => void;
  children?: ComponentChildren;
  footer?: ComponentChildren;
}) {
  const dialog = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const el = dialog.current;
    if (!el) return;
    const closed = () => closeRef.current();
    el.addEventListener('close', closed);
    if (!el.open) el.showModal();
    return () => el.removeEventListener('close', closed);
  }, []);

  return (
    <dialog class="plan-dialog" ref={dialog} aria-labelledby={titleId}>
      <h2 class="plan-dialog-title" id={titleId}>
        {title}
      </h2>
      <div class="plan-dialog-body">{children}</div>
      <div class="plan-dialog-footer">{footer}</div>
    </dialog>
  );
}

export function Switch({
  checked,
  labelledBy,
  onChange,
}: {
  checked: boolean;
  labelledBy: string;
  onChange: (next: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      class="switch"
      aria-checked={checked ? 'true' : 'false'}
      aria-labelledby={labelledBy}
      onClick={() => onChange(!checked)}
    >
      <span class="switch-knob" />
    </button>
  );
}
