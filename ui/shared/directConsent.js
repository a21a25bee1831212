// A contact whom no relay can reach may be reached directly, which shows them this computer's address. The user
// decides, once per contact while the program runs, and only when the window is there to ask in.

/**
 * @typedef {object} ConsentIo
 * @property {(identity: string, nearby: boolean) => Promise<boolean>} ask true when the user chooses to connect
 * @property {(identity: string) => unknown} allow lets the engine connect directly
 * @property {() => Promise<void>} ready settles once the window is shown and free to ask
 */

/** @param {ConsentIo} io @returns {(identity: unknown, nearby: unknown) => Promise<void>} */
export function createDirectConsent({ ask, allow, ready }) {
  /** @type {Set<string>} */
  const asked = new Set();
  let queue = Promise.resolve();
  return (identity, nearby) => {
    if (typeof identity !== 'string' || !/^[0-9a-f]{64}$/.test(identity) || asked.has(identity)) return queue;
    asked.add(identity);
    // One question at a time: a second card would dismiss the first.
    queue = queue
      .then(async () => {
        await ready();
        if (await ask(identity, nearby === true)) await allow(identity);
      })
      .catch(() => {});
    return queue;
  };
}
