// Rules of the feed's circles. Pure: no I/O.

/** The cache file of a post's media item; manifests of files of one size share their first characters. */
export async function feedMediaName(/** @type {string} */ manifest) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(manifest));
  return `feed-${Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('')}`;
}

/**
 * Whether a "circ" marker may make a group one of my circles: only its owner, the first member, files it in the
 * feed; from anybody else it would hide the group from every member's chat list.
 * @param {{members: string[]} | undefined} group
 * @param {string} sender
 */
export const acceptsCircleMark = (group, sender) => Boolean(group && sender && group.members[0] === sender);
