// The plan loader keeps the newest load: an older answer that comes late is dropped.
import { h, render } from 'preact';
import { expect, it, vi } from 'vitest';
import { FakeBridge } from '../src/bridge/fake';
import { useTodayPlan, type TodayPlanState } from '../src/plan/useTodayPlan';
import { block, plan } from './fixtures';

it('an older plan load that answers after a newer one does not replace it', async () => {
  const bridge = new FakeBridge().install();
  const answers: ((value: unknown) => void)[] = [];
  bridge.on('today_plan', () => new Promise((resolve) => answers.push(resolve)));
  let latest: TodayPlanState | undefined;
  function Probe() {
    latest = useTodayPlan();
    return null;
  }
  const parent = { childNodes: [], firstChild: null, nodeType: 1, insertBefore() {}, appendChild() {}, removeChild() {} };
  render(h(Probe, {}), parent as unknown as Element);
  await vi.waitFor(() => expect(answers).toHaveLength(1));
  const second = latest!.refresh();
  expect(second).toBe(2);
  await vi.waitFor(() => expect(answers).toHaveLength(2));
  answers[1]!(plan({ blocks: [block({ name: 'Newer' })] }));
  await vi.waitFor(() => expect(latest!.today?.blocks[0]?.name).toBe('Newer'));
  answers[0]!(plan({ blocks: [block({ name: 'Older' })] }));
  await new Promise((r) => setTimeout(r, 20));
  expect(latest!.today?.blocks[0]?.name).toBe('Newer');
  expect(latest!.loaded).toBe(2);
  render(null, parent as unknown as Element);
});
