// What the meeting does on each effect of a new room: the bodies it sends, my own mute and camera on a host's
// word, being let in or turned away, break-out rooms, a change of host and the passcode's challenge.

import { PC_TRIES, canSend } from '../shared/call/control.js';
import { challengeAnswer } from '../shared/call/passcode.js';
import { randomHex } from '../shared/values.js';
import { tr } from '../core/i18n.js';
import { effectNotice } from './meetNotices.js';
import { MEET_V } from './meetState.js';

/**
 * @typedef {object} EffectsHost what the room's effects need of the meeting controller
 * @property {() => any} state
 * @property {(change: object) => void} set
 * @property {() => import('../shared/call/control.js').Room} room
 * @property {() => string} me
 * @property {Map<string, RTCPeerConnection>} links
 * @property {Map<string, {sdp: string}>} heldOffers
 * @property {Set<string>} owedOffers
 * @property {Map<string, number>} wrongPasscodes
 * @property {() => string} typedPasscode
 * @property {() => {m: string, prev: string, sig: string} | null} handover
 * @property {() => ReturnType<typeof setTimeout> | undefined} waitTimer
 * @property {() => void} heardHost
 * @property {(b: Record<string, any>, to?: string) => Promise<unknown>} sendCtl
 * @property {(kind: string, fields?: object) => Promise<void>} sendMeet
 * @property {(kind: string, fields?: object) => Promise<unknown>} announce
 * @property {(id: string) => Promise<void>} afterAdmission
 * @property {() => Promise<void>} answerHeld
 * @property {(id: string) => boolean} sameRoomAs
 * @property {(id: string, change: Partial<import('./meetings.js').Peer>) => void} markPeer
 * @property {(id: string) => Promise<void>} offerTo
 * @property {(id: string, forget?: boolean) => void} dropLink
 * @property {() => void} cleanup
 * @property {ReturnType<typeof import('./meetOwnMedia.js').createOwnMedia>} own
 * @property {ReturnType<typeof import('./meetSecurity.js').createMeetSecurity>} security
 * @property {ReturnType<typeof import('./meetTree.js').createRelayTree>} tree
 * @property {() => import('./meetBanners.js').Banner | null} myBanner
 * @property {import('./meetings.js').MeetDeps} deps
 */

/** @param {EffectsHost} host */
export function createMeetEffects(host) {
  const {
    state,
    set,
    room,
    me,
    links,
    heldOffers,
    owedOffers,
    wrongPasscodes,
    typedPasscode,
    handover,
    waitTimer,
    heardHost,
    sendCtl,
    sendMeet,
    announce,
    afterAdmission,
    answerHeld,
    sameRoomAs,
    markPeer,
    offerTo,
    dropLink,
    cleanup,
    own,
    security,
    tree,
    myBanner,
    deps,
  } = host;

  /** @param {import('../shared/call/control.js').Effect} effect */
  async function runEffect(effect) {
    const notice = effectNotice(effect, me(), deps.nameOf);
    switch (effect.e) {
      case 'send':
        await sendCtl(effect.b, effect.to);
        if (effect.b.k === 'admit' && state().host === me()) {
          // An admit to one person lets in only them again; the others are in already.
          const ids = effect.to ? [effect.to] : Object.keys(effect.b.roles);
          for (const id of ids) if (id !== me()) await afterAdmission(id);
        }
        return;
      case 'mute':
        if (!state().muted) own.setMuted(true);
        set({ toast: notice });
        return;
      case 'stop-video':
        if (!state().camOff) await own.toggleCam();
        return;
      case 'ask-unmute':
        set({ askUnmute: true, toast: notice });
        return;
      case 'admitted':
        clearTimeout(waitTimer());
        set({ knocking: false, waitLong: false });
        await announce('join', { rx: canSend(room(), me()) ? 0 : 1 });
        await answerHeld();
        return;
      case 'denied': {
        const m = /** @type {string} */ (state().meetingId);
        const wrong = effect.reason === 'passcode' ? (wrongPasscodes.get(m) ?? 0) + 1 : 0;
        if (wrong) wrongPasscodes.set(m, wrong);
        cleanup();
        set({ toast: wrong >= PC_TRIES ? tr('mg', 'tooManyTries') : notice });
        return;
      }
      case 'removed':
      case 'ended':
        cleanup();
        set({ toast: notice });
        return;
      case 'drop':
        if (effect.id) dropLink(effect.id);
        return;
      case 'knock':
        set({ toast: notice });
        return;
      case 'recording':
        set({ toast: notice });
        return;
      case 'breakout':
        for (const id of [...links.keys()]) {
          if (!sameRoomAs(id)) {
            dropLink(id, false);
            markPeer(id, { state: 'elsewhere' });
          }
        }
        // An offer from someone dealt into another room was for a link that they drop now.
        for (const id of [...heldOffers.keys()])
          if (Object.hasOwn(room().roles, id) && !sameRoomAs(id)) heldOffers.delete(id);
        set({ sub: effect.room });
        await answerHeld();
        for (const id of [...owedOffers]) if (!Object.hasOwn(room().roles, id)) owedOffers.delete(id);
        for (const id of Object.keys(room().roles)) {
          if (!sameRoomAs(id)) continue;
          const owed = owedOffers.delete(id);
          if ((id > me() || owed) && !links.has(id)) await offerTo(id);
        }
        return;
      case 'host-changed': {
        heardHost();
        set({ toast: notice });
        if (effect.me && room().hadPc && !room().passcodeHash) set({ waitingRoom: true, toast: tr('mg', 'noHash') });
        if (effect.me) {
          await sendCtl({ k: 'host', id: me() });
          // Only the hand-over of the host just lost names me; an earlier host's names a room that is gone.
          const held = handover();
          const ho =
            held && held.m === state().meetingId && held.prev === effect.prev ? { prev: held.prev, ho: held.sig } : {};
          await sendMeet('start', {
            mode: room().mode,
            pv: MEET_V,
            ...(room().hadPc ? { pc: 1 } : {}),
            ...(room().passcodeHash && room().pcKdf ? { kdf: room().pcKdf } : {}),
            prev: effect.prev,
            ...ho,
          });
          tree.retree();
        }
        return;
      }
      case 'challenge': {
        const nonce = randomHex(10) + randomHex(10).slice(0, 12);
        const answer = await challengeAnswer(room().passcodeHash ?? '', nonce, effect.to);
        // Written into the room as it is now: another body may have replaced it while the answer was worked out.
        const r = room();
        if (!r) return;
        r.challenges = { ...(r.challenges ?? {}), [effect.to]: answer };
        await sendCtl({ k: 'challenge', nonce, kdf: r.pcKdf ?? 1 }, effect.to);
        return;
      }
      case 'passcode': {
        if (!typedPasscode()) {
          cleanup();
          set({ toast: tr('mg', 'needsPasscode') });
          return;
        }
        // A challenge never talks me down to a quicker hash than the meeting announced.
        const kdf = Math.max(effect.kdf, myBanner()?.kdf ?? 1);
        const hash = await security.hashPasscode(/** @type {string} */ (state().meetingId), typedPasscode(), kdf);
        const pc = await challengeAnswer(hash, effect.nonce, me());
        await sendCtl({ k: 'knock', name: deps.myName(), pc, relay: deps.relayCap() }, room().host);
        return;
      }
      case 'share-pch':
        await sendCtl({ k: 'pch', h: effect.h, kdf: effect.kdf }, effect.to);
        return;
      case 'allow-recording':
        set({ toast: notice });
        return;
      case 'retree':
        tree.retree();
        return;
      case 'tree':
        await tree.takeTree(effect.parent ?? null);
        return;
      default:
    }
  }

  return { runEffect };
}
