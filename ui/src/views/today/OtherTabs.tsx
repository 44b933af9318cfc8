// The Routines and Screenshots tabs as the Today window places them.
export { RoutinesTab, type RoutinesTabProps } from './RoutinesTab';
export { ScreenshotsTab, type ScreenshotsTabProps } from './ScreenshotsTab';
