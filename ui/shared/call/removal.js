// Removing a person from a meeting: every participant cuts the link to them, not only whoever removed them.

/**
 * @typedef {object} RoomRoles
 * @property {string} host
 * @property {Record<string, string>} roles id -> "host", "cohost", "panelist" or "attendee"
 */

/**
 * Whether a host command "remove" counts: only the host or a co-host may send it.
 * @param {RoomRoles} room
 * @param {string} from
 * @param {{k?: unknown, cmd?: unknown, target?: unknown}} body
 * @returns {string | null} the removed person, or null when the command is refused
 */
export function acceptedRemoval(room, from, body) {
  if (body.k !== 'host-cmd' || body.cmd !== 'remove' || typeof body.target !== 'string') return null;
  const senderMay = from === room.host || room.roles[from] === 'cohost';
  return senderMay ? body.target : null;
}

/**
 * What a participant does with a removal it received or sent.
 * @param {RoomRoles} room
 * @param {string} me
 * @param {string} from
 * @param {object} body
 * @returns {{ban: string, dropLink: string | null, removedMe: boolean} | null} null: nothing changes, no ban is kept
 */
export function removalEffects(room, me, from, body) {
  const target = acceptedRemoval(room, from, body);
  if (target === null) return null;
  if (target === me) return { ban: target, dropLink: null, removedMe: true };
  return { ban: target, dropLink: target, removedMe: false };
}
