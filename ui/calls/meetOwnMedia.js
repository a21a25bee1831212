// What I send into a meeting: my microphone and camera, a shared screen in place of the camera, and the camera's
// background effect. A change of what goes out takes its place on every link.

import { tr } from '../core/i18n.js';
import { userError } from '../core/errmap.js';
import { BG_UNAVAILABLE } from '../shared/call/background.js';
import { canSend, canUnmute } from '../shared/call/control.js';
import { cameraTrack, deviceNotice, openDevices } from '../shared/call/devices.js';

const CAMERA = { width: { ideal: 640 }, height: { ideal: 360 }, frameRate: { ideal: 24 } };

/**
 * @typedef {object} OwnMediaHost what my own media needs of the meeting controller
 * @property {() => any} state
 * @property {(change: object) => void} set
 * @property {() => import('../shared/call/control.js').Room} room
 * @property {() => string} me
 * @property {Map<string, RTCPeerConnection>} links
 * @property {{meter: (id: string, stream: MediaStream) => void}} levels
 * @property {(kind: string, fields?: object) => Promise<unknown>} announce
 * @property {(b: Record<string, any>, to?: string) => Promise<unknown>} sendCtlQuiet
 * @property {import('./meetings.js').MeetDeps} deps
 */

/** @param {OwnMediaHost} host */
export function createOwnMedia(host) {
  const { set, room, me, links, levels, announce, sendCtlQuiet, deps } = host;
  /** @type {MediaStream | null} */
  let local = null;
  /** @type {MediaStream | null} */
  let screen = null;
  /** The camera with its background effect, and the own sound: what goes out and what the own tile shows. */
  /** @type {{wrapped: import('./background.js').Wrapped, stream: MediaStream} | null} */
  let camEffect = null;

  function outgoing() {
    if (!host.state().room || !room().admitted || !canSend(room(), me())) return null;
    if (host.state().sharing && screen)
      return new MediaStream([...(local?.getAudioTracks() ?? []), ...screen.getVideoTracks()]);
    return camEffect?.stream ?? local;
  }

  /** Puts this track in place of the outgoing video (or audio) on every link. @param {'audio' | 'video'} kind */
  async function replaceEverywhere(kind) {
    const sending = outgoing();
    const [track] = kind === 'audio' ? (sending?.getAudioTracks() ?? []) : (sending?.getVideoTracks() ?? []);
    for (const pc of links.values()) {
      const transceiver = pc.getTransceivers().find((one) => one.receiver.track.kind === kind);
      await transceiver?.sender.replaceTrack(track ?? null).catch(() => undefined);
    }
  }

  const ownFlags = () => {
    const state = host.state();
    return { audio: !state.muted, video: !state.camOff && state.video, hand: state.raised, screen: state.sharing };
  };

  /** @param {boolean} video */
  async function openLocal(video) {
    const opened = await openDevices(deps.capture, video ? CAMERA : false);
    local = opened.stream;
    if (opened.mic) levels.meter(me(), local);
    return {
      mic: opened.mic,
      video: video && opened.cam,
      camOff: !(video && opened.cam),
      notice: deviceNotice(opened, video),
    };
  }

  /** @param {boolean} muted */
  function setMuted(muted) {
    for (const track of local?.getAudioTracks() ?? []) track.enabled = !muted;
    set({ muted });
    void announceState();
  }

  async function announceState() {
    const state = host.state();
    await announce('state', { mu: state.muted, cam: !state.camOff, sh: state.sharing, hand: state.raised });
    await sendCtlQuiet({ k: 'state', s: ownFlags() });
  }

  /** The device notice left once one of this kind works. @param {'mic' | 'cam'} kind */
  const noticeWithout = (kind) => {
    const { notice } = host.state();
    return notice && notice.toLowerCase().includes(kind) ? null : notice;
  };

  /**
   * A microphone for someone who has none yet: a viewer brought to the stage, or one plugged in after joining. It
   * goes out on every link at once. @returns {Promise<boolean>} whether one could be opened
   */
  async function openMic() {
    const opened = await openDevices(deps.capture, false);
    const [track] = opened.stream.getAudioTracks();
    if (!track || !host.state().room) {
      opened.stream.getTracks().forEach((one) => one.stop());
      set({ notice: deviceNotice(opened, false) });
      return false;
    }
    local ??= new MediaStream();
    local.addTrack(track);
    camEffect?.stream.addTrack(track);
    levels.meter(me(), local);
    set({ mic: true, notice: noticeWithout('mic') });
    await replaceEverywhere('audio');
    return true;
  }

  async function toggleMute() {
    if (!host.state().room) return;
    if (host.state().muted && !host.state().mic) {
      // A viewer off the stage sends nothing: no microphone is opened for it, even when asked to unmute.
      if (!canSend(room(), me()) || !(await openMic())) return;
    }
    if (host.state().muted && !canUnmute(room())) {
      set({ toast: tr('mg', 'mutedAsk') });
      return;
    }
    setMuted(!host.state().muted);
    if (!host.state().muted) set({ askUnmute: false });
  }

  async function toggleCam() {
    if (!host.state().room) return;
    if (!host.state().camOff) {
      stopEffect();
      for (const track of local?.getVideoTracks() ?? []) {
        track.stop();
        local?.removeTrack(track);
      }
      set({ camOff: true, bg: 'none' });
      if (!host.state().sharing) await replaceEverywhere('video');
    } else {
      const track = await cameraTrack(deps.capture, CAMERA);
      if (!track) {
        set({ notice: 'call.noCam' });
        return;
      }
      local ??= new MediaStream();
      local.addTrack(track);
      set({ camOff: false, video: true, notice: noticeWithout('cam') });
      if (!host.state().sharing) await replaceEverywhere('video');
    }
    void announceState();
  }

  function stopEffect() {
    camEffect?.wrapped.stop();
    camEffect = null;
  }

  /**
   * Blurs or replaces the camera's background. The first effect wraps the camera, and the composed track takes its
   * place on every link; later choices only change what it draws.
   * @param {import('./background.js').BgChoice} choice
   */
  async function setBackground(choice) {
    if (!host.state().room || !deps.applyBackground || !deps.backgroundMode) return;
    const camera = local?.getVideoTracks()[0];
    if (host.state().camOff || !camera) {
      set({ toast: 'meet.camFirst' });
      return;
    }
    const mode = deps.backgroundMode(choice);
    set({ bg: choice });
    if (camEffect) {
      camEffect.wrapped.setMode(mode);
      return;
    }
    if (mode.kind === 'none') return;
    const wrapped = deps.applyBackground(camera, mode, () => set({ toast: BG_UNAVAILABLE }));
    camEffect = { wrapped, stream: new MediaStream([...(local?.getAudioTracks() ?? []), wrapped.track]) };
    set({});
    if (!host.state().sharing) await replaceEverywhere('video');
  }

  async function toggleShare() {
    if (!host.state().room) return;
    if (host.state().sharing) {
      screen?.getTracks().forEach((track) => track.stop());
      screen = null;
      set({ sharing: false });
      await replaceEverywhere('video');
      void announceState();
      return;
    }
    if (!deps.captureScreen) throw userError(tr('mg', 'noScreenShare'));
    const captured = await deps.captureScreen({ video: { frameRate: { ideal: 15 } }, audio: false });
    const [track] = captured.getVideoTracks();
    if (!track || !host.state().room) {
      captured.getTracks().forEach((one) => one.stop());
      return;
    }
    track.contentHint = 'detail';
    screen = captured;
    track.addEventListener('ended', () => screen === captured && void toggleShare());
    set({ sharing: true });
    await replaceEverywhere('video');
    void announceState();
  }

  function toggleHand() {
    if (!host.state().room) return;
    set({ raised: !host.state().raised });
    void announceState();
  }

  /** Stops everything I capture, when the meeting ends. */
  function stop() {
    stopEffect();
    for (const stream of [local, screen]) stream?.getTracks().forEach((track) => track.stop());
    local = screen = null;
  }

  return {
    outgoing,
    ownFlags,
    openLocal,
    setMuted,
    toggleMute,
    toggleCam,
    setBackground,
    toggleShare,
    toggleHand,
    stop,
    local: () => local,
    screen: () => screen,
    /** What the own tile shows: the camera with its effect, else the camera. */
    shown: () => camEffect?.stream ?? local,
  };
}
