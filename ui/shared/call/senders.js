// Who may send each control body of a meeting: one table, and how my copy of the room names a sender.

/** @typedef {import('./control.js').Room} Room */

/**
 * Who may send each control body, as my copy of the room knows the sender (`senderOf`): the room's host, a co-host
 * on my roster, any other member of my roster, or someone outside it (a joiner who knocks, anyone else in the group).
 * A body from anyone else is dropped before it changes anything. Finer rules stay with the kind: a deny counts only
 * while I am outside, promote and demote only from the host, a host command never aims at the host.
 * @type {Record<string, readonly string[]>}
 */
export const SENDERS = {
  knock: ['outside', 'member', 'cohost'],
  admit: ['host', 'cohost'],
  deny: ['host', 'cohost'],
  roles: ['host'],
  lock: ['host', 'cohost'],
  spotlight: ['host', 'cohost'],
  'mute-all': ['host', 'cohost'],
  'host-cmd': ['host', 'cohost'],
  lobby: ['host', 'cohost'],
  breakout: ['host', 'cohost'],
  poll: ['host', 'cohost'],
  'poll-close': ['host', 'cohost'],
  tree: ['host', 'cohost'],
  challenge: ['host'],
  pch: ['host'],
  host: ['host'],
  end: ['host'],
  state: ['host', 'cohost', 'member'],
  reaction: ['host', 'cohost', 'member'],
  recording: ['host', 'cohost', 'member'],
  say: ['host', 'cohost', 'member'],
  vote: ['host', 'cohost', 'member'],
  wb: ['host', 'cohost', 'member'],
  leave: ['host', 'cohost', 'member', 'outside'],
};

/**
 * @param {Room} room
 * @param {string} from
 * @returns {'host' | 'cohost' | 'member' | 'outside'}
 */
export function senderOf(room, from) {
  if (from === room.host) return 'host';
  if (room.roles[from] === 'cohost') return 'cohost';
  if (Object.hasOwn(room.roles, from) || (from === room.me && room.admitted)) return 'member';
  return 'outside';
}

/** Whether my copy of the room takes this kind of body from this sender. @param {Room} room @param {string} from @param {string} kind */
export const maySend = (room, from, kind) =>
  Object.hasOwn(SENDERS, kind) && SENDERS[kind].includes(senderOf(room, from));
