// The shapes of the engine's answers, and of the rows that the chat list makes of them. Types only.

/**
 * @typedef {object} Info
 * @property {string} identity
 * @property {string} name
 * @property {string | null} account
 * @property {boolean} holdsRoot
 * @property {boolean} revoked
 * @property {string | null} saved the conversation id of Saved Messages
 * @property {string[]} addrs
 */

/**
 * @typedef {object} Contact
 * @property {string} identity
 * @property {string} chatId
 * @property {string} name
 * @property {string | null} account
 * @property {string} safetyCode
 * @property {boolean} online
 * @property {boolean} request
 * @property {boolean} blocked
 * @property {boolean} revoked
 * @property {boolean} verified
 * @property {boolean} attestPending they verified us
 * @property {boolean} keyChanged
 * @property {number | null} lastRouteAt seconds
 */

/** @typedef {{id: string, name: string, members: string[], left?: boolean}} Group */
/** @typedef {{device: string, name: string, this: boolean, revoked: boolean}} Device */
/** @typedef {{counts: number[], voters: string[][], total: number, closed: boolean}} Tally */

/**
 * @typedef {object} Chat
 * @property {string} id
 * @property {'direct' | 'group' | 'saved' | 'channel'} kind
 * @property {'chat' | 'group' | 'event' | 'meeting' | 'channel'} type what the filter chips select
 * @property {string} name
 * @property {{text: string, ts: number}} [last]
 * @property {number} unread
 * @property {string} [sub] the second line while there is no message
 * @property {Contact} [contact]
 * @property {boolean} [online]
 * @property {boolean} [request]
 * @property {string[]} [members]
 * @property {boolean} [left]
 * @property {boolean} [saved]
 * @property {boolean} [live] a meeting is running there
 * @property {number} [sortAt] where the row sorts when it is not its newest message, ms
 * @property {boolean} [pinned]
 * @property {boolean} [archived]
 * @property {boolean} [muted]
 * @property {boolean} [deleted]
 * @property {boolean} [contactDeleted] "Delete contact" was chosen, and nothing came from them since
 * @property {() => unknown} [open] for rows that are not conversations
 */

export {};
