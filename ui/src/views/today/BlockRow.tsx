// One block of a day plan or routine as a list row. Routine editors pass minute -1 and
// running false, so every block reads as later.
import { useId } from 'preact/hooks';
import type { Block } from '../../client/schemas';
import { blockState, minuteClock } from '../../plan/model';
import { LockIcon } from '../../shared/icons';
import { texts } from '../../shared/texts';
import { blockTags, spanText } from './editor';

export interface BlockRowProps {
  block: Block;
  minute: number;
  running: boolean;
  loggedSeconds: number;
  onEdit: (block: Block) => void;
}

export function BlockRow({ block, minute, running, loggedSeconds, onEdit }: BlockRowProps) {
  const tipId = useId();
  const state = blockState(block, minute);
  const clock = (m: number) => minuteClock(m);
  return (
    <li class={`plan-block plan-block-${block.kind} plan-${state}`}>
      <span class="plan-block-time tabular">{clock(block.start)}</span>
      <div class="plan-block-main">
        <div class="plan-block-head">
          <span class="plan-block-name">{block.name}</span>
          {state === 'now' && <span class="plan-now">{texts.plan.now}</span>}
        </div>
        <span class="plan-meta">{spanText(block, minute, clock)}</span>
        <ul class="plan-tags" aria-label={block.name}>
          {blockTags(block, minute, running, loggedSeconds).map((tag) => (
            <li key={tag.text} class={tag.time ? 'plan-tag plan-tag-time' : 'plan-tag'}>
              {tag.text}
            </li>
          ))}
          {block.kind !== 'work' && (
            <li>
              <button type="button" class="plan-private" aria-label={texts.editor.onlyHere} aria-describedby={tipId}>
                <LockIcon size={14} />
                {texts.editor.onlyHere}
                <span class="plan-private-tip" role="tooltip" id={tipId}>
                  {texts.editor.onlyHereTip}
                </span>
              </button>
            </li>
          )}
        </ul>
      </div>
      <button
        type="button"
        class="button plan-edit"
        aria-label={texts.editor.editLabel(block.name)}
        onClick={() => onEdit(block)}
      >
        {texts.editor.editButton}
      </button>
    </li>
  );
}
