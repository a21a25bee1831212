// A contact whom no relay can reach may be reached directly, which shows them this computer's address. The user
// decides, once per contact while the program runs, and only when the window is there to ask in.

/**
 * @typedef {object} ConsentIo
 * @property {() => Promise<string>} mode the engine's protection mode: "off", "unverified" or "everyone"
 * @property {(identity: string, nearby: boolean) => Promise<boolean>} ask true when the user chooses to connect
 * @property {(identity: string) => Promise<unknown>} tell says that the address stays hidden from this contact
 * @property {(identity: string) => Promise<unknown>} allow lets the engine connect directly
 * @property {(identity: string) => Promise<unknown>} waits notes in the chat that the contact waits for a relay
 * @property {(error: unknown) => unknown} failed
 * @property {() => Promise<void>} ready settles once the window is shown and free to ask
 */

/** @param {ConsentIo} io @returns {(identity: unknown, nearby: unknown) => Promise<void>} */
export function createDirectConsent({ mode, ask, tell, allow, waits, failed, ready }) {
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
        // The engine lets a contact see the address only where it hides it from unverified contacts alone.
        if ((await mode()) !== 'unverified') {
          await tell(identity);
        } else if (await ask(identity, nearby === true)) {
          return void (await allow(identity));
        }
        await waits(identity);
      })
      .catch((error) => void failed(error));
    return queue;
  };
}
