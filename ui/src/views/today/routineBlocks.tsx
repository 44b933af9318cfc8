// The block rows and block editor that the routine editor shares with the Today tab.
// Stand-ins until the Today tab's own components land; then this file re-exports them.
import type { Block } from '../../client/schemas';
import { minuteClock } from '../../plan/model';

export interface RoutineBlockRowProps {
  block: Block;
  minute: number;
  running: boolean;
  loggedSeconds: number;
  onEdit: (block: Block) => void;
}

export interface RoutineBlockEditorProps {
  block: Block;
  others: readonly Block[];
  isNew: boolean;
  onSave: (block: Block) => void;
  onDelete: (id: string) => void;
  onClose: () => void;
}

export function BlockRow({ block }: RoutineBlockRowProps) {
  return (
    <li class={`plan-block plan-block-${block.kind} plan-later`}>
      <span class="plan-block-time tabular">{minuteClock(block.start)}</span>
      <span class="plan-block-name">{block.name}</span>
    </li>
  );
}

export function BlockEditor(_: RoutineBlockEditorProps) {
  return null;
}

export function newBlockAfter(blocks: readonly Block[]): Block {
  const start = blocks.length === 0 ? 540 : Math.min(Math.max(...blocks.map((b) => b.end)), 1380);
  return {
    id: crypto.randomUUID(),
    name: 'Work',
    kind: 'work',
    start,
    end: Math.min(start + 60, 1439),
    placement: 'flexible',
    pomodoro: null,
    part: null,
    shortened: false,
  };
}

export function withSaved(blocks: readonly Block[], saved: Block): Block[] {
  return [...blocks.filter((b) => b.id !== saved.id), saved];
}

export function withoutBlock(blocks: readonly Block[], id: string): Block[] {
  return blocks.filter((b) => b.id !== id);
}
