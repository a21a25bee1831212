// The engine's one-to-one media relays, one for each contact. A relay carries one link: it keeps the address the
// first link sends from, and passes on nothing else, so a call and a meeting link with the same contact cannot share
// it; the second to ask is refused. A relay closes once its user lets it go, and the requests for one contact reach
// the engine in order.

/**
 * @typedef {(method: string, params: object) => Promise<any>} Req
 */

/**
 * @param {Req} req the engine request
 */
export function createRelays(req) {
  /** @type {Map<string, Set<string>>} contact -> the users ("call", "meet") holding its relay */
  const users = new Map();
  /** @type {Map<string, Promise<unknown>>} the last request queued for a contact */
  const queues = new Map();

  /**
   * @template T
   * @param {string} peer
   * @param {() => Promise<T>} run
   * @returns {Promise<T>}
   */
  function inOrder(peer, run) {
    const before = queues.get(peer) ?? Promise.resolve();
    const next = before.then(run, run);
    const settled = next.catch(() => undefined);
    queues.set(peer, settled);
    void settled.then(() => {
      if (queues.get(peer) === settled) queues.delete(peer);
    });
    return next;
  }

  const relays = {
    /**
     * Opens (or reuses) the relay to a contact for one user.
     * @param {string} peer
     * @param {string} user
     * @returns {Promise<number>} the local relay port
     */
    open(peer, user) {
      if (relays.heldByOther(peer, user)) return Promise.reject(new Error(`RELAY_IN_USE: ${peer}`));
      const holders = users.get(peer) ?? new Set();
      holders.add(user);
      users.set(peer, holders);
      return inOrder(peer, async () => {
        const answer = await req('media.open', { peer });
        return Number(answer?.port);
      });
    },

    /**
     * Gives up one user's hold; the relay itself closes only with the last one.
     * @param {string} peer
     * @param {string} user
     * @returns {Promise<void>}
     */
    close(peer, user) {
      const holders = users.get(peer);
      if (!holders?.delete(user)) return Promise.resolve();
      if (holders.size > 0) return Promise.resolve();
      users.delete(peer);
      return inOrder(peer, () =>
        req('media.close', { peer }).then(
          () => undefined,
          () => undefined,
        ),
      );
    },

    /**
     * Replaces a user's link: its relay closes first (when nobody else holds it), then opens again.
     * @param {string} peer
     * @param {string} user
     * @returns {Promise<number>}
     */
    renew(peer, user) {
      void relays.close(peer, user);
      return relays.open(peer, user);
    },

    /**
     * @param {string} peer
     * @returns {boolean}
     */
    held(peer) {
      return users.has(peer);
    },

    /**
     * Whether another user holds the contact's relay, so that this one would get nothing through it.
     * @param {string} peer
     * @param {string} user
     */
    heldByOther(peer, user) {
      return [...(users.get(peer) ?? [])].some((one) => one !== user);
    },
  };
  return relays;
}
