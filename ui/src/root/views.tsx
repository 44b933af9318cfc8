// The view chosen from the page address, and the component for each.
import type { ComponentType } from 'preact';
import type { ViewName } from '../client/schemas';
import { OwnerView } from '../views/owner/OwnerView';
import { PopoverView } from '../views/popover/PopoverView';
import { PreviewView } from '../views/preview/PreviewView';
import { TodayView } from '../views/today/TodayView';

/** The first `view` value of the query picks the view; anything unknown is the popover. */
export function chooseView(search: string): ViewName {
  const value = new URLSearchParams(search).get('view');
  return value === 'today' || value === 'preview' || value === 'owner' ? value : 'popover';
}

export const views: Record<ViewName, ComponentType> = {
  popover: PopoverView,
  today: TodayView,
  preview: PreviewView,
  owner: OwnerView,
};
