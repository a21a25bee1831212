// Follows a redeemed invite until the group appears, the host refuses or nobody answers.

/** @typedef {import('./records.js').Group} Group */

const REFUSALS = new Map([
  ['used_up', 'INVITE_USED'],
  ['expired', 'INVITE_EXPIRED'],
  ['revoked', 'INVITE_REVOKED'],
  ['denied', 'INVITE_DENIED'],
  ['unknown', 'INVITE_REVOKED'],
]);
const PENDING_MS = 30 * 60_000;

/** Whether an "inviteStatus" reason ends the invite for good. @param {string} reason */
export const isRefusal = (reason) => REFUSALS.has(reason);
const ADMITTED_MS = 60_000;
const CHECK_EVERY_MS = 1500;

/**
 * @param {object} dependencies
 * @param {string | null} dependencies.group the group to wait for, when the link names it
 * @param {Set<string>} dependencies.before the groups we were in before redeeming
 * @param {(type: string, handler: (event: any) => void) => () => void} dependencies.on subscribes to engine events
 * @param {() => Promise<Group[]>} dependencies.listGroups
 * @param {(type: 'joinPending') => void} dependencies.emit
 * @param {(code: string, message: string) => Error} dependencies.fail
 */
export function makeJoinWatch({ group, before, on, listGroups, emit, fail }) {
  let target = group;
  /** @type {string | null} */
  let inviter = null;
  let pending = false;
  let ended = false;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let deadline;
  /** @type {ReturnType<typeof setInterval> | undefined} */
  let checks;
  /** @type {{resolve: (group: {id: string, name: string}) => void, reject: (error: Error) => void}} */
  let settle;
  /** @type {Promise<{id: string, name: string}>} */
  const outcome = new Promise((resolve, reject) => (settle = { resolve, reject }));
  // A refusal can arrive before anybody has asked for the result.
  outcome.catch(() => {});
  const subscriptions = [on('groupJoined', check), on('inviteStatus', onStatus)];

  function stop() {
    ended = true;
    clearTimeout(deadline);
    clearInterval(checks);
    for (const unsubscribe of subscriptions) unsubscribe();
  }

  /** @param {string} code @param {string} message */
  function giveUp(code, message) {
    stop();
    settle.reject(fail(code, message));
  }

  /** @param {number} ms */
  function waitAtMost(ms) {
    clearTimeout(deadline);
    deadline = setTimeout(() => giveUp('INVITE_TIMEOUT', 'no answer from the host'), ms);
    checks ??= setInterval(check, CHECK_EVERY_MS);
  }

  async function check() {
    const groups = await listGroups().catch(() => []);
    const joined = groups.find(({ id, left }) => !left && (target ? id === target : inviter && !before.has(id)));
    if (!joined || ended) return;
    stop();
    settle.resolve({ id: joined.id, name: joined.name });
  }

  /** @param {{inviter: string, reason: string, group: string | null}} status */
  function onStatus(status) {
    if (inviter && status.inviter !== inviter) return;
    target ??= status.group;
    const refusal = REFUSALS.get(status.reason);
    if (refusal) {
      giveUp(refusal, status.reason);
    } else if (status.reason === 'pending') {
      pending = true;
      emit('joinPending');
      waitAtMost(PENDING_MS);
    } else if (status.reason === 'admitted') {
      pending = false;
      waitAtMost(ADMITTED_MS);
      check();
    }
  }

  return {
    stop,
    get pending() {
      return pending;
    },
    /** @param {string} identity @param {string | null} [groupId] */
    inviter(identity, groupId = null) {
      inviter = identity;
      target ??= groupId;
    },
    /** @param {number} limitMs */
    result(limitMs, restart = false) {
      if (!ended && (deadline === undefined || (restart && !pending))) waitAtMost(limitMs);
      return outcome;
    },
  };
}
