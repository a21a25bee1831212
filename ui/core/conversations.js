// The page's copy of each conversation's newest rows. A change fetches only the tail that it can have touched;
// bodies are parsed once, and the fold is kept until the rows change. Nothing here redraws.

import { parseBody } from '../shared/bodies.js';
import { fold } from '../shared/fold.js';
import { mayRemoveMember } from '../shared/groups.js';
import { isSavedId } from '../shared/saved.js';
import { settleMesh } from '../shared/mesh.js';
import { asText, asTime, parseRecord } from '../shared/values.js';
import { req } from './bridge.js';
import { attempt, createTopic, onEngine } from './events.js';
import { metaChanged, metaUnder, setMeta } from './meta.js';
import { S, contactOf, ownDevices } from './state.js';

/** @typedef {import('../shared/fold.js').Row} Row */
/** @typedef {import('../shared/fold.js').Thread} Thread */

/** How far back a conversation is read unless the user goes further. */
export const ROWS_LOADED = 2000;
const ENGINE_PAGE_MAX = 1000;
const FIRST_PAGE = 50;
const TAIL_PAGE = 10;

/**
 * One page of the engine's log, oldest first.
 * @param {string} conv
 * @param {number} limit
 * @param {Row} [before]
 * @returns {Promise<Row[]>}
 */
async function fetchPage(conv, limit, before) {
  const cursor = before && { lamport: before.lamport, author: before.author, id: before.id };
  const page = await req('messages', { conv, limit, before: cursor });
  const saved = isSavedId(S.info, conv);
  return page.map((/** @type {any} */ row) => ({
    ...row,
    mine: row.mine || saved,
    ts: asTime(row.ts),
    body: parseBody(row.body),
  }));
}

/** The mesh copies whose removal was asked for. @type {Set<string>} */
const settling = new Set();

/** Texts that came over the local mesh and whose real row is still on its way. @param {string} conv @param {Row[]} stored */
function meshRows(conv, stored) {
  const { rows, settled } = settleMesh(metaUnder(`mesh.${conv}.`), new Set(stored.map((row) => row.id)));
  // Once the real row is here, a kept copy could only bring back a text after it is deleted. A removal that
  // fails is not tried again at every redraw; the real row hides the copy meanwhile.
  for (const key of settled.map((id) => `mesh.${conv}.${id}`)) {
    if (settling.has(key)) continue;
    settling.add(key);
    attempt(() => setMeta(key, ''));
  }
  return rows;
}

/** This computer's own remarks in a conversation. @param {string} conv @returns {import('../shared/fold.js').Message[]} */
function notices(conv) {
  return metaUnder(`notice.${conv}.`).flatMap(([time, value]) => {
    const notice = parseRecord(value);
    if (notice?.kind !== 'safetyChanged' && notice?.kind !== 'relayOnly') return [];
    const line = {
      id: `notice.${time}`,
      conv,
      kind: 'notice',
      ts: asTime(Number(time)),
      sys: { what: notice.kind },
    };
    return { ...line, mine: false, author: '', claimedName: asText(notice.name), state: '', text: '', counts: false };
  });
}

/** Puts each extra item after the last one that is not later; the others keep their order. @template {{ts: number}} T @param {T[]} items @param {T[]} extras */
function mergeByTime(items, extras) {
  const merged = [...items];
  for (const extra of extras) {
    let at = merged.length;
    while (at > 0 && merged[at - 1].ts > extra.ts) at -= 1;
    merged.splice(at, 0, extra);
  }
  return merged;
}

class Conversation {
  /** The newest rows, without a gap. @type {Row[]} */
  rows = [];
  /** Whether `rows` goes back to the first message. */
  complete = false;
  loaded = false;
  /** Rows that have arrived or changed since they were read. @type {Set<string>} */
  wanted = new Set();
  /** @type {Thread | null} */
  folded = null;
  /** @type {Promise<unknown>} */
  #queue = Promise.resolve();
  /** @type {Promise<void> | null} */
  #waitingSync = null;

  /** @param {string} id */
  constructor(id) {
    this.id = id;
  }

  /** Changes take turns, so that a slow answer cannot bring back what a later one removed. @param {() => Promise<void>} change */
  inTurn(change) {
    const done = this.#queue.then(change);
    this.#queue = done.catch(() => {});
    return done;
  }

  /** @param {Row[]} rows */
  replace(rows) {
    this.rows = rows;
    this.folded = null;
  }

  /** A burst of events shares one reading. */
  sync() {
    return (this.#waitingSync ??= this.inTurn(() => {
      this.#waitingSync = null;
      return this.#readTail();
    }));
  }

  /** Reads backwards until the pages join the known rows and hold every wanted one. */
  async #readTail() {
    const wanted = this.wanted;
    this.wanted = new Set();
    /** @type {Row[]} */
    let tail = [];
    for (let limit = this.loaded ? TAIL_PAGE : FIRST_PAGE; ; limit = Math.min(limit * 4, ENGINE_PAGE_MAX)) {
      const page = await fetchPage(this.id, limit, tail[0]);
      tail = [...page, ...tail];
      for (const row of page) wanted.delete(row.id);
      const atStart = page.length < limit;
      const joint = atStart ? -1 : this.rows.findIndex((row) => row.id === tail[0].id);
      const coversAll = this.rows.length === 0 || tail.some((row) => row.id === this.rows[0].id);
      const enough = wanted.size === 0 && (joint >= 0 || coversAll);
      if (!atStart && !enough && tail.length < ROWS_LOADED) continue;
      if (joint < 0) this.complete = atStart;
      this.loaded = true;
      return this.replace([...this.rows.slice(0, Math.max(joint, 0)), ...tail]);
    }
  }

  /** @param {(rows: Row[]) => boolean} enough */
  readBack(enough) {
    return this.inTurn(async () => {
      if (!this.loaded) await this.#readTail();
      while (!this.complete && !enough(this.rows)) {
        const limit = Math.min(Math.max(this.rows.length * 3, FIRST_PAGE), ENGINE_PAGE_MAX);
        const page = await fetchPage(this.id, limit, this.rows[0]);
        this.complete = page.length < limit;
        this.replace([...page, ...this.rows]);
      }
    });
  }
}

/** @type {Map<string, Conversation>} */
const conversations = new Map();

/** @param {string} id */
function conversation(id) {
  let known = conversations.get(id);
  if (!known) conversations.set(id, (known = new Conversation(id)));
  return known;
}

metaChanged.on((key) => {
  const [family, conv] = key.split('.');
  if (family === 'mesh' || family === 'notice') conversation(conv).folded = null;
  // A copy's receipt names the copy, not the chat it belongs to.
  if (family === 'meshack') for (const known of conversations.values()) known.folded = null;
});

/** Whether the local mesh reported the copy of one of my texts delivered. @param {string} id */
const meshDelivered = (id) => {
  const copy = S.meta[`meshsent.${id}`];
  return Boolean(copy) && S.meta[`meshack.${copy}`] === '1';
};

/** The rows read so far, oldest first; a new array after each change. @param {string} conv */
export const rowsOf = (conv) => conversation(conv).rows;

/** @param {string} conv */
export const isLoaded = (conv) => conversation(conv).loaded;

/** Whether the engine may hold rows older than those read. @param {string} conv */
export const hasOlder = (conv) => !conversation(conv).complete;

/** The engine's policy of each group whose thread was read, once it has answered. @type {Map<string, object>} */
const policies = new Map();
/** The question for each group's policy, under way or answered. @type {Map<string, Promise<void>>} */
const policyAsked = new Map();

/** @param {string} conv */
function learnPolicy(conv) {
  const asking = attempt(async () => {
    policies.set(conv, await req('group.policy', { conv }));
    conversation(conv).folded = null;
    threadsRefolded.emit(conv);
  });
  policyAsked.set(conv, asking);
  return asking;
}
onEngine('groupChanged', ({ conv }) => policyAsked.has(conv) && learnPolicy(conv));

/** Settles once the engine has answered, or failed to answer, for a group's policy. @param {string} conv */
export const policyLearnt = (conv) =>
  policyAsked.get(conv) ?? (S.groups.some((group) => group.id === conv) ? learnPolicy(conv) : Promise.resolve());

/** The account of a device: mine, or the one its contact record names while the device is not revoked. @param {string} device */
function accountOf(device) {
  if (device === S.info?.identity) return S.info?.account;
  const contact = contactOf(device);
  return contact && !contact.revoked ? contact.account : null;
}

/**
 * Whether each removal line shows. A removal is judged once, by the group and policy known when it is first read,
 * and the judgement stays with the line: a later policy, or leaving the group, changes nothing already shown.
 * While the policy is not known a removal waits unjudged and hidden.
 * @param {string} conv
 */
function removalsIn(conv) {
  const group = S.groups.find((one) => one.id === conv);
  if (!group) return () => false;
  if (!policyAsked.has(conv)) learnPolicy(conv);
  const policy = policies.get(conv);
  return (/** @type {string} */ author, /** @type {string} */ who, /** @type {string} */ id) => {
    const key = `removal.${conv}.${id}`;
    const kept = S.meta[key];
    if (kept) return kept === '1';
    if (!policy || group.left) return false;
    const shown = mayRemoveMember(group, policy, author, who, accountOf);
    attempt(() => setMeta(key, shown ? '1' : '0'));
    return shown;
  };
}

/** A thread reads differently now that something it depends on is known. @type {import('./events.js').Topic<string>} */
export const threadsRefolded = createTopic();

/** @type {WeakMap<object, Map<string, string>>} */
const namesOfThreads = new WeakMap();

/** The name each member last gave in a chat's messages, as the chat shows it. @param {string} conv */
export function claimedNames(conv) {
  const thread = threadOf(conv);
  let names = namesOfThreads.get(thread);
  if (!names) {
    names = new Map();
    for (const message of thread.messages) if (message.claimedName) names.set(message.author, message.claimedName);
    namesOfThreads.set(thread, names);
  }
  return names;
}

/** What the rows read so far show. The same object until something changes. @param {string} conv */
export function threadOf(conv) {
  const known = conversation(conv);
  const now = Date.now();
  if (!known.folded || known.folded.staleAt <= now) {
    const rows = mergeByTime(known.rows, meshRows(conv, known.rows));
    const context = { conv, saved: isSavedId(S.info, conv), now, own: ownDevices(), mayRemove: removalsIn(conv) };
    const thread = fold(rows, context);
    for (const message of thread.messages) {
      if (message.mine && message.state !== 'read' && message.state !== 'delivered' && meshDelivered(message.id)) {
        message.state = 'delivered';
      }
    }
    known.folded = { ...thread, messages: mergeByTime(thread.messages, notices(conv)) };
  }
  return known.folded;
}

/**
 * Reads further back until there are enough rows, or all.
 * @param {string} conv
 * @param {(rows: Row[]) => boolean} [enough] by default the newest ROWS_LOADED
 */
export async function loadRows(conv, enough = (rows) => rows.length >= ROWS_LOADED) {
  await conversation(conv).readBack(enough);
  return rowsOf(conv);
}

/** Reads what is new. @param {string} conv @param {string} [id] a row that has arrived, perhaps out of order */
export function syncRows(conv, id) {
  const known = conversation(conv);
  if (id) known.wanted.add(id);
  return known.sync();
}

/**
 * Takes in a row that the engine has just accepted from this computer, as the engine's answer describes it, so that
 * it shows before the conversation is read again; the next reading brings the engine's own copy in its place.
 * Nothing happens to a conversation that was never read.
 * @param {string} conv
 * @param {{id: string, state: string, body: string}} sent
 */
export function addSent(conv, { id, state, body }) {
  const known = conversation(conv);
  return known.inTurn(async () => {
    if (!known.loaded || known.rows.some((row) => row.id === id)) return;
    const newest = known.rows.at(-1);
    const row = { id, author: S.info?.identity ?? '', mine: true, state, body: parseBody(body) };
    known.replace([
      ...known.rows,
      { ...row, lamport: (newest?.lamport ?? 0) + 1, ts: Math.max(Date.now(), newest?.ts ?? 0) },
    ]);
  });
}

/** Notes that a row's delivery state changed, for the next `syncRows`. @param {string} id @returns {string | undefined} its conversation */
export function markChanged(id) {
  for (const known of conversations.values()) {
    if (!known.rows.some((row) => row.mine && row.id === id)) continue;
    known.wanted.add(id);
    return known.id;
  }
  return undefined;
}

/** Reads everything anew, after the engine has added rows anywhere in the logs. */
export function reloadRows() {
  const reloads = [...conversations.values()].map((known) => {
    for (const row of known.rows.slice(0, 1)) known.wanted.add(row.id);
    return known.sync().then(() => void (known.complete = false));
  });
  return Promise.all(reloads);
}

/** Told the ids of rows that were removed from this computer. @type {import('./events.js').Topic<{conv: string, ids: string[]}>} */
export const rowsForgotten = createTopic();

/**
 * Removes rows from this computer; fails when any of them stays. Ids are the sender's choice, so each row is named by
 * its id and author: another author's row under the same id stays.
 * @param {string} conv @param {{id: string, author: string}[]} rows
 * @param {{bare?: boolean}} [options] bare: rows that bring nothing which the page keeps under their id (a star, a
 *   file, a mesh copy), so that whatever is kept under that id belongs to another author's row and stays with it
 */
export function forgetRows(conv, rows, { bare = false } = {}) {
  const known = conversation(conv);
  const keyOf = (/** @type {{id: string, author: string}} */ row) => `${row.id}.${row.author}`;
  return known.inTurn(async () => {
    const gone = new Set();
    const ids = new Set();
    try {
      for (const { id, author } of rows) {
        await req('message.forget', { conv, id, author });
        gone.add(keyOf({ id, author }));
        ids.add(id);
      }
    } finally {
      known.replace(known.rows.filter((row) => !gone.has(keyOf(row))));
      if (!bare) {
        for (const id of ids) if (S.meta[`mesh.${conv}.${id}`]) await attempt(() => setMeta(`mesh.${conv}.${id}`, ''));
        rowsForgotten.emit({ conv, ids: [...ids] });
      }
    }
  });
}

/** Removes a whole conversation from this computer, however long it is. @param {string} conv */
export async function forgetAll(conv) {
  await syncRows(conv);
  const rows = await loadRows(conv, () => false);
  await forgetRows(conv, rows);
  await Promise.all(metaUnder(`mesh.${conv}.`).map(([id]) => setMeta(`mesh.${conv}.${id}`, '')));
  await Promise.all(metaUnder(`notice.${conv}.`).map(([time]) => setMeta(`notice.${conv}.${time}`, '')));
  await Promise.all(metaUnder(`removal.${conv}.`).map(([id]) => setMeta(`removal.${conv}.${id}`, '')));
}
