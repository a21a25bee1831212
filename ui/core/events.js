// Subscriptions: to the engine's events, to incoming bodies, and to what happens inside the page.

/**
 * @template T
 * @typedef {object} Topic
 * @property {(handler: (value: T) => unknown) => () => void} on the result unsubscribes
 * @property {(value: T) => void} emit
 */

/** Runs a step whose failure must not stop its neighbours. @param {() => unknown} step */
export async function attempt(step) {
  try {
    await step();
  } catch (error) {
    console.error(error);
  }
}

/** @template [T=void] @returns {Topic<T>} */
export function createTopic() {
  /** @type {Set<(value: T) => unknown>} */
  const handlers = new Set();
  return {
    on(handler) {
      handlers.add(handler);
      return () => void handlers.delete(handler);
    },
    emit(value) {
      for (const handler of [...handlers]) attempt(() => handler(value));
    },
  };
}

/** @typedef {{type: string, [key: string]: any}} EngineEvent */
/** @typedef {{conv: string, id: string, from: string, body: import('../shared/bodies.js').Body}} Arrival */

/** @type {Topic<EngineEvent>} */
export const engineEvents = createTopic();

/** A message with a body has arrived, and its conversation's rows already hold it. @type {Topic<Arrival>} */
export const arrivals = createTopic();

/** The page has sent a body. @type {Topic<{conv: string, id: string, body: import('../shared/bodies.js').Body}>} */
export const bodySent = createTopic();

/** `S.contacts` and `S.groups` were read again. */
export const chatsRefreshed = createTopic();

/** The chat screen is up and its list is loaded: the time for a feature to start. */
export const appEntered = createTopic();

/** The main pane is about to show this conversation, or none. @type {Topic<string | null>} */
export const chatSwitched = createTopic();

/**
 * @param {string} type an event type; "mesh.*" for a family of them, "*" for all
 * @param {(event: EngineEvent) => unknown} handler
 */
export function onEngine(type, handler) {
  const prefix = type.endsWith('*') ? type.slice(0, -1) : null;
  return engineEvents.on(
    (event) => (prefix === null ? event.type === type : event.type.startsWith(prefix)) && handler(event),
  );
}

/** @param {string} kind the body's `t`, or "*" @param {(arrival: Arrival) => unknown} handler */
export const onBody = (kind, handler) =>
  arrivals.on((arrival) => (kind === '*' || arrival.body.t === kind) && handler(arrival));
