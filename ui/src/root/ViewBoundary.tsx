import { Component, type ComponentChildren } from 'preact';
import { agentCommands } from '../client/commands';
import type { ViewName } from '../client/schemas';
import { texts } from '../shared/texts';

/** Tells the core that a view failed; resolves to whether that worked, never rejects. */
export function reportViewFailure(view: ViewName): Promise<boolean> {
  return agentCommands.recordViewFailure(view).then(
    () => true,
    () => false,
  );
}

interface Props {
  view: ViewName;
  children?: ComponentChildren;
}

interface State {
  failed: boolean;
  generation: number;
}

/** Catches a view that fails while it renders or starts, shows the failure screen and
 *  rebuilds the view from its start on "Try Again". */
export class ViewBoundary extends Component<Props, State> {
  override state: State = { failed: false, generation: 0 };

  override componentDidCatch(): void {
    // Several parts of one view can fail in one pass: one failure, one report.
    if (this.state.failed) return;
    this.state.failed = true;
    this.setState({ failed: true });
    void reportViewFailure(this.props.view);
  }

  private retry = () => {
    this.setState((s) => ({ failed: false, generation: s.generation + 1 }));
  };

  override render() {
    if (this.state.failed) {
      return (
        <main class="view-failed">
          <p class="callout" role="alert">
            {texts.viewFailed.message}
          </p>
          <button type="button" class="button button-primary" onClick={this.retry}>
            {texts.viewFailed.retry}
          </button>
        </main>
      );
    }
    return <ViewHost key={this.state.generation}>{this.props.children}</ViewHost>;
  }
}

// A keyed host, so that a retry mounts the view afresh instead of reusing its state.
function ViewHost({ children }: { children?: ComponentChildren }) {
  return <>{children}</>;
}
