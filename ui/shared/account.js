// What removing the account from this computer loses. Pure: no I/O.

/**
 * Which warning is true: a backup made here, only a phone's own chats, or nothing at all. A linked device cannot
 * make a backup, since the Recovery Key stays on the phone, so a mark it got when it was linked does not count.
 * @param {{backedUp: boolean, holdsRoot: boolean, linked: boolean}} facts
 * @returns {'backedUp' | 'linked' | 'none'}
 */
export function removalWarning({ backedUp, holdsRoot, linked }) {
  if (backedUp && holdsRoot) return 'backedUp';
  return linked ? 'linked' : 'none';
}
