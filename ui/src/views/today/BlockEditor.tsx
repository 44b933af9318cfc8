// The dialog that edits one block. It sends nothing: the caller saves what it hands on.
import type { TargetedEvent } from 'preact';
import { useId, useState } from 'preact/hooks';
import type { Block } from '../../client/schemas';
import { blockLength } from '../../plan/model';
import { ModalDialog, Switch } from '../../shared/components';
import { texts } from '../../shared/texts';
import { editorDraft, NAME_MAX, pomodoroDigits, pomodoroLine, saveDraft, type EditorDraft } from './editor';
import { TimeField } from './TimeField';

export interface SwitchRowProps {
  label: string;
  hint: string;
  checked: boolean;
  onChange: (next: boolean) => void;
}

export function SwitchRow({ label, hint, checked, onChange }: SwitchRowProps) {
  const id = useId();
  return (
    <div class="plan-switch-row">
      <div class="plan-field">
        <span id={id}>{label}</span>
        <span class="plan-meta">{hint}</span>
      </div>
      <Switch checked={checked} labelledBy={id} onChange={onChange} />
    </div>
  );
}

export interface BlockEditorProps {
  block: Block;
  others: readonly Block[];
  isNew: boolean;
  onSave: (block: Block) => void;
  onDelete: (id: string) => void;
  onClose: () => void;
}

const kinds = ['work', 'meal', 'personal'] as const;

function PomodoroField({
  label,
  value,
  describedBy,
  onInput,
}: {
  label: string;
  value: string;
  describedBy: string;
  onInput: (text: string) => void;
}) {
  const id = useId();
  const input = (e: TargetedEvent<HTMLInputElement>) => {
    const kept = pomodoroDigits(e.currentTarget.value);
    // Set on the element too: a dropped letter leaves the state as it was, so no render would.
    e.currentTarget.value = kept;
    onInput(kept);
  };
  return (
    <div class="plan-field">
      <label class="plan-field-label" for={id}>
        {label}
      </label>
      <input
        id={id}
        class="text-input"
        type="text"
        inputMode="numeric"
        autocomplete="off"
        value={value}
        aria-describedby={describedBy}
        onInput={input}
      />
    </div>
  );
}

export function BlockEditor({ block, others, isNew, onSave, onDelete, onClose }: BlockEditorProps) {
  const [draft, setDraft] = useState<EditorDraft>(() => editorDraft(block));
  const [problem, setProblem] = useState<string | null>(null);
  const nameId = useId();
  const lineId = useId();
  const b = draft.block;
  const set = (change: Partial<Block>) => setDraft((d) => ({ ...d, block: { ...d.block, ...change } }));

  const save = () => {
    const result = saveDraft(draft, block, others);
    if (result.ok) onSave(result.block);
    else setProblem(result.problem);
  };

  return (
    <ModalDialog
      title={isNew ? texts.editor.newBlock : texts.editor.edit(block.name)}
      onClose={onClose}
      footer={
        <>
          {!isNew && (
            <button type="button" class="button plan-destructive" onClick={() => onDelete(block.id)}>
              {texts.editor.deleteBlock}
            </button>
          )}
          <span class="plan-spacer" />
          <button type="button" class="button" onClick={onClose}>
            {texts.editor.cancel}
          </button>
          <button type="button" class="button button-primary" onClick={save}>
            {texts.editor.save}
          </button>
        </>
      }
    >
      <div class="plan-field">
        <label class="plan-field-label" for={nameId}>
          {texts.editor.name}
        </label>
        <input
          id={nameId}
          class="text-input"
          type="text"
          maxLength={NAME_MAX}
          value={b.name}
          onInput={(e) => set({ name: e.currentTarget.value })}
        />
      </div>
      <fieldset class="plan-fieldset">
        <legend class="plan-field-label">{texts.editor.kind}</legend>
        <div class="plan-segmented">
          {kinds.map((k) => (
            <label key={k} class="plan-segment">
              <input type="radio" name={`${nameId}-kind`} checked={b.kind === k} onChange={() => set({ kind: k })} />
              {texts.editor.kinds[k]}
            </label>
          ))}
        </div>
      </fieldset>
      <div class="plan-times">
        <TimeField label={texts.editor.starts} value={b.start} onChange={(start) => set({ start })} />
        <TimeField label={texts.editor.ends} value={b.end} after={b.start} onChange={(end) => set({ end })} />
      </div>
      <SwitchRow
        label={texts.editor.flexible}
        hint={texts.editor.flexibleHint}
        checked={b.placement === 'flexible'}
        onChange={(on) => set({ placement: on ? 'flexible' : 'fixed' })}
      />
      {b.kind === 'work' ? (
        <>
          <SwitchRow
            label={texts.editor.pomodoro}
            hint={texts.editor.pomodoroHint}
            checked={draft.pomodoroOn}
            onChange={(on) => setDraft((d) => ({ ...d, pomodoroOn: on }))}
          />
          {draft.pomodoroOn && (
            <>
              <div class="plan-times">
                <PomodoroField
                  label={texts.editor.work}
                  value={draft.work}
                  describedBy={lineId}
                  onInput={(work) => setDraft((d) => ({ ...d, work }))}
                />
                <PomodoroField
                  label={texts.editor.rest}
                  value={draft.rest}
                  describedBy={lineId}
                  onInput={(rest) => setDraft((d) => ({ ...d, rest }))}
                />
              </div>
              <p class="plan-meta" id={lineId}>
                {pomodoroLine(blockLength(b), draft.work, draft.rest)}
              </p>
            </>
          )}
        </>
      ) : (
        <p class="callout">{texts.editor.privateCallout}</p>
      )}
      <p class="error-text" role="alert">
        {problem ?? ''}
      </p>
    </ModalDialog>
  );
}
