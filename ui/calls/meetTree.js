// A webinar's relay tree: the host lays the viewers out, relays pass the stage on to their children, and a relay
// that stops is routed around. Streams are named for the person they come from, so a viewer however far down the
// tree knows whose picture it gets.

import { RELAY_CAP, applyCtl, canSend, livestreamTree } from '../shared/call/control.js';

export const RETREE_MS = 500;
export const RELAY_LOST_MS = 5_000;

/**
 * @typedef {object} TreeHost what the tree needs of the meeting controller
 * @property {() => any} state
 * @property {() => import('../shared/call/control.js').Room} room
 * @property {() => string} me
 * @property {() => boolean} inMeeting
 * @property {Map<string, RTCPeerConnection>} links
 * @property {Map<string, MediaStream>} streams each person's received media
 * @property {(id: string) => Promise<void>} offerTo
 * @property {(id: string, forget?: boolean) => void} dropLink
 * @property {(b: Record<string, any>, to?: string) => Promise<unknown>} sendCtl
 * @property {(r: import('../shared/call/control.js').Room, fx: import('../shared/call/control.js').Effect[]) => Promise<void>} settle
 * @property {(kind: string, fields?: object) => Promise<unknown>} announce
 * @property {() => number} relayCap how many viewers this computer passes the stage on to
 */

/** @param {TreeHost} host */
export function createRelayTree(host) {
  const { links, streams, room, me } = host;
  /** Relays that stopped: they carry no one for the rest of the webinar. */
  const lostRelays = new Set();
  /** @type {Map<string, ReturnType<typeof setTimeout>>} */
  const relayDown = new Map();
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let retreeTimer;
  let lastRetree = -Infinity;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let reforwardTimer;

  const webinar = () => host.state().room !== null && room().mode === 'webinar';
  /** @param {string} id */
  const childrenOf = (id) => Object.keys(room().parents).filter((child) => room().parents[child] === id);
  /** The children I serve: never more than I offered to relay for. */
  const myChildren = () => childrenOf(me()).slice(0, Math.max(0, Math.min(RELAY_CAP, host.relayCap())));
  /** Whose streams a relay passes on: people on stage, and its own parent. @param {string} id */
  const isStageSource = (id) => webinar() && (canSend(room(), id) || room().parents[me()] === id);
  /** Whether my link to this person carries the stage on, besides what I send myself. @param {string} id */
  const forwardsTo = (id) =>
    webinar() &&
    !canSend(room(), id) &&
    (room().parents[id] === me() || (host.state().host === me() && room().parents[id] === undefined));

  /**
   * Whose media a track on this link is. Streams are named for the person they come from; in a webinar the host
   * and the relays pass on the stage, so a stream from them may name someone on stage. Anything else is the link's.
   * @param {string} link @param {string | undefined} named
   */
  function ownerOf(link, named) {
    if (!named || named === link || named === me() || !webinar() || !canSend(room(), named)) return link;
    return link === host.state().host || !canSend(room(), link) ? named : link;
  }

  /** The person each local stream goes out as: whose media I pass on, else mine. @returns {(id: string) => string} */
  function streamNames() {
    const passedOn = new Map([...streams].map(([owner, stream]) => [stream.id, owner]));
    return (id) => passedOn.get(id) ?? me();
  }

  /** @param {RTCPeerConnection} pc @param {string} id */
  function forwardOn(pc, id) {
    if (!forwardsTo(id)) return;
    for (const [source, stream] of streams)
      if (source !== id && isStageSource(source)) for (const track of stream.getTracks()) pc.addTrack(track, stream);
  }

  /** New stage tracks reached a relay: its children's links are made again to carry them. */
  function reforwardSoon() {
    if (reforwardTimer !== undefined) return;
    reforwardTimer = setTimeout(async () => {
      reforwardTimer = undefined;
      if (!webinar()) return;
      for (const id of [...links.keys()]) {
        if (!forwardsTo(id)) continue;
        host.dropLink(id, false);
        await host.offerTo(id);
      }
    }, RETREE_MS);
  }

  /** A link to my parent, or as host to a relay, that stays down is a lost relay. @param {string} id @param {string} now */
  function watchRelay(id, now) {
    const down = now === 'failed' || now === 'disconnected' || now === 'closed';
    const watched =
      webinar() && (room().parents[me()] === id || (host.state().host === me() && childrenOf(id).length > 0));
    if (!down || !watched) {
      clearTimeout(relayDown.get(id));
      relayDown.delete(id);
      return;
    }
    if (relayDown.has(id)) return;
    relayDown.set(
      id,
      setTimeout(() => {
        relayDown.delete(id);
        if (!host.inMeeting()) return;
        if (host.state().host === me()) relayLost(id);
        else void host.announce('plost', { to: host.state().host, p: id });
      }, RELAY_LOST_MS),
    );
  }

  /** @param {string} id */
  function relayLost(id) {
    lostRelays.add(id);
    retree();
  }

  /** As host of a webinar: lays the viewers out again, at most once in a while. */
  function retree() {
    if (!webinar() || host.state().host !== me() || retreeTimer !== undefined) return;
    retreeTimer = setTimeout(
      () => {
        retreeTimer = undefined;
        lastRetree = Date.now();
        void runTree().catch((/** @type {unknown} */ error) => console.warn(error));
      },
      Math.max(0, lastRetree + RETREE_MS - Date.now()),
    );
  }

  async function runTree() {
    if (!webinar() || host.state().host !== me()) return;
    const r = room();
    const viewers = Object.keys(r.roles).filter((id) => id !== me() && r.roles[id] === 'attendee');
    /** @type {Record<string, number>} */
    const capacities = {};
    for (const id of viewers)
      capacities[id] = lostRelays.has(id) ? 0 : Math.max(0, Math.min(RELAY_CAP, Number(r.relay[id]) || 0));
    const { parents } = livestreamTree(me(), viewers, capacities);
    const b = { k: 'tree', parents };
    await host.sendCtl(b);
    const applied = applyCtl(room(), me(), b);
    await host.settle(applied.r, applied.fx);
    for (const id of viewers) if (room().parents[id] === me() && !links.has(id)) await host.offerTo(id);
  }

  /** My place in a new tree: offers to my children, and, when I only watch, no links but to them and my parent. */
  async function takeTree(/** @type {string | null} */ parent) {
    if (!webinar()) return;
    const children = new Set(canSend(room(), me()) ? childrenOf(me()) : myChildren());
    for (const child of children) if (!links.has(child)) await host.offerTo(child);
    if (canSend(room(), me())) return;
    for (const id of [...links.keys()]) if (id !== parent && !children.has(id)) host.dropLink(id, false);
  }

  function reset() {
    lostRelays.clear();
    for (const timer of relayDown.values()) clearTimeout(timer);
    relayDown.clear();
    clearTimeout(retreeTimer);
    clearTimeout(reforwardTimer);
    retreeTimer = reforwardTimer = undefined;
    lastRetree = -Infinity;
  }

  return {
    webinar,
    isStageSource,
    ownerOf,
    streamNames,
    forwardOn,
    reforwardSoon,
    watchRelay,
    relayLost,
    retree,
    takeTree,
    reset,
  };
}
