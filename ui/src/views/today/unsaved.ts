// The rules of the unsaved-edits guard, apart from its dialog.

export interface PendingEdit {
  name: string;
  /** Resolves to true when the edit was saved. */
  save: () => Promise<boolean>;
}

export interface Decision {
  name: string;
  action: () => void;
}

export class UnsavedGuard {
  pending: PendingEdit | null = null;
  decision: Decision | null = null;
  private reported = false;

  constructor(
    private readonly report: (unsaved: boolean) => Promise<unknown>,
    private readonly onReportFailed: (failure: unknown) => void,
    private readonly changed: () => void,
  ) {}

  setPending(edit: PendingEdit | null): void {
    this.pending = edit;
    const unsaved = edit !== null;
    if (unsaved !== this.reported) {
      this.reported = unsaved;
      this.report(unsaved).catch(this.onReportFailed);
    }
    this.changed();
  }

  /** Runs the action at once without a pending edit; otherwise asks first. */
  leave(action: () => void): void {
    if (this.pending === null) {
      action();
      return;
    }
    this.decision = { name: this.pending.name, action };
    this.changed();
  }

  cancel(): void {
    this.decision = null;
    this.changed();
  }

  discard(): void {
    const d = this.decision;
    this.decision = null;
    this.setPending(null);
    d?.action();
  }

  /** Closes the dialog at once; the action runs only once the save reports success. */
  save(): Promise<void> {
    const d = this.decision;
    const edit = this.pending;
    this.decision = null;
    this.changed();
    if (d === null || edit === null) return Promise.resolve();
    return edit.save().then(
      (ok) => {
        if (!ok) return;
        if (this.pending === edit) this.setPending(null);
        d.action();
      },
      () => {},
    );
  }
}
