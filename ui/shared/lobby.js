// People who used an invite on which the host admits each person, waiting for that answer. Pure: no I/O.

import { isHex } from './values.js';

/** @typedef {{identity: string, target: string}} Knock */

// The engine keeps one waiting request per person, and so do we; a flood of them must not grow without end.
export const KNOCKS_MAX = 100;

/**
 * The knocks waiting so far and those heard of now, each person once, the earliest first.
 * @param {Knock[]} waiting
 * @param {unknown[]} heard from "invite.lobby" or "joinRequest" events
 * @returns {Knock[]}
 */
export function addKnocks(waiting, heard) {
  const merged = [...waiting];
  for (const knock of heard) {
    const { identity, target } = /** @type {Record<string, unknown>} */ (knock ?? {});
    if (!isHex(identity, 64) || !isHex(target, 32)) continue;
    if (merged.some((known) => known.identity === identity)) continue;
    if (merged.length >= KNOCKS_MAX) break;
    merged.push({ identity: /** @type {string} */ (identity), target: /** @type {string} */ (target) });
  }
  return merged;
}

/**
 * Who knocks and where, in words: a contact by its name, anybody else by the start of the identity.
 * @param {Knock} knock
 * @param {{identity: string, name: string}[]} contacts
 * @param {{id: string, name: string}[]} groups
 */
export function knockWords({ identity, target }, contacts, groups) {
  const who = contacts.find((contact) => contact.identity === identity)?.name || identity.slice(0, 16);
  const group = groups.find((known) => known.id === target)?.name ?? '';
  return { who, group };
}
