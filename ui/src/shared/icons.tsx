// Line icons on a 20 x 20 view box, drawn in the current text colour.
import type { ComponentChildren } from 'preact';

interface IconProps {
  size?: number;
}

function Icon({ size, children }: { size: number; children: ComponentChildren }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

const paths = (...d: string[]) => d.map((p) => <path key={p} d={p} />);

export const LockIcon = ({ size = 18 }: IconProps) => (
  <Icon size={size}>
    <rect x="4.5" y="9" width="11" height="8" rx="2" />
    {paths('M7 9V6.75a3 3 0 0 1 6 0V9', 'M10 12.25v1.5')}
  </Icon>
);

export const ScreenIcon = ({ size = 18 }: IconProps) => (
  <Icon size={size}>
    <rect x="2.75" y="4" width="14.5" height="9.5" rx="1.75" />
    {paths('M7.5 16.5h5', 'M10 13.5v3')}
  </Icon>
);

export const GridIcon = ({ size = 18 }: IconProps) => (
  <Icon size={size}>
    {[
      [3.25, 3.25],
      [11.25, 3.25],
      [3.25, 11.25],
      [11.25, 11.25],
    ].map(([x, y]) => (
      <rect key={`${x},${y}`} x={String(x)} y={String(y)} width="5.5" height="5.5" rx="1.5" />
    ))}
  </Icon>
);

export const SyncIcon = ({ size = 18 }: IconProps) => (
  <Icon size={size}>
    {paths(
      'M15.5 8.25A5.75 5.75 0 0 0 5.2 6.4',
      'M4.5 11.75A5.75 5.75 0 0 0 14.8 13.6',
      'M5 3.75V6.6h2.85',
      'M15 16.25V13.4h-2.85',
    )}
  </Icon>
);

export const DownloadIcon = ({ size = 18 }: IconProps) => (
  <Icon size={size}>
    {paths(
      'M10 3.5v8.75',
      'M6.75 9.25 10 12.5l3.25-3.25',
      'M4 14.25v1a1.75 1.75 0 0 0 1.75 1.75h8.5A1.75 1.75 0 0 0 16 15.25v-1',
    )}
  </Icon>
);

export const PauseIcon = ({ size = 16 }: IconProps) => <Icon size={size}>{paths('M7.5 5v10', 'M12.5 5v10')}</Icon>;

export const PlayIcon = ({ size = 16 }: IconProps) => <Icon size={size}>{paths('M6.5 4.75v10.5L15 10z')}</Icon>;

export const WarningIcon = ({ size = 18 }: IconProps) => (
  <Icon size={size}>{paths('M10 3.5 17 16H3z', 'M10 8.5v3.25', 'M10 14v.25')}</Icon>
);

export const CloseIcon = ({ size = 16 }: IconProps) => (
  <Icon size={size}>{paths('M5.5 5.5 14.5 14.5', 'M14.5 5.5 5.5 14.5')}</Icon>
);

export const ChevronDownIcon = ({ size = 14 }: IconProps) => <Icon size={size}>{paths('m5.5 8 4.5 4.5L14.5 8')}</Icon>;

export const TrashIcon = ({ size = 16 }: IconProps) => (
  <Icon size={size}>{paths('M3.75 5.75h12.5', 'M8 5.75V4h4v1.75', 'M5.5 5.75 6.25 16h7.5l.75-10.25')}</Icon>
);

export const FolderIcon = ({ size = 16 }: IconProps) => (
  <Icon size={size}>
    {paths(
      'M3 5.75A1.75 1.75 0 0 1 4.75 4h3l1.75 2h5.75A1.75 1.75 0 0 1 17 7.75v6.5A1.75 1.75 0 0 1 15.25 16H4.75A1.75 1.75 0 0 1 3 14.25z',
    )}
  </Icon>
);
