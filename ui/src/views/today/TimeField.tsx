// A combobox for a minute of the day: typed as people type times, or picked from a list of
// 5-minute steps that narrows as they type.
import type { InputHTMLAttributes, TargetedKeyboardEvent } from 'preact';
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { texts } from '../../shared/texts';
import {
  commitTyped,
  filterOptions,
  firstAtOrAfter,
  isMoveKey,
  moveIndex,
  optionText,
  placeList,
  timeLabel,
  timeOptions,
  type Placement,
  type Problem,
  type TimeOption,
} from './time';

export interface TimePickerArgs {
  id: string;
  value: number;
  after: number | null;
  onChange: (minute: number) => void;
}

export function useTimePicker({ id, value, after, onChange }: TimePickerArgs) {
  const [text, setText] = useState(() => timeLabel(value));
  const [typed, setTyped] = useState(false);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  // Whether the member moved through the list since it opened.
  const [moved, setMoved] = useState(false);
  const [problem, setProblem] = useState<Problem | null>(null);
  const [placement, setPlacement] = useState<Placement | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const pointerFocus = useRef(false);
  const list = useRef<HTMLUListElement>(null);

  const options = useMemo(() => timeOptions(after), [after]);
  const shown = useMemo(() => (typed ? filterOptions(options, text) : options), [options, typed, text]);

  useEffect(() => {
    setText(timeLabel(value));
  }, [value]);

  const close = () => {
    setOpen(false);
    setTyped(false);
    setActive(-1);
    setMoved(false);
    setPlacement(null);
  };

  const accept = (minute: number) => {
    setProblem(null);
    setText(timeLabel(minute));
    close();
    if (minute !== value) onChange(minute);
  };

  // Leaving takes the highlighted option only when the member moved to it: the option the
  // list opened on is the next 5-minute step, and a value off the grid (10:07, 11:59 PM)
  // would change just by clicking into the field and away.
  const commit = (leaving: boolean) => {
    const result = commitTyped(text, typed, leaving && !moved ? -1 : active, shown, after);
    if (result.kind === 'accept') accept(result.minute);
    else if (result.kind === 'close') close();
    else {
      setProblem(result.problem);
      setText(timeLabel(value));
      close();
    }
  };

  // Placed each time it opens or the number of shown options changes.
  useLayoutEffect(() => {
    const el = list.current;
    const field = input.current;
    if (!open || shown.length === 0 || !el || !field) return;
    const row = el.querySelector('li');
    const fieldRect = field.getBoundingClientRect();
    const dialog = field.closest('dialog');
    const frame = dialog ? dialog.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    setPlacement(
      placeList({
        fullHeight: el.scrollHeight,
        rowHeight: row ? row.getBoundingClientRect().height : 44,
        fieldTop: fieldRect.top,
        fieldBottom: fieldRect.bottom,
        frameTop: frame.top,
        frameBottom: frame.bottom,
      }),
    );
  }, [open, shown.length]);

  // The active option scrolled into view, as little as needed.
  useLayoutEffect(() => {
    const el = list.current;
    if (!open || !placement || !el || active < 0) return;
    const item = el.children[active] as HTMLElement | undefined;
    if (!item) return;
    const top = item.offsetTop;
    const bottom = top + item.offsetHeight;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
  }, [active, open, placement]);

  const openAtValue = () => {
    setOpen(true);
    setMoved(false);
    setActive(firstAtOrAfter(shown, value));
  };

  const onKeyDown = (e: TargetedKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      commit(false);
      return;
    }
    if (e.key === 'Escape') {
      if (!open) return;
      // Kept from the surrounding dialog, which would close.
      e.preventDefault();
      e.stopPropagation();
      setText(timeLabel(value));
      close();
      return;
    }
    if (e.key === 'Tab') {
      if (open || typed) commit(true);
      return;
    }
    if (!isMoveKey(e.key) || shown.length === 0) return;
    if (!open) {
      if (e.key === 'Home' || e.key === 'End') return;
      e.preventDefault();
      openAtValue();
      return;
    }
    e.preventDefault();
    setMoved(true);
    setActive(moveIndex(e.key, active, shown.length));
  };

  const listId = `${id}-list`;
  const problemId = `${id}-problem`;
  const activeOption = active >= 0 ? shown[active] : undefined;
  const problemText =
    problem === 'unreadable'
      ? texts.time.unreadable(timeLabel(value))
      : problem === 'tooEarly'
        ? texts.time.tooEarly(timeLabel(after ?? 0), timeLabel(value))
        : null;

  const inputProps: InputHTMLAttributes<HTMLInputElement> = {
    id,
    ref: input,
    type: 'text',
    class: 'text-input',
    role: 'combobox',
    value: text,
    autocomplete: 'off',
    spellcheck: false,
    'aria-expanded': open && shown.length > 0 ? 'true' : 'false',
    'aria-controls': listId,
    'aria-autocomplete': 'list',
    'aria-activedescendant': open && activeOption ? `${id}-${activeOption.minute}` : undefined,
    'aria-invalid': problem !== null ? 'true' : undefined,
    'aria-describedby': problem !== null ? problemId : undefined,
    // A press that focuses the field selects its text; some engines collapse that selection
    // to a caret on the release, so the first release after such a focus selects again.
    onMouseDown: (e) => {
      pointerFocus.current = document.activeElement !== e.currentTarget;
    },
    onMouseUp: (e) => {
      if (!pointerFocus.current) return;
      pointerFocus.current = false;
      e.preventDefault();
      e.currentTarget.select();
    },
    onFocus: (e) => e.currentTarget.select(),
    onClick: () => {
      if (open) return;
      if (typed) setOpen(true);
      else openAtValue();
    },
    onInput: (e) => {
      setText(e.currentTarget.value);
      setTyped(true);
      setProblem(null);
      setOpen(true);
      setActive(-1);
      setMoved(false);
    },
    onKeyDown,
    onBlur: () => {
      if (open || typed) commit(true);
    },
  };

  return {
    inputProps,
    list,
    listId,
    shown,
    open,
    active,
    placement,
    problemId,
    problemText,
    accept,
  };
}

export function TimeField({
  label,
  value,
  after = null,
  onChange,
}: {
  label: string;
  value: number;
  after?: number | null;
  onChange: (minute: number) => void;
}) {
  const id = useId();
  const p = useTimePicker({ id, value, after, onChange });
  const hidden = !p.open || p.shown.length === 0;
  return (
    <div class="plan-field">
      <label class="plan-field-label" for={id}>
        {label}
      </label>
      <div class="time-field">
        <input {...p.inputProps} />
        <ul
          class="time-list"
          id={p.listId}
          role="listbox"
          aria-label={label}
          ref={p.list}
          hidden={hidden}
          data-placement={p.placement?.side}
          style={p.placement ? { maxHeight: `${p.placement.room}px` } : undefined}
        >
          {!hidden &&
            p.shown.map((o: TimeOption, i) => (
              <li
                key={o.minute}
                id={`${id}-${o.minute}`}
                class="time-option"
                role="option"
                aria-selected={i === p.active ? 'true' : 'false'}
                onMouseDown={(e) => {
                  // The field keeps the focus.
                  e.preventDefault();
                  p.accept(o.minute);
                }}
              >
                {optionText(o)}
              </li>
            ))}
        </ul>
      </div>
      {p.problemText !== null && (
        <p class="error-text" id={p.problemId} role="alert">
          {p.problemText}
        </p>
      )}
    </div>
  );
}
