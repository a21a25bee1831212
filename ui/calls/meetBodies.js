// The bodies that come from the others in my meeting: control bodies for the room, joins, links' offers and
// answers, each one's state, leaving and the end. Each is taken only from one who may send it.

import { admitBody, applyCtl, canSend, isHostish, validateCtl } from '../shared/call/control.js';
import { hostOf } from '../shared/call/meetHost.js';
import { maySend } from '../shared/call/senders.js';
import { tr } from '../core/i18n.js';
import { KNOCK_REPEAT_MS, READMIT_MS } from './meetState.js';

/**
 * @typedef {object} BodiesHost what the meeting's bodies need of the meeting controller
 * @property {() => any} state
 * @property {(change: object) => void} set
 * @property {() => import('../shared/call/control.js').Room} room
 * @property {() => string} me
 * @property {() => boolean} inMeeting
 * @property {Map<string, RTCPeerConnection>} links
 * @property {Map<string, {sdp: string}>} heldOffers
 * @property {Set<string>} owedOffers
 * @property {Set<string>} waitingJoins
 * @property {Map<string, number>} lastKnock
 * @property {Map<string, number>} readmitted
 * @property {() => import('../shared/call/board.js').Board} board
 * @property {(b: Record<string, any>, to?: string) => Promise<unknown>} sendCtl
 * @property {(b: Record<string, any>, to?: string) => Promise<unknown>} sendCtlQuiet
 * @property {(kind: string, fields?: object) => Promise<unknown>} announce
 * @property {(r: import('../shared/call/control.js').Room, fx: import('../shared/call/control.js').Effect[]) => Promise<void>} settle
 * @property {(id: string) => Promise<void>} afterAdmission
 * @property {() => Promise<void>} answerHeld
 * @property {(id: string) => boolean} onStage
 * @property {(id: string) => string | undefined} roomOf
 * @property {(id: string) => boolean} sameRoomAs
 * @property {(id: string, change: Partial<import('./meetings.js').Peer>) => void} markPeer
 * @property {(id: string) => Promise<void>} offerTo
 * @property {(id: string, forget?: boolean) => void} dropLink
 * @property {() => void} cleanup
 * @property {() => boolean} webinar
 * @property {ReturnType<typeof import('./meetLinks.js').createMeetLinks>} mesh
 * @property {ReturnType<typeof import('./meetSecurity.js').createMeetSecurity>} security
 * @property {ReturnType<typeof import('./meetTree.js').createRelayTree>} tree
 * @property {ReturnType<typeof import('./meetHostActions.js').createHostActions>} hostActions
 * @property {() => import('./meetBanners.js').Banner | null} myBanner
 */

/** @param {BodiesHost} host */
export function createMeetBodies(host) {
  const {
    state,
    set,
    room,
    me,
    inMeeting,
    links,
    heldOffers,
    owedOffers,
    waitingJoins,
    lastKnock,
    readmitted,
    board,
    sendCtl,
    sendCtlQuiet,
    announce,
    settle,
    afterAdmission,
    answerHeld,
    onStage,
    roomOf,
    sameRoomAs,
    markPeer,
    offerTo,
    dropLink,
    cleanup,
    webinar,
    mesh,
    security,
    tree,
    hostActions,
    myBanner,
  } = host;

  /** @param {string} from @param {Record<string, any>} body */
  async function onMeetingBody(from, body) {
    const r = room();
    const admittedFrom = Object.hasOwn(r.roles, from);
    switch (body.k) {
      case 'ctl': {
        let b;
        try {
          b = validateCtl(body.b);
        } catch {
          return;
        }
        if (b.k === 'knock') {
          if (admittedFrom) {
            // Someone already in knocks again only from a page that started over, one that crashed without leaving,
            // say: as host I let that page in again with an admit to them alone, once in a while each, so that
            // knocks never copy the admit into the chat at their own rate. The link to their old page went with it.
            if (r.host !== me() || Date.now() - (readmitted.get(from) ?? -Infinity) < READMIT_MS) return;
            readmitted.set(from, Date.now());
            dropLink(from, false);
          }
          const waiting = r.lobby.some((one) => one.id === from);
          const previous = lastKnock.get(from) ?? 0;
          lastKnock.set(from, Date.now());
          if (waiting && b.pc === undefined && Date.now() - previous < KNOCK_REPEAT_MS) return;
        }
        const bannerHost = hostOf({ banner: myBanner() });
        // Who may send what stands in one table of the shared rules; a host claim from outside counts only from
        // the host the banner names.
        const claimsHost = !r.admitted && from === bannerHost && (b.k === 'admit' || b.k === 'host');
        if (!claimsHost && !maySend(r, from, b.k)) return;
        if (b.k === 'wb') {
          const op = b.op;
          if (Number(op.c) > board().clock + 1000 || (op.o === 'clear' && !isHostish(r, from))) return;
          if (!board().apply(from, op, { host: isHostish(r, from) })) return;
          set({ board: board().clock });
        }
        const before = new Set(Object.keys(r.roles));
        const wasOnStage = canSend(r, me());
        const { r: next, fx } = applyCtl(r, from, b, Date.now(), bannerHost);
        await settle(next, fx);
        if (!inMeeting()) return;
        if (b.k === 'roles' && !wasOnStage && canSend(room(), me())) await announce('join');
        if (b.k === 'admit' || b.k === 'roles') await answerHeld();
        if (b.k === 'admit') {
          for (const id of Object.keys(room().roles)) {
            if (before.has(id) || id === me()) continue;
            // Someone outside knows only the host: the host lets in whom a co-host admitted.
            if (state().host === me()) await sendCtl(admitBody(room(), []), id);
            if (state().recording) await sendCtlQuiet({ k: 'recording', on: true }, id);
            await afterAdmission(id);
          }
          if (isHostish(room(), me())) tree.retree();
        }
        if (b.k === 'knock') tree.retree();
        return;
      }
      case 'join':
        if (r.banned.includes(from)) return;
        if (!admittedFrom) {
          waitingJoins.add(from);
          // An older phone sends a join without a version and never knocks: an open meeting takes it in at once.
          if (body.v === undefined && r.host === me() && !r.locked && !r.passcodeHash && !r.hadPc && !r.waitingRoom)
            await hostActions.admit(from);
          return;
        }
        // Viewers of a webinar are reached along the tree.
        if (body.rx === 1 || (webinar() && !canSend(r, from))) {
          if (isHostish(r, me())) tree.retree();
          return;
        }
        if (onStage(me()) && sameRoomAs(from)) await offerTo(from);
        return;
      case 'plost':
        if (state().host === me() && typeof body.p === 'string' && r.parents[from] === body.p) tree.relayLost(body.p);
        return;
      case 'fp':
        if (typeof body.fp !== 'string' || body.fp.length >= 200) return;
        await security.heard(from, body.fp);
        return;
      case 'offer':
        if (typeof body.sdp !== 'string') return;
        // Nothing of mine goes out before I am let in: even the host's offer waits for its admit.
        if (!r.admitted || (!admittedFrom && from !== r.host)) {
          heldOffers.set(from, { sdp: body.sdp });
          return;
        }
        if (!sameRoomAs(from)) {
          // Someone in another room drops this link as they learn of their room; someone in none waits for the
          // rooms to close, and keeps their offer until then.
          if (roomOf(from) === undefined) heldOffers.set(from, { sdp: body.sdp });
          // Someone who heard of a change before me offers at once, and offers no more: once we share a room, I do.
          else owedOffers.add(from);
          return;
        }
        await mesh.handleOffer(from, body.sdp);
        return;
      case 'answer':
        if (typeof body.sdp === 'string') await mesh.takeAnswer(from, body.sdp);
        return;
      case 'state':
        if (!admittedFrom && !links.has(from)) return;
        markPeer(from, {
          muted: Boolean(body.mu),
          cam: body.cam !== false,
          sharing: Boolean(body.sh),
          hand: Boolean(body.hand),
        });
        return;
      case 'leave': {
        dropLink(from);
        // Newer clients send a control leave of their own; for an older one it is applied here.
        if (body.v !== undefined || !Object.hasOwn(r.roles, from)) return;
        const { r: next, fx } = applyCtl(r, from, { k: 'leave' });
        await settle(next, fx);
        return;
      }
      case 'end':
        if (from === r.host) {
          cleanup();
          set({ toast: tr('mg', 'ended') });
        }
        return;
      default:
    }
  }

  return { onMeetingBody };
}
