// Recording a meeting on this computer: the composed picture and everyone's sound into one file that the user
// chose. Nothing is recorded before everyone was told, and a file that can no longer be written stops it.

import { tr } from '../core/i18n.js';
import { applyCtl, canRecord } from '../shared/call/control.js';
import { RECORD_LOST, createAppendChain, pickContainer, recordingName } from '../shared/call/recording.js';

/**
 * @typedef {object} RecordingHost what recording needs of the meeting controller
 * @property {() => any} state
 * @property {(change: object) => void} set
 * @property {() => import('../shared/call/control.js').Room} room
 * @property {() => string} me
 * @property {() => MediaStream | null} local
 * @property {Map<string, MediaStream>} streams
 * @property {() => AudioContext} audio the meeting's audio context, made when missing
 * @property {() => AudioContext | null} openAudio the one that exists, if any
 * @property {(b: Record<string, any>, to?: string) => Promise<unknown>} sendCtl
 * @property {(b: Record<string, any>, to?: string) => Promise<unknown>} sendCtlQuiet
 */

/** @param {RecordingHost} host */
export function createMeetRecording(host) {
  /** @type {{recorder: MediaRecorder, path: string, chain: ReturnType<typeof createAppendChain>, mix: MediaStreamAudioDestinationNode, finished: Promise<void>, quiet: boolean} | null} */
  let rec = null;
  /** A start under way: the notice going out, the save dialog open. A further press meanwhile does nothing. */
  let starting = false;

  /** @param {MediaStream} stream */
  function mixIn(stream) {
    const audio = host.openAudio();
    if (!rec || !audio || !stream.getAudioTracks().length) return;
    try {
      audio.createMediaStreamSource(stream).connect(rec.mix);
    } catch {
      // A stream the context cannot read is left out of the sound, not out of the picture.
    }
  }

  /**
   * Starts or stops recording this meeting to a file the user picks. Nothing is recorded before everyone was told.
   * @param {(command: string, args?: object | Uint8Array, options?: object) => Promise<any>} invoke
   * @param {HTMLCanvasElement} canvas the composed picture
   */
  async function toggleRecording(invoke, canvas) {
    if (!host.state().room || starting) return;
    if (rec) return stopRecording(false);
    if (!canRecord(host.room(), host.me())) {
      host.set({ toast: tr('mg', 'mayNotRecord') });
      return;
    }
    starting = true;
    try {
      await startRecording(invoke, canvas);
    } finally {
      starting = false;
    }
  }

  /**
   * @param {(command: string, args?: object | Uint8Array, options?: object) => Promise<any>} invoke
   * @param {HTMLCanvasElement} canvas
   */
  async function startRecording(invoke, canvas) {
    try {
      await host.sendCtl({ k: 'recording', on: true });
    } catch {
      host.set({ toast: 'uxerr.record' });
      return;
    }
    const type = pickContainer((one) => MediaRecorder.isTypeSupported(one));
    const path = await invoke('rec_open', { name: recordingName(new Date(), type) }).catch(() => null);
    if (!path || !host.state().room) {
      await host.sendCtlQuiet({ k: 'recording', on: false });
      return;
    }
    const own = applyCtl(host.room(), host.me(), { k: 'recording', on: true });
    host.set({ room: own.r });
    const mix = host.audio().createMediaStreamDestination();
    const stream = new MediaStream([...canvas.captureStream(15).getVideoTracks(), ...mix.stream.getAudioTracks()]);
    const recorder = type
      ? new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: 1_500_000 })
      : new MediaRecorder(stream);
    /** @type {() => void} */
    let done = () => {};
    const finished = new Promise((resolve) => (done = () => resolve(undefined)));
    const chain = createAppendChain(
      (chunk) => invoke('rec_append', chunk, { headers: { 'x-path': encodeURIComponent(path) } }),
      () => {
        // The file can no longer be written: a recording with a hole is worth nothing, so it stops here.
        host.set({ toast: RECORD_LOST });
        void stopRecording(false);
      },
    );
    rec = { recorder, path, chain, mix, finished, quiet: false };
    const local = host.local();
    if (local) mixIn(local);
    for (const one of host.streams.values()) mixIn(one);
    recorder.addEventListener('dataavailable', (event) => {
      if (event.data.size > 0) void chain.push(async () => new Uint8Array(await event.data.arrayBuffer()));
    });
    const current = rec;
    recorder.addEventListener('stop', async () => {
      await chain.drain();
      void invoke('rec_close', { path }).catch(() => undefined);
      done();
      if (rec === current) rec = null;
      if (current.quiet) return;
      host.set({ recording: false, recPath: path });
      if (host.state().room) {
        await host.sendCtlQuiet({ k: 'recording', on: false });
        const off = applyCtl(host.room(), host.me(), { k: 'recording', on: false });
        host.set({ room: off.r });
      }
    });
    recorder.start(4000);
    host.set({ recording: true, recPath: path });
  }

  /** @param {boolean} quiet stop without telling anyone (the meeting is being left) */
  async function stopRecording(quiet) {
    const current = rec;
    if (!current) return;
    current.quiet = quiet;
    if (current.recorder.state !== 'inactive') current.recorder.stop();
    await current.finished;
  }

  return { mixIn, toggleRecording, stopRecording, active: () => rec !== null, starting: () => starting };
}
