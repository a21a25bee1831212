// Keyboard shortcuts, the unread count of the window, and the chat that a notification leads to.

export const NOTIFY_FOCUS_MS = 20_000;

/** @param {Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'isComposing'>} event @param {boolean} isMac */
export function shortcutFor({ key, ctrlKey, metaKey, altKey, shiftKey, isComposing }, isMac) {
  const modifier = isMac ? metaKey && !ctrlKey : ctrlKey && !metaKey;
  if (!modifier || altKey || isComposing) return null;
  const letter = key.toLowerCase();
  if (letter === (shiftKey ? 'f' : 'k')) return 'search';
  if (letter === 'n' && !shiftKey) return 'new';
  return letter === ',' ? 'settings' : null;
}

/** @param {import('./records.js').Chat[]} chats */
export const unreadTotal = (chats) =>
  chats
    .filter((chat) => chat.unread > 0 && !chat.muted && !chat.archived && !chat.deleted && !chat.saved)
    .reduce((total, chat) => total + chat.unread, 0);

/** A count for a badge, such as "99+". @param {number} n @param {number} max */
export const capped = (n, max) => (n > max ? `${max}+` : String(n));

/** @param {number} n */
export const titleWith = (n, base = 'Tavrin') => (n > 0 ? `(${capped(n, 999)}) ${base}` : base);

/**
 * A notification cannot report a click, but a click raises the window: focus soon after one opens its chat.
 * @param {{conv: string, at: number} | null} last
 * @param {number} now
 */
export const chatOnFocus = (last, now, windowMs = NOTIFY_FOCUS_MS) =>
  last?.conv && now >= last.at && now - last.at <= windowMs ? last.conv : null;
