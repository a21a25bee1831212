// The meeting's mesh: one WebRTC link to each person, set up like a one-to-one call through the engine's relay for
// that person, with offers, answers and the media that arrives on each link.

import { canSend } from '../shared/call/control.js';
import { nameStreams } from '../shared/call/sdp.js';

const MESH_MAX = 6;
const GATHER_MS = 1_500;

/**
 * @typedef {object} LinksHost what the links need of the meeting controller
 * @property {() => any} state
 * @property {(change: object) => void} set
 * @property {() => import('../shared/call/control.js').Room} room
 * @property {() => string} me
 * @property {() => boolean} inMeeting
 * @property {Map<string, RTCPeerConnection>} links
 * @property {Map<string, MediaStream>} streams each person's received media, also when a relay passed it on
 * @property {Map<string, string>} via the link that brings each person's media
 * @property {Map<string, {sdp: string}>} heldOffers offers from people not admitted yet
 * @property {() => MediaStream | null} outgoing
 * @property {(id: string) => boolean} onStage
 * @property {(id: string, change: Partial<import('./meetings.js').Peer>) => void} markPeer
 * @property {(id: string) => void} connected a link reached its person
 * @property {(kind: string, fields?: object) => Promise<unknown>} sendMeet
 * @property {ReturnType<typeof import('./meetTree.js').createRelayTree>} tree
 * @property {ReturnType<typeof import('./meetLevels.js').createLevels>} levels
 * @property {ReturnType<typeof import('./meetSecurity.js').createMeetSecurity>} security
 * @property {ReturnType<typeof import('./meetRecording.js').createMeetRecording>} recording
 * @property {import('./meetings.js').MeetDeps} deps
 */

/** @param {LinksHost} host */
export function createMeetLinks(host) {
  const { set, room, me, inMeeting, links, streams, via, heldOffers, outgoing, onStage, markPeer, sendMeet } = host;
  const { tree, levels, security, recording, deps } = host;

  /**
   * Puts what I send on the offer's lines. The first line of each kind also sends when I have nothing for it yet:
   * an empty slot, so that a microphone or camera turned on later, or a move to the stage, reaches the far end.
   * @param {RTCPeerConnection} pc @param {MediaStream | null} sending
   */
  function sendOn(pc, sending) {
    const slotted = new Set();
    for (const transceiver of pc.getTransceivers()) {
      const kind = transceiver.receiver.track.kind;
      const first = !slotted.has(kind);
      slotted.add(kind);
      const [track] = kind === 'audio' ? (sending?.getAudioTracks() ?? []) : (sending?.getVideoTracks() ?? []);
      if (transceiver.sender.track) continue;
      if (track && sending) {
        void transceiver.sender.replaceTrack(track);
        transceiver.sender.setStreams?.(sending);
      } else if (!first) continue;
      transceiver.direction = 'sendrecv';
    }
  }

  /**
   * @param {string} id
   * @param {boolean} [offering] an answer takes the offer's own lines, which exist only once the offer is set
   */
  function newLink(id, offering = true) {
    const certificate = security.certificate();
    const pc = new RTCPeerConnection({
      iceServers: [],
      bundlePolicy: 'max-bundle',
      rtcpMuxPolicy: 'require',
      ...(certificate ? { certificates: [certificate] } : {}),
    });
    const sending = outgoing();
    /** @type {('audio' | 'video')[]} */
    const kinds = offering ? ['audio', 'video'] : [];
    for (const kind of kinds) {
      const [track] = kind === 'audio' ? (sending?.getAudioTracks() ?? []) : (sending?.getVideoTracks() ?? []);
      if (track && sending) pc.addTransceiver(track, { direction: 'sendrecv', streams: [sending] });
      else pc.addTransceiver(kind, { direction: 'sendrecv' });
    }
    if (offering) tree.forwardOn(pc, id);
    pc.addEventListener('track', (event) => {
      const owner = tree.ownerOf(id, event.streams[0]?.id);
      const stream = streams.get(owner) ?? new MediaStream();
      if (!stream.getTracks().includes(event.track)) stream.addTrack(event.track);
      streams.set(owner, stream);
      via.set(owner, id);
      if (owner !== id && host.state().peers[owner]?.state !== 'on') markPeer(owner, { state: 'on' });
      if (event.track.kind === 'audio') {
        levels.meter(owner, stream);
        recording.mixIn(stream);
      }
      if (tree.isStageSource(id)) tree.reforwardSoon();
      set({});
    });
    pc.addEventListener('connectionstatechange', () => {
      if (links.get(id) !== pc) return;
      if (pc.connectionState === 'connected') {
        markPeer(id, { state: 'on' });
        host.connected(id);
        security.announceFingerprint(id);
        void security.refreshCode();
      } else if (pc.connectionState === 'failed') markPeer(id, { state: 'failed' });
      tree.watchRelay(id, pc.connectionState);
    });
    links.set(id, pc);
    markPeer(id, { state: 'connecting' });
    return pc;
  }

  /** The description as it goes out: each stream named for its person, and no candidates. @param {RTCPeerConnection} pc */
  function wireSdp(pc) {
    return deps.calls.stripCandidates(nameStreams(pc.localDescription?.sdp ?? '', tree.streamNames()));
  }

  /** @param {string} id @param {boolean} [forget] */
  function dropLink(id, forget = true) {
    const pc = links.get(id);
    links.delete(id);
    for (const [owner, link] of [...via]) {
      if (link !== id && owner !== id) continue;
      via.delete(owner);
      streams.delete(owner);
      levels.drop(owner);
    }
    streams.delete(id);
    levels.drop(id);
    if (pc) {
      pc.close();
      void deps.relays.close(id, 'meet');
    }
    if (forget) {
      const peers = { ...host.state().peers };
      delete peers[id];
      set({ peers });
    }
  }

  /** @param {string} id */
  async function offerTo(id) {
    // Nothing of mine goes out before I am let in: those I would offer to offer to me once I am.
    if (id === me() || links.has(id) || !inMeeting() || !room().admitted) return;
    const stage = Object.keys(room().roles).filter((one) => one !== me() && canSend(room(), one) && links.has(one));
    if (onStage(id) && stage.length + 2 > MESH_MAX) {
      set({ full: true });
      return;
    }
    try {
      const pc = newLink(id);
      await pc.setLocalDescription(await pc.createOffer());
      await deps.calls.waitGathering(pc, GATHER_MS);
      if (links.get(id) !== pc) return;
      await sendMeet('offer', { to: id, sdp: wireSdp(pc) });
    } catch (error) {
      console.warn(error);
      markPeer(id, { state: 'failed' });
    }
  }

  /** @param {string} from @param {string} sdp */
  async function answerOffer(from, sdp) {
    // Both sides offered at once: the one with the greater id keeps its own offer, and the other answers it.
    if (links.get(from)?.signalingState === 'have-local-offer' && me() > from) return;
    if (links.has(from)) dropLink(from, false);
    const pc = newLink(from, false);
    const port = await deps.relays.renew(from, 'meet');
    await pc.setRemoteDescription({ type: 'offer', sdp });
    sendOn(pc, outgoing());
    await pc.setLocalDescription(await pc.createAnswer());
    await deps.calls.waitGathering(pc, GATHER_MS);
    if (links.get(from) !== pc) return;
    await deps.calls.addProxyCandidates(pc, port, deps.localIps());
    await sendMeet('answer', { to: from, sdp: wireSdp(pc) });
  }

  /** @param {string} from @param {string} sdp */
  async function takeAnswer(from, sdp) {
    const pc = links.get(from);
    // An answer to an offer that gave way to the other side's.
    if (pc?.signalingState !== 'have-local-offer') return;
    const port = await deps.relays.open(from, 'meet');
    await pc.setRemoteDescription({ type: 'answer', sdp });
    await deps.calls.addProxyCandidates(pc, port, deps.localIps());
  }

  /** @param {string} from @param {string} sdp */
  async function handleOffer(from, sdp) {
    heldOffers.delete(from);
    try {
      await answerOffer(from, sdp);
    } catch (error) {
      console.warn(error);
      markPeer(from, { state: 'failed' });
    }
  }

  return { offerTo, takeAnswer, dropLink, handleOffer };
}
