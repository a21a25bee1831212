// Rules of the feed's circles. Pure: no I/O.

import { sha256Hex } from './digest.js';

/** The cache file of a post's media item; manifests of files of one size share their first characters. */
export const feedMediaName = async (/** @type {string} */ manifest) => `feed-${await sha256Hex(manifest)}`;

/**
 * Whether a "circ" marker may make a group one of my circles: only its owner, the first member, files it in the
 * feed; from anybody else it would hide the group from every member's chat list.
 * @param {{members: string[]} | undefined} group
 * @param {string} sender
 */
export const acceptsCircleMark = (group, sender) => Boolean(group && sender && group.members[0] === sender);
