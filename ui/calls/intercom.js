// The intercom: a walkie-talkie for a group. The engine decides the floor and carries the frames; the page records,
// encodes, decodes and plays them, through a loopback bridge to the engine's port.

import { html, nothing } from 'lit-html';
import { FRAME, RATE, floorReduce, rxPacket, startAudio, statusOf, txPacket } from '../shared/call/intercom.js';

const BITRATE = 20_000;
const FRAME_US = 20_000;
const EMERGENCY = 'darurat';
const CHANNELS = /** @type {const} */ ([
  ['umum', 'ic.general'],
  [EMERGENCY, 'ic.emergency'],
]);

/** Whether this page can encode and decode the intercom's audio. */
export const codecsAvailable = () => typeof AudioEncoder === 'function' && typeof AudioDecoder === 'function';

/** One packet alone in a bridge batch: its length, big-endian, then its bytes. @param {Uint8Array} packet */
export function batchOf(packet) {
  const out = new Uint8Array(2 + packet.length);
  out[0] = packet.length >> 8;
  out[1] = packet.length & 0xff;
  out.set(packet, 2);
  return out;
}

/**
 * @typedef {object} IntercomDeps
 * @property {(method: string, params?: object) => Promise<any>} req
 * @property {(key: string, vars?: Record<string, string | number>) => string} tr
 * @property {(name: string) => unknown} icon
 * @property {(command: string, args?: object | Uint8Array, options?: object) => Promise<any>} invoke
 * @property {(onMessage: (bytes: ArrayBuffer) => void) => object} Channel
 * @property {(identity: string) => string} nameOf
 * @property {() => string} me
 * @property {(error: unknown) => string} friendly
 * @property {(handler: (event: any) => void) => () => void} onEvent
 * @property {(view: () => unknown, onClose: () => void) => {close: () => void}} show opens the dialog
 * @property {() => void} redraw
 * @property {string} workletUrl
 */

/**
 * @typedef {object} IntercomState
 * @property {string} chat
 * @property {string} name
 * @property {string} ch
 * @property {string | null} holder
 * @property {boolean} talking
 * @property {boolean} pressed
 * @property {boolean} ready
 * @property {boolean} admin
 * @property {string | null} note
 * @property {Record<string, string | number>} noteVars
 * @property {number | null} lat
 */

/** @param {IntercomDeps} deps */
export function createIntercom(deps) {
  /** @type {IntercomState | null} */
  let state = null;
  /** Everything that one opening holds, released by `close`. */
  /** @type {any} */
  let held = null;

  const render = () => deps.redraw();

  /** @param {Uint8Array} packet */
  function send(packet) {
    if (!held?.bridge) return;
    deps.invoke('udp_send', batchOf(packet), { headers: { 'x-id': String(held.bridge) } }).catch(() => {});
  }

  /** @param {ArrayBuffer} bytes */
  function receive(bytes) {
    const packet = rxPacket(new Uint8Array(bytes));
    if (!packet || held?.decoder?.state !== 'configured') return;
    try {
      held.decoder.decode(new EncodedAudioChunk({ type: 'key', timestamp: packet.seq * FRAME_US, data: packet.opus }));
    } catch {
      // A frame that the decoder refuses is skipped.
    }
  }

  /** @param {any} own */
  async function startPlayback(own) {
    own.context = new AudioContext({ sampleRate: RATE });
    await own.context.audioWorklet.addModule(deps.workletUrl);
    own.player = new AudioWorkletNode(own.context, 'tavrin-pcm', { outputChannelCount: [1] });
    own.player.connect(own.context.destination);
    own.decoder = new AudioDecoder({
      output: (/** @type {AudioData} */ data) => {
        const samples = new Float32Array(data.numberOfFrames);
        data.copyTo(samples, { planeIndex: 0, format: 'f32-planar' });
        // The decoder's own rate, which need not be the one asked for: the player converts it.
        own.player.port.postMessage({ samples, rate: data.sampleRate }, [samples.buffer]);
        data.close();
      },
      error: () => {},
    });
    own.decoder.configure({ codec: 'opus', sampleRate: RATE, numberOfChannels: 1 });
    // Autoplay rules may start the context suspended; the click that opened the intercom allows it to run.
    await own.context.resume().catch(() => {});
  }

  /** @param {any} own */
  async function startCapture(own) {
    own.mic = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1 },
    });
    own.encoder = new AudioEncoder({
      output: (/** @type {EncodedAudioChunk} */ chunk) => {
        if (!state?.talking || !held?.bridge) return;
        const frame = new Uint8Array(chunk.byteLength);
        chunk.copyTo(frame);
        send(txPacket(Date.now(), frame));
      },
      error: () => {},
    });
    own.encoder.configure({
      codec: 'opus',
      sampleRate: RATE,
      numberOfChannels: 1,
      bitrate: BITRATE,
      opus: { frameDuration: FRAME_US },
    });
    const source = own.context.createMediaStreamSource(own.mic);
    own.capture = own.context.createScriptProcessor(1024, 1, 1);
    own.frame = new Float32Array(FRAME);
    own.fill = 0;
    own.seq = 0;
    own.capture.onaudioprocess = (/** @type {AudioProcessingEvent} */ event) => {
      if (!state?.talking || own.encoder.state !== 'configured') return;
      const input = event.inputBuffer.getChannelData(0);
      for (const sample of input) {
        own.frame[own.fill++] = sample;
        if (own.fill < FRAME) continue;
        own.fill = 0;
        const data = new AudioData({
          format: 'f32-planar',
          sampleRate: RATE,
          numberOfFrames: FRAME,
          numberOfChannels: 1,
          timestamp: own.seq++ * FRAME_US,
          data: own.frame.slice(),
        });
        own.encoder.encode(data);
        data.close();
      }
    };
    source.connect(own.capture);
    own.capture.connect(own.context.destination);
  }

  /** @param {string} chat @param {string} channel */
  async function join(chat, channel) {
    if (!state) return;
    const own = held;
    Object.assign(state, { ready: false, note: null, noteVars: {}, ch: channel });
    render();
    await deps.req('ptt.leave').catch(() => {});
    try {
      const answer = await deps.req('ptt.join', { conv: chat, channel, emergency: channel === EMERGENCY });
      if (held !== own || !state) return;
      if (own.bridge) await deps.invoke('udp_close', { id: own.bridge }).catch(() => {});
      own.bridge = null;
      own.bridge = await deps.invoke('udp_open', { port: answer.port, hello: false, onRx: deps.Channel(receive) });
      if (held !== own) {
        await deps.invoke('udp_close', { id: own.bridge }).catch(() => {});
        return;
      }
      // Nine zero bytes tell the engine where to play; it forwards nothing of them.
      send(new Uint8Array(9));
      Object.assign(state, { ready: true, admin: Boolean(answer.admin) });
    } catch (error) {
      if (!state) return;
      const code = /** @type {{code?: string}} */ (error)?.code ?? '';
      const noGroup = code.includes('NO_GROUP') || String(/** @type {Error} */ (error)?.message).includes('NO_GROUP');
      Object.assign(state, { ready: false, note: noGroup ? 'ic.noGroup' : deps.friendly(error) });
    }
    render();
  }

  async function down() {
    if (!state || !state.ready || state.pressed) return;
    Object.assign(state, { pressed: true, note: null });
    render();
    let answer;
    try {
      answer = await deps.req('ptt.press');
    } catch (error) {
      if (state) Object.assign(state, { pressed: false, note: deps.friendly(error) });
      render();
      return;
    }
    if (!state) return;
    if (!state.pressed) {
      // Let go before the engine answered.
      if (answer?.ok) await deps.req('ptt.release').catch(() => {});
      return;
    }
    if (answer?.ok) Object.assign(state, { talking: true, holder: deps.me() });
    else {
      const holder = answer?.holder ?? state.holder;
      Object.assign(state, { note: 'ic.denied', noteVars: { name: holder ? deps.nameOf(holder) : '' } });
    }
    render();
  }

  function up() {
    if (!state) return;
    const wasTalking = state.talking;
    Object.assign(state, { pressed: false, talking: false });
    if (wasTalking) void deps.req('ptt.release').catch(() => {});
    render();
  }

  /** @param {any} event */
  function onEvent(event) {
    if (!state || event.conv !== state.chat) return;
    if (event.type === 'ptt.floor') {
      const next = floorReduce(state, event, deps.me());
      Object.assign(state, next, { pressed: state.pressed && next.talking });
      if (event.state === 'preempted') void deps.req('ptt.release').catch(() => {});
      if (next.note !== state.note) state.noteVars = {};
    } else if (event.type === 'ptt.stats' && typeof event.netMedianMs === 'number') {
      state.lat = Math.round(event.netMedianMs);
    } else return;
    render();
  }

  /** @param {KeyboardEvent} event */
  const typing = (event) => {
    const target = /** @type {HTMLElement | null} */ (event.target);
    return Boolean(target?.closest?.('input, textarea, select, [contenteditable]'));
  };

  /** @param {{id: string, name: string}} chat */
  async function open(chat) {
    await close();
    state = {
      chat: chat.id,
      name: chat.name,
      ch: 'umum',
      holder: null,
      talking: false,
      pressed: false,
      ready: false,
      admin: false,
      note: null,
      noteVars: {},
      lat: null,
    };
    /** @type {any} */
    const own = { bridge: null };
    held = own;
    // The microphone prompt must come from the click; playback is set up first, so that listening never waits on it.
    const audio = codecsAvailable()
      ? startAudio({
          hasDecoder: () => typeof AudioDecoder === 'function',
          hasEncoder: () => typeof AudioEncoder === 'function',
          startPlayback: () => startPlayback(own),
          startCapture: () => startCapture(own),
        })
      : Promise.resolve({ listen: false, talk: false, note: 'ic.noCodec' });
    /** @param {KeyboardEvent} event */
    const keydown = (event) => {
      if (event.code !== 'Space' || typing(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (!event.repeat) void down();
    };
    /** @param {KeyboardEvent} event */
    const keyup = (event) => {
      if (event.code !== 'Space' || typing(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      up();
    };
    window.addEventListener('keydown', keydown, true);
    window.addEventListener('keyup', keyup, true);
    own.keys = () => {
      window.removeEventListener('keydown', keydown, true);
      window.removeEventListener('keyup', keyup, true);
    };
    own.unsubscribe = deps.onEvent(onEvent);
    own.dialog = deps.show(view, () => void close());
    const started = await audio;
    if (held !== own || !state) return;
    own.talk = started.talk;
    if (started.note) state.note = started.note;
    render();
    await join(chat.id, 'umum');
    if (state && started.note && !state.note) state.note = started.note;
    render();
  }

  async function close() {
    const own = held;
    const was = state;
    if (!own || !was) return;
    held = null;
    state = null;
    own.keys?.();
    own.unsubscribe?.();
    own.dialog?.close();
    if (was.talking) await deps.req('ptt.release').catch(() => {});
    await deps.req('ptt.leave').catch(() => {});
    for (const track of own.mic?.getTracks() ?? []) track.stop();
    for (const coder of [own.encoder, own.decoder]) {
      try {
        if (coder && coder.state !== 'closed') coder.close();
      } catch {
        // Already closed.
      }
    }
    if (own.bridge) await deps.invoke('udp_close', { id: own.bridge }).catch(() => {});
    await own.context?.close().catch(() => {});
    render();
  }

  /** The note as text: a language key is looked up, anything else is shown as it is. */
  function noteText() {
    if (!state?.note) return '';
    return state.note.startsWith('ic.') ? deps.tr(state.note, state.noteVars) : state.note;
  }

  function view() {
    if (!state) return nothing;
    const s = state;
    const [statusKey, busy] = statusOf(s, deps.me());
    const status = deps.tr(statusKey, { name: s.holder ? deps.nameOf(s.holder) : '' });
    const talkText = deps.tr('ic.talkingHint').split('…')[0];
    const emergency = s.ch === EMERGENCY;
    return html`<div class="intercom ${emergency ? 'emergency' : ''}">
      <h2>${deps.tr('ic.title')} · <bdi>${s.name}</bdi></h2>
      <div class="ic-channels" role="group" aria-label=${deps.tr('ic.channel')}>
        ${CHANNELS.map(
          ([id, key]) =>
            html`<button
              type="button"
              class="chip ${id === s.ch ? 'on' : ''} ${id === EMERGENCY ? 'emergency' : ''}"
              aria-pressed=${id === s.ch}
              @click=${() => id !== s.ch && void join(s.chat, id)}
            >
              ${deps.tr(key)}
            </button>`,
        )}
      </div>
      ${emergency ? html`<p class="ic-warn">${deps.tr('ic.emergencyNote')}</p>` : nothing}
      <div class="ic-stage" role="status">
        <div class="ic-who">${deps.icon(s.talking || busy ? 'mic' : 'group')}</div>
        <p class="ic-status">${status}</p>
        ${s.note ? html`<p class="ic-note">${noteText()}</p>` : nothing}
      </div>
      <button
        type="button"
        class="ic-talk ${s.talking ? 'talking' : ''} ${busy ? 'busy' : ''} ${emergency ? 'emergency' : ''}"
        ?disabled=${!s.ready && !s.pressed}
        @pointerdown=${(/** @type {PointerEvent} */ event) => {
          /** @type {HTMLElement} */ (event.currentTarget).setPointerCapture?.(event.pointerId);
          void down();
        }}
        @pointerup=${up}
        @pointercancel=${up}
      >
        ${deps.icon('mic')}<span>${s.talking ? talkText : deps.tr('ic.hold')}</span>
      </button>
      <p class="hint">${deps.tr('ic.keyHint')}</p>
      ${s.admin ? html`<p class="hint">${deps.tr('ic.admin')}</p>` : nothing}
      ${s.lat !== null ? html`<p class="hint">${deps.tr('ic.delay', { ms: s.lat })}</p>` : nothing}
    </div>`;
  }

  return { open, close, state: () => state, view };
}
