// The Today window's page; its tabs come with the Today window's own work.
import { BrandMark } from '../../shared/components';

export function TodayView() {
  return (
    <div class="plan-shell">
      <header class="plan-bar">
        <span class="plan-brand">
          <BrandMark />
        </span>
      </header>
    </div>
  );
}
