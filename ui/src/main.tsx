// Page start: pick the view from the address and render it inside its boundary.
import { render } from 'preact';
import { agentCommands } from './client/commands';
import { ViewBoundary } from './root/ViewBoundary';
import { chooseView, views } from './root/views';
import { startFirstPlanRead } from './plan/useTodayPlan';
import { FONT_WAIT_MS, startFontLoads } from './shared/fonts';
import { texts } from './shared/texts';
import { startFirstStatusRead } from './status/popoverStatus';
import './styles/index.css';

function start(): void {
  // Marks for the start-up benchmark's breakdown; they cost nothing otherwise.
  performance.mark('script_started');
  const root = document.getElementById('root');
  if (!root) throw new Error(texts.errors.noRoot);
  const view = chooseView(window.location.search);
  if (view === 'popover') {
    // The first screen's reads travel while the page renders and loads its fonts.
    startFirstStatusRead();
    startFirstPlanRead();
    // The view shows at once; the panel's backdrop follows when the core answers.
    agentCommands.hasWindowMaterial().then(
      (material) => document.body.classList.toggle('has-material', material),
      () => document.body.classList.remove('has-material'),
    );
  }
  startFontLoads(document, FONT_WAIT_MS);
  const View = views[view];
  render(
    <ViewBoundary view={view}>
      <View />
    </ViewBoundary>,
    root,
  );
  performance.mark('first_render');
}

start();
