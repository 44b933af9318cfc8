// Saving the day's blocks while the member keeps editing. The core replaces the whole list
// on each save, so every edit is kept as an operation and replayed on the last loaded plan
// until a load that started after its save brings it back. One save is in flight at a time:
// saves on the core's worker pool could otherwise be stored out of order.
import type { Block } from '../../client/schemas';
import { sortByStart } from '../../plan/model';
import { withoutBlock, withSaved } from './editor';

export type PlanEdit =
  | { kind: 'put'; block: Block }
  | { kind: 'delete'; id: string }
  | { kind: 'routine'; blocks: Block[]; routineId: string };

export interface EditHandlers {
  onSaved: () => void;
  onFailed: (failure: unknown) => void;
}

interface Pending extends EditHandlers {
  edit: PlanEdit;
  state: 'queued' | 'sent' | 'saved';
  /** The load that has to arrive before the edit is part of the loaded plan. */
  loadAfter: number;
}

export function applyEdits(blocks: readonly Block[], edits: readonly PlanEdit[]): Block[] {
  let out = [...blocks];
  for (const e of edits) {
    if (e.kind === 'put') out = withSaved(out, e.block);
    else if (e.kind === 'delete') out = withoutBlock(out, e.id);
    else out = [...e.blocks];
  }
  return out;
}

export interface SaverDeps {
  /** `day`: the day the blocks were loaded for. */
  send: (blocks: Block[], routineId: string | null, day: string | null) => Promise<unknown>;
  /** Starts a plan load and answers its number. */
  reload: () => number;
  changed: () => void;
}

export class PlanSaver {
  private pending: Pending[] = [];
  private loadedBlocks: Block[] = [];
  private load = -1;
  private day: string | null = null;
  private inFlight = false;

  constructor(private readonly deps: SaverDeps) {}

  /** Each plan load as it is shown, with its number; called while drawing, so it asks for
   *  no redraw of its own. */
  loaded(blocks: readonly Block[], load: number, day: string | null): void {
    if (load === this.load) return;
    this.load = load;
    this.day = day;
    this.loadedBlocks = sortByStart(blocks);
    this.pending = this.pending.filter((p) => p.state !== 'saved' || p.loadAfter > load);
  }

  /** The blocks as the member's edits make them, sorted by start. */
  blocks(): Block[] {
    return sortByStart(this.current());
  }

  busy(): boolean {
    return this.pending.some((p) => p.state !== 'saved');
  }

  edit(edit: PlanEdit, handlers: EditHandlers): void {
    this.pending.push({ edit, state: 'queued', loadAfter: Infinity, ...handlers });
    this.deps.changed();
    this.pump();
  }

  private current(): Block[] {
    return applyEdits(
      this.loadedBlocks,
      this.pending.map((p) => p.edit),
    );
  }

  private pump(): void {
    if (this.inFlight) return;
    const batch = this.pending.filter((p) => p.state === 'queued');
    if (batch.length === 0) return;
    for (const p of batch) p.state = 'sent';
    const last = this.pending[this.pending.length - 1]?.edit;
    const routineId = last?.kind === 'routine' ? last.routineId : null;
    this.inFlight = true;
    this.deps.send(this.current(), routineId, this.day).then(
      () => {
        const load = this.deps.reload();
        for (const p of batch) {
          p.state = 'saved';
          p.loadAfter = load;
        }
        this.settle();
        for (const p of batch) p.onSaved();
      },
      (failure: unknown) => {
        this.pending = this.pending.filter((p) => !batch.includes(p));
        // The plan shown may be out of date (it may be another day's): read it again.
        this.deps.reload();
        this.settle();
        batch[batch.length - 1]?.onFailed(failure);
      },
    );
  }

  private settle(): void {
    this.inFlight = false;
    this.deps.changed();
    this.pump();
  }
}
