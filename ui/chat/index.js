import { listen } from '../core/bridge.js';
import { closeSheet } from '../core/sheets.js';
import { hooks } from '../core/slots.js';
import { S } from '../core/state.js';
import { shortcutFor } from '../shared/shortcuts.js';
import { sendDropped } from './attachments.js';
import { installComposer } from './composer.js';
import { installDownloads } from './downloads.js';
import { openNew } from './newSheet.js';
import { installPolls } from './polls.js';
import { installReceipts } from './receipts.js';
import { installScreen } from './screen.js';
import { installScroller } from './scroller.js';
import { endSelection } from './selection.js';
import { focusSearch } from './sidebar.js';
import { installStars } from './stars.js';
import { installTyping } from './typing.js';
import { installViewState, view } from './viewState.js';

const SHORTCUTS = { search: focusSearch, new: openNew, settings: () => hooks.openSettings?.() };

/** @param {KeyboardEvent} event */
function onShortcut(event) {
  if (event.key === 'Escape' && view.sel) endSelection();
  const shortcut = S.entered && shortcutFor(event, navigator.platform.startsWith('Mac'));
  if (!shortcut) return;
  event.preventDefault();
  closeSheet();
  SHORTCUTS[shortcut]();
}

export function installChat() {
  installViewState();
  installScreen();
  installScroller();
  installComposer();
  installDownloads();
  installPolls();
  installReceipts();
  installStars();
  installTyping();
  document.addEventListener('keydown', onShortcut);
  listen('file-drop', sendDropped);
}
