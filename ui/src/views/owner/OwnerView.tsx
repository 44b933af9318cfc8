// The owner window's page; its screens come with the owner view's own work.
import { useEffect } from 'preact/hooks';
import { loadSodium } from '../../crypto/sodium';
import { BrandMark } from '../../shared/components';

export function OwnerView() {
  useEffect(() => {
    // The screenshot key needs libsodium; compiling it early keeps the unlock quick.
    loadSodium().catch(() => {});
  }, []);
  return (
    <div class="owner">
      <header class="owner-bar">
        <BrandMark />
      </header>
    </div>
  );
}
