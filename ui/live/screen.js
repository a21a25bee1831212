// The livestream screen: a host's pre-live screen, live stage and summary; a viewer's stage and the end. Captures
// are asked for inside the user's click, every start has a time limit and a ladder of fall-backs, so the stage
// never hangs and "End" always works. The session runs in the glue; pictures and sound go through the media tap.

import { html, nothing, render } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import { live as liveValue } from 'lit-html/directives/live.js';
import { START_TIMEOUT_MS, request, screenSupported, settle, stopAll, withTimeout } from './capture.js';
import { COMMENT_MAX, TITLE_MAX, cleanTitle, clock, deviceOf, parsePin, pinText, quality } from './rules.js';

export const REACTIONS = ['👏', '❤️', '😂', '🔥', '🙏'];
const SESSION_TIMEOUT_MS = 20_000;
const COMMENTS_SHOWN = 80;
const VIEWERS_SHOWN = 200;
const FLOAT_MS = 2600;
const FLOATS_MAX = 8;
const METER_WINDOW = 512;

/**
 * @typedef {object} LiveDeps
 * @property {HTMLElement} el
 * @property {(method: string, params?: object) => Promise<any>} req
 * @property {(text: string) => void} toast
 * @property {(text: string) => unknown} qr a template of the text's QR code
 * @property {() => string} myName
 * @property {() => boolean} relayOff
 * @property {() => void} onClose
 * @property {((link: string) => void) | undefined} [card]
 * @property {any} md the web view's media devices
 * @property {(key: string, variables?: Record<string, string | number>) => string} tr
 * @property {() => Promise<{glue: any, tap: any}>} load the session module and the tap
 * @property {(text: string, confirmation: string) => unknown} copy
 */

/** @param {LiveDeps} deps */
export function createLiveScreen(deps) {
  const { el, tr, md } = deps;
  /** @type {any} */
  let s = fresh();
  /** @type {{glue: any, tap: any} | null} */
  let mod = null;
  /** @type {ReturnType<typeof setInterval> | null} */
  let ticker = null;
  /** @type {{context: AudioContext, frame: number} | null} */
  let meter = null;
  /** Video elements by stream, so that playing pictures are not rebuilt on each refresh. */
  const videos = new WeakMap();

  function fresh() {
    return {
      phase: 'idle',
      host: false,
      invite: '',
      title: '',
      relay: { relay: false, n: 0 },
      cost: 0,
      ended: false,
      handle: /** @type {any} */ (null),
      pending: /** @type {Promise<any> | null} */ (null),
      viewerInvite: '',
      source: 'camera',
      preview: /** @type {any} */ (null),
      busy: false,
      notice: /** @type {string | null} */ (null),
      reason: /** @type {string | null} */ (null),
      error: /** @type {string | null} */ (null),
      cams: /** @type {MediaDeviceInfo[]} */ ([]),
      mics: /** @type {MediaDeviceInfo[]} */ ([]),
      camId: '',
      micId: '',
      startedAt: 0,
      peak: 0,
      reactions: 0,
      comments: /** @type {{from: string, name: string, text: string}[]} */ ([]),
      commentCount: 0,
      pinned: /** @type {{name: string, text: string} | null} */ (null),
      hands: /** @type {Set<string>} */ (new Set()),
      tab: 'chat',
      quality: 'good',
      sample: /** @type {any} */ (null),
      modal: /** @type {string | null} */ (null),
      floats: /** @type {{e: string, x: number, until: number, id: number}[]} */ ([]),
      arrived: /** @type {string[]} */ ([]),
      /** My reactions that the host has not yet counted back to me. */
      sentReactions: /** @type {Map<string, number>} */ (new Map()),
      unsubscribe: /** @type {(() => void) | null} */ (null),
    };
  }

  const t = (/** @type {string} */ key, /** @type {Record<string, string | number>} */ vars = {}) => tr(key, vars);
  const tap = () => mod?.tap ?? null;
  const session = () => s.handle?.session ?? null;
  const active = () => Boolean(s.handle) || s.phase === 'pre';

  async function loaded() {
    mod ??= await deps.load();
    return mod;
  }

  // ---- starting

  /** @param {{host: boolean, title?: string, invite?: string}} options */
  function start({ host, title = '', invite = '' }) {
    s = fresh();
    s.host = host;
    s.title = cleanTitle(title);
    s.viewerInvite = invite;
    s.phase = host ? 'pre' : 'joining';
    if (host) previewCapture('camera');
    void deps
      .req('live.relay', { ...relayDevice(), setting: !deps.relayOff() })
      .then((answer) => (s.relay = { relay: answer?.relay === true, n: Number(answer?.maxChildren?.sd ?? 0) }))
      .catch(() => {});
    void deps
      .req('live.cost', {})
      .then((answer) => (s.cost = Number(answer?.sd ?? 0)))
      .catch(() => {});
    ticker ??= setInterval(tick, 1000);
    void listDevices();
    renderNow();
    void startSession().catch(() => {});
  }

  const relayDevice = () => {
    const device = deviceOf(deps.relayOff());
    return {
      desktop: device.desktop,
      metered: device.metered,
      unmeteredLink: device.unmeteredLink,
      charging: device.charging,
      battery: device.battery,
      uploadKbps: device.uploadKbps,
    };
  };

  /** The session starts once; a failed start may be tried again. */
  function startSession() {
    if (s.pending) return s.pending;
    const mine = s;
    const attempt = (async () => {
      const { glue } = await loaded();
      const device = deviceOf(deps.relayOff());
      const onEvent = (/** @type {any} */ event) => onSessionEvent(mine, event);
      if (mine.host) {
        const { invite, handle } = await glue.startLivestream(
          mine.title || t('defaultTitle'),
          device,
          deps.myName(),
          onEvent,
        );
        return { invite, handle };
      }
      const handle = await glue.joinLivestream(mine.viewerInvite, device, deps.myName(), onEvent);
      return { invite: mine.viewerInvite, handle };
    })();
    const timed = withTimeout(attempt, SESSION_TIMEOUT_MS, ({ handle }) => handle?.leave());
    mine.pending = timed.then(
      ({ invite, handle }) => {
        if (s !== mine) {
          handle.leave();
          return null;
        }
        mine.handle = handle;
        mine.invite = invite;
        if (!mine.host) {
          mine.title = cleanTitle(handle.title ?? '');
          mine.phase = mine.ended || handle.session.phase === 'ended' ? 'ended' : 'watch';
          mine.joinedAt = Date.now();
          mine.unsubscribe = tap()?.onTiles?.(() => renderNow()) ?? null;
        }
        mine.error = null;
        renderNow();
        return handle;
      },
      (error) => {
        if (s !== mine) return null;
        mine.pending = null;
        const expired = /expired/i.test(`${error?.code ?? ''} ${error?.message ?? ''}`);
        mine.error = expired ? 'expired' : mine.host ? 'cantStart' : 'cantJoin';
        if (!mine.host) mine.phase = 'error';
        renderNow();
        throw error;
      },
    );
    return mine.pending;
  }

  /** @param {any} mine @param {any} event */
  function onSessionEvent(mine, event) {
    if (s !== mine) return;
    if (event.type === 'phase' && event.to === 'ended') {
      mine.ended = true;
      if (!mine.host && mine.phase !== 'error') mine.phase = 'ended';
      if (!mine.host) tap()?.closeAll();
    }
    if (event.type === 'message') onMessage(event);
    renderSoon();
  }

  /** @param {any} event */
  function onMessage(event) {
    const { from, body } = event;
    const name = nameOf(from);
    if (body?.k === 'chat' && typeof event.text === 'string') addLine(from, name, event.text.slice(0, COMMENT_MAX));
    else if (body?.k === 'reaction' && REACTIONS.includes(body.emoji)) s.arrived.push(body.emoji);
    else if (body?.k === 'reactions-agg') s.arrived.push(...othersIn(body.counts));
    else if (body?.k === 'state') {
      if (body.s?.hand === true) s.hands.add(from);
      else s.hands.delete(from);
    } else if (body?.k === 'host-cmd') obeyHost(body);
  }

  /** The host turned one of someone's flags off; when it is mine, my microphone or camera really stops. @param {any} body */
  function obeyHost({ cmd, target }) {
    if (cmd === 'lower-hand') s.hands.delete(target);
    if (target !== session()?.me.id) return;
    const media = tap();
    if (cmd === 'mute' && media) media.muted = true;
    if (cmd === 'stop-video' && ['camera', 'both'].includes(media?.onAir)) toggleCamera();
  }

  /** @param {string} from @param {string} name @param {string} text */
  function addLine(from, name, text) {
    const pin = parsePin(text);
    if (pin !== null) {
      s.pinned = pin ? { name, text: pin } : null;
      return;
    }
    s.comments.push({ from, name, text });
    if (s.comments.length > COMMENTS_SHOWN) s.comments.splice(0, s.comments.length - COMMENTS_SHOWN);
    s.commentCount += 1;
  }

  /** @param {string} id */
  const nameOf = (id) => session()?.members.get(id)?.name ?? '';

  // ---- captures

  /** Asks for a preview at once (inside the click) and settles it. @param {string} mode */
  function previewCapture(mode) {
    const pending = request(md, mode, { camId: s.camId, micId: s.micId });
    return takeCapture(pending, mode).then(setPreview);
  }

  /** @param {any} pending @param {string} mode */
  async function takeCapture(pending, mode) {
    const mine = s;
    mine.busy = true;
    mine.asked = mode;
    renderNow();
    const got = await settle(pending, { md, ms: START_TIMEOUT_MS, fallbackCam: mode !== 'audio' });
    if (s !== mine) {
      stopAll([got.main, got.pip, got.mic]);
      return null;
    }
    mine.busy = false;
    mine.notice = mode === 'audio' ? null : got.notice;
    mine.reason = got.why;
    mine.source = got.source;
    void listDevices();
    return got;
  }

  async function listDevices() {
    const all = await md?.enumerateDevices?.().catch(() => []);
    if (!all) return;
    s.cams = all.filter((/** @type {MediaDeviceInfo} */ one) => one.kind === 'videoinput');
    s.mics = all.filter((/** @type {MediaDeviceInfo} */ one) => one.kind === 'audioinput');
    renderSoon();
  }

  /** Sets the pre-live preview to what a capture brought. @param {any} got */
  function setPreview(got) {
    if (!got) return;
    const old = s.preview;
    s.preview = got;
    if (old) stopAll([old.main, old.pip, old.mic].filter((one) => ![got.main, got.pip, got.mic].includes(one)));
    startMeter(got.mic);
    renderNow();
  }

  /** The source chips of the pre-live screen. @param {string} mode */
  function choose(mode) {
    const pending = request(md, mode, { camId: s.camId, micId: s.micId });
    void takeCapture(pending, mode).then(setPreview);
  }

  /** @param {MediaStream | null} mic */
  function startMeter(mic) {
    stopMeter();
    if (!mic || typeof AudioContext !== 'function') return;
    try {
      const context = new AudioContext();
      const analyser = context.createAnalyser();
      analyser.fftSize = METER_WINDOW;
      context.createMediaStreamSource(mic).connect(analyser);
      const samples = new Uint8Array(METER_WINDOW);
      const own = { context, frame: 0 };
      const step = () => {
        analyser.getByteTimeDomainData(samples);
        let most = 0;
        for (const sample of samples) most = Math.max(most, Math.abs(sample - 128));
        const bar = /** @type {HTMLElement | null} */ (el.querySelector('.live-meter i'));
        if (bar) bar.style.transform = `scaleX(${Math.min(1, most / 64)})`;
        own.frame = requestAnimationFrame(step);
      };
      own.frame = requestAnimationFrame(step);
      meter = own;
    } catch {
      meter = null;
    }
  }

  function stopMeter() {
    if (!meter) return;
    cancelAnimationFrame(meter.frame);
    void meter.context.close().catch(() => {});
    meter = null;
  }

  // ---- going live

  async function goLive() {
    if (s.phase !== 'pre') return;
    const mine = s;
    const field = /** @type {HTMLInputElement | null} */ (el.querySelector('.live-title-field'));
    if (field) mine.title = cleanTitle(field.value);
    mine.phase = 'live';
    mine.startedAt = Date.now();
    stopMeter();
    renderNow();
    const handle = await startSession().catch(() => null);
    if (s !== mine) return;
    if (!handle) {
      mine.error = 'cantStart';
      renderNow();
      return;
    }
    publishCapture(mine.preview);
    renderNow();
  }

  /** Hands a capture to the tap and asks the session to send it. @param {any} got */
  function publishCapture(got) {
    const media = tap();
    if (!media || !s.handle) return;
    if (got) media.useSources({ main: got.main, pip: got.pip, mic: got.mic, source: got.source, notice: got.notice });
    const sent = s.handle.publish(true, Boolean(got?.main));
    if (sent) {
      s.preview = null;
      return;
    }
    const back = media.reclaim();
    if (back) s.preview = { ...got, ...back };
    s.notice = 'noVideoPlane';
  }

  /** Switches what is on air, inside the click. @param {string} mode */
  function switchTo(mode, camId = s.camId) {
    s.camId = camId;
    const pending = request(md, mode === 'audio' ? 'audio' : mode, { camId, micId: s.micId });
    void takeCapture(pending, mode).then((got) => {
      if (!got) return;
      const media = tap();
      if (s.phase !== 'live' || !media) {
        setPreview(got);
        return;
      }
      if (s.preview) stopAll([s.preview.main, s.preview.pip, s.preview.mic]);
      s.preview = null;
      if (got.main && media.encoders?.length && media.swapVideo(got.main, got.pip, got.source)) {
        stopAll([got.mic]);
      } else {
        s.handle?.publish(false);
        publishCapture(got);
      }
      renderNow();
    });
  }

  const onAir = () => (s.phase === 'live' ? (tap()?.onAir ?? s.source) : s.source);
  const cameraOn = () => ['camera', 'both'].includes(onAir());
  const sharing = () => ['screen', 'both'].includes(onAir());
  const toggleCamera = () => switchTo(cameraOn() ? (sharing() ? 'screen' : 'audio') : sharing() ? 'both' : 'camera');
  const toggleScreen = () => switchTo(sharing() ? 'camera' : cameraOn() ? 'both' : 'screen');
  function flip() {
    if (s.cams.length < 2) return;
    const at = s.cams.findIndex((/** @type {MediaDeviceInfo} */ one) => one.deviceId === s.camId);
    switchTo(sharing() ? 'both' : 'camera', s.cams[(at + 1) % s.cams.length].deviceId);
  }
  function toggleMic() {
    const media = tap();
    if (media) media.muted = !media.muted;
    if (media) session()?.setMyState({ audio: !media.muted });
    renderNow();
  }

  // ---- talking

  /** Sends a chat line sealed for the members, and shows it here. @param {string} line */
  function say(line) {
    const mine = session();
    if (!mine) return;
    try {
      mine.chat(line);
    } catch {
      // Before the first epoch there is no key to seal with; the line is not shown as sent.
      return;
    }
    addLine(mine.me.id, deps.myName(), line);
    renderNow();
  }

  /** @param {string} text */
  function sendComment(text) {
    const line = text.trim().slice(0, COMMENT_MAX);
    if (line) say(line);
  }

  /** @param {string} text "" unpins */
  const pin = (text) => say(pinText(text));

  /** @param {string} e */
  function react(e) {
    // Mine floats at once; when the host counts it for everyone, it comes back in a count and floats only once.
    if (session()?.react(e)) s.sentReactions.set(e, (s.sentReactions.get(e) ?? 0) + 1);
    s.arrived.push(e);
    renderNow();
  }

  /**
   * The reactions of a count from the host that are not mine, at most as many of each as can float.
   * @param {Record<string, number>} counts
   */
  function othersIn(counts) {
    /** @type {string[]} */
    const out = [];
    for (const e of REACTIONS) {
      const mine = Math.min(counts[e] ?? 0, s.sentReactions.get(e) ?? 0);
      if (mine) s.sentReactions.set(e, (s.sentReactions.get(e) ?? 0) - mine);
      const theirs = Math.min((counts[e] ?? 0) - mine, FLOATS_MAX);
      for (let n = 0; n < theirs; n++) out.push(e);
    }
    return out;
  }

  function toggleHand() {
    const me = session()?.me.id;
    if (!me) return;
    const up = !s.hands.has(me);
    if (up) s.hands.add(me);
    else s.hands.delete(me);
    const media = tap();
    const video = Boolean(media?.preview);
    session()?.setMyState({ audio: !media?.muted, video, hand: up, screen: media?.source === 'screen' && video });
    renderNow();
  }

  // ---- the clock

  function tick() {
    const media = tap();
    if (media?.stats) {
      const now = { ...media.stats };
      s.quality = quality(s.sample, now, { host: s.host });
      s.sample = now;
    }
    s.peak = Math.max(s.peak, viewers().length);
    // What the tap met while starting (no encoder, no sound encoder, a failed start) shows in the note line.
    if (s.host && s.phase === 'live' && media?.notice && !s.notice) s.notice = media.notice;
    if (
      s.host &&
      s.phase === 'live' &&
      !s.preview?.main &&
      ['none', undefined].includes(media?.onAir) &&
      !media?.preview &&
      Date.now() - s.startedAt >= START_TIMEOUT_MS &&
      !s.notice
    )
      s.notice = 'audioOnly';
    renderNow();
  }

  // ---- ending

  function endAsk() {
    if (s.host && s.phase === 'live') {
      s.modal = 'end';
      renderNow();
    } else close();
  }

  function teardown() {
    stopMeter();
    s.unsubscribe?.();
    const handle = s.handle;
    if (handle && s.host && s.phase === 'live' && !s.ended) handle.session.end();
    handle?.leave();
    tap()?.closeAll();
    if (s.preview) stopAll([s.preview.main, s.preview.pip, s.preview.mic]);
    s.preview = null;
    s.handle = null;
  }

  function endStream() {
    s.modal = null;
    s.endedAt = Date.now();
    teardown();
    s.phase = 'summary';
    renderNow();
  }

  function close() {
    if (ticker) clearInterval(ticker);
    ticker = null;
    teardown();
    s = fresh();
    render(nothing, el);
    deps.onClose();
  }

  // ---- drawing

  let queued = false;
  function renderSoon() {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      renderNow();
    });
  }

  function renderNow() {
    if (s.phase === 'idle') return;
    // A list scrolled to its end stays at its end as lines arrive.
    const list = el.querySelector('.live-list');
    const atEnd = !list || list.scrollHeight - list.scrollTop - list.clientHeight < 8;
    render(view(), el);
    const after = el.querySelector('.live-list');
    if (after && atEnd) after.scrollTop = after.scrollHeight;
  }

  /** Roster members other than the hosts: the audience. */
  function viewers() {
    const members = session()?.roster?.members ?? [];
    return members.filter((/** @type {any} */ one) => one.role !== 'host');
  }

  /** A reused video element playing a stream. @param {MediaStream} stream */
  function videoOf(stream, kind = '') {
    let video = videos.get(stream);
    if (!video) {
      video = document.createElement('video');
      video.autoplay = true;
      video.muted = true;
      video.playsInline = true;
      video.srcObject = stream;
      videos.set(stream, video);
    }
    video.className = `live-video ${kind}`;
    return video;
  }

  /** @param {string} key @param {string} [modifier] */
  const spinner = (key, modifier = '') =>
    html`<div class="live-wait ${modifier}" role="status">
      <span class="spinner"></span>
      <p>${t(key)}</p>
    </div>`;

  /** @param {string} key @param {unknown} [extra] */
  const voiceCard = (key, extra = nothing) =>
    html`<div class="live-voice" role="status">
      <span class="live-voice-ring"></span>
      <p>${t(key)}</p>
      ${extra}
    </div>`;

  function preStage() {
    const got = s.preview;
    if (got?.main) return html`${videoOf(got.main)}${got.pip ? videoOf(got.pip, 'pip') : nothing}`;
    if (s.busy) return spinner(s.asked === 'screen' || s.asked === 'both' ? 'pickScreen' : 'gettingCamera');
    if (!got) return voiceCard('pickSource');
    return voiceCard(got.mic ? 'voiceOnlyCard' : 'nothingCard');
  }

  function hostStage() {
    const media = tap();
    if (media?.preview) return html`${media.preview}${media.pip ?? nothing}`;
    if (s.preview?.main) return preStage();
    const air = media?.onAir ?? 'none';
    const early = Date.now() - s.startedAt < START_TIMEOUT_MS;
    if (early && !['audio', 'none'].includes(air) && !s.notice) return spinner('gettingCamera');
    if (early && s.busy) return spinner('gettingCamera');
    const unmute = media?.muted
      ? html`<button type="button" class="live-chip" @click=${toggleMic}>${t('micOn')}</button>`
      : nothing;
    return voiceCard('voiceOnly', unmute);
  }

  function viewerStage() {
    const media = tap();
    const swarmCanvas = media?.canvas('swarm');
    if (swarmCanvas) return swarmCanvas;
    const senders = [...new Set((media?.origins() ?? []).map((/** @type {string} */ key) => key.replace(/:s$/, '')))];
    for (const origin of senders) {
      if (origin === 'swarm') continue;
      const shown = media.shown(origin);
      if (shown) return shown;
    }
    return spinner('waitPicture');
  }

  function hud() {
    const bars = { good: 3, fair: 2, weak: 1 }[/** @type {'good' | 'fair' | 'weak'} */ (s.quality)];
    const text = { good: 'qGood', fair: 'qFair', weak: 'qWeak' }[/** @type {'good' | 'fair' | 'weak'} */ (s.quality)];
    const inSwarm = Boolean(s.handle?.swarm?.open) && !s.host;
    return html`<div class="live-hud">
      <span class="live-badge">${t('liveBadge')}</span>
      ${s.startedAt || !s.host ? html`<span class="live-time">${clock(Date.now() - (s.startedAt || s.joinedAt || Date.now()))}</span>` : nothing}
      <span class="live-count" title=${t('viewers')}>${viewers().length}</span>
      <span class="live-quality q-${s.quality}" title=${t(text)} aria-label=${t(text)}>
        ${[1, 2, 3].map((n) => html`<i class=${n <= bars ? 'on' : ''}></i>`)}
      </span>
      ${s.quality === 'weak' ? html`<span class="live-weak">${t('qWeak')}</span>` : nothing}
      ${!s.host && s.quality === 'good' ? html`<span class="live-latency">${t(inSwarm ? 'catchingUp' : 'lowLatency')}</span>` : nothing}
    </div>`;
  }

  function noteLine() {
    if (!s.notice && !s.reason && !s.error) return nothing;
    const parts = [
      s.notice && t(`n_${s.notice}`),
      s.reason && t(`w_${s.reason}`),
      s.error && s.phase !== 'error' && t(`e_${s.error}`),
    ];
    const again =
      s.error && !s.handle && s.error !== 'expired'
        ? html` <button type="button" class="link" @click=${retry}>${t('retry')}</button>`
        : nothing;
    return html`<p class="live-note" role="status">${parts.filter(Boolean).join(' ')}${again}</p>`;
  }

  /** @param {MediaDeviceInfo[]} list @param {string} chosen @param {string} word @param {(id: string) => void} pick */
  const picker = (list, chosen, word, pick, label = '') =>
    html`<label class="live-picker"
      ><span>${label}</span>
      <select @change=${(/** @type {Event} */ e) => pick(/** @type {HTMLSelectElement} */ (e.target).value)}>
        <option value="" ?selected=${!chosen}>${t('default')}</option>
        ${list.map(
          (one, i) =>
            html`<option value=${one.deviceId} ?selected=${one.deviceId === chosen}>
              ${one.label || `${t(word)} ${i + 1}`}
            </option>`,
        )}
      </select></label
    >`;

  const pickers = () =>
    html`<div class="live-pickers">
      ${picker(
        s.cams,
        s.camId,
        'camera',
        (id) => {
          s.camId = id;
          if (s.phase === 'live') switchTo(sharing() ? 'both' : 'camera', id);
          else choose(sharing() ? 'both' : 'camera');
        },
        t('camera'),
      )}
      ${picker(
        s.mics,
        s.micId,
        'microphone',
        (id) => {
          s.micId = id;
          if (s.phase !== 'live') choose(s.source === 'audio' || s.source === 'none' ? 'camera' : s.source);
        },
        t('microphone'),
      )}
    </div>`;

  function shareRow() {
    if (!s.invite) return html`<div class="live-share skeleton" aria-busy="true"><span></span><span></span></div>`;
    return html`<div class="live-share">
      <div class="live-share-qr">${deps.qr(s.invite)}</div>
      <div class="live-share-text">
        <code class="live-link" dir="ltr">${s.invite}</code>
        <div class="live-share-buttons">
          <button type="button" @click=${copyLink}>${t('copyLink')}</button>
          ${deps.card ? html`<button type="button" @click=${() => deps.card?.(s.invite)}>${t('inviteCard')}</button>` : nothing}
        </div>
      </div>
    </div>`;
  }

  const copyLink = () => deps.copy(s.invite, t('linkCopied'));

  function preView() {
    const canScreen = screenSupported(md);
    const chip = (/** @type {string} */ mode, /** @type {string} */ key) => {
      const off = mode !== 'camera' && !canScreen;
      const on = (s.asked ?? 'camera') === mode;
      return html`<button
        type="button"
        class="live-chip ${on ? 'on' : ''}"
        aria-pressed=${on ? 'true' : 'false'}
        ?disabled=${off}
        title=${off ? t('noScreenHere') : ''}
        @click=${() => choose(mode)}
      >
        ${t(key)}
      </button>`;
    };
    return html`<section class="live-screen live-pre" role="dialog" aria-label=${t('goLiveTitle')}>
      <header class="live-top">
        <h2>${t('goLiveTitle')}</h2>
        <button type="button" class="live-close" aria-label=${t('close')} title=${t('close')} @click=${close}>✕</button>
      </header>
      <div class="live-pre-body">
        <div class="live-stage">${preStage()}</div>
        <div class="live-setup">
          <label class="live-field"
            ><span>${t('title')}</span>
            <input
              class="live-title-field"
              maxlength=${TITLE_MAX}
              placeholder=${t('titleHint')}
              .value=${liveValue(s.title)}
              @input=${(/** @type {Event} */ e) => (s.title = /** @type {HTMLInputElement} */ (e.target).value)}
          /></label>
          <div class="live-chips" role="group">
            ${chip('camera', 'srcCamera')}${chip('screen', 'srcScreen')}${chip('both', 'srcBoth')}
          </div>
          ${pickers()}
          <div class="live-meter" aria-hidden="true"><i></i></div>
          ${noteLine()}
          <button type="button" class="primary live-go" @click=${() => void goLive()}>${t('goLive')}</button>
          ${shareRow()}
        </div>
      </div>
    </section>`;
  }

  function controls() {
    const media = tap();
    const inputs = [
      s.host,
      s.phase,
      onAir(),
      media?.muted,
      s.cams.length,
      session() && s.hands.has(session().me.id),
      canShare(),
    ];
    return guard(inputs, () => {
      const button = (/** @type {string} */ key, /** @type {() => void} */ run, kind = '', pressed = false) =>
        html`<button
          type="button"
          class="live-control ${kind}"
          aria-pressed=${pressed ? 'true' : 'false'}
          @click=${run}
        >
          ${t(key)}
        </button>`;
      if (!s.host) {
        const up = session() ? s.hands.has(session().me.id) : false;
        return html`<div class="live-controls" role="toolbar">
          ${button(up ? 'handDown' : 'handUp', toggleHand, '', up)}
          ${canShare() ? button('share', () => openModal('share')) : nothing} ${button('leave', close, 'destructive')}
        </div>`;
      }
      return html`<div class="live-controls" role="toolbar">
        ${button(media?.muted ? 'micOn' : 'micOff', toggleMic, '', Boolean(media?.muted))}
        ${button(cameraOn() ? 'camOff' : 'camOn', toggleCamera)}
        ${screenSupported(md) ? button(sharing() ? 'screenOff' : 'screenOn', toggleScreen, '', sharing()) : nothing}
        ${s.cams.length > 1 ? button('flip', flip) : nothing} ${button('share', () => openModal('share'))}
        ${button('more', () => openModal('more'))} ${button('end', endAsk, 'destructive')}
      </div>`;
    });
  }

  const canShare = () => Boolean(s.invite);

  /** @param {string} which */
  function openModal(which) {
    s.modal = which;
    renderNow();
  }

  function side() {
    const list = viewers();
    const me = session()?.me.id;
    const pinned = s.pinned
      ? html`<div class="live-pinned">
          <b>${s.pinned.name}</b>
          <span>${s.pinned.text}</span>
          ${s.host ? html`<button type="button" class="link" @click=${() => pin('')}>${t('unpin')}</button>` : nothing}
        </div>`
      : nothing;
    const comments = s.comments.length
      ? s.comments.map(
          (/** @type {{from: string, name: string, text: string}} */ line) =>
            html`<li>
              <b>${line.name}</b>
              <span>${line.text}</span>
              ${s.host ? html`<button type="button" class="link live-pin" @click=${() => pin(line.text)}>${t('pin')}</button>` : nothing}
            </li>`,
        )
      : html`<li class="live-empty">${t('noComments')}</li>`;
    const people = list.length
      ? list.slice(0, VIEWERS_SHOWN).map((/** @type {any} */ one) => {
          const onStage = ['cohost', 'panelist'].includes(one.role);
          return html`<li>
            <span>${one.name || t('viewer')}</span
            >${s.hands.has(one.id) ? html` <span class="live-hand" title=${t('handRaised')}>✋</span>` : nothing}
            ${
              s.host && one.id !== me
                ? html`<button type="button" class="link" @click=${() => void s.handle?.stage(one.id, !onStage)}>
                    ${t(onStage ? 'unstage' : 'stage')}
                  </button>`
                : nothing
            }
          </li>`;
        })
      : html`<li class="live-empty">${t('noViewers')}</li>`;
    return html`<aside class="live-side">
      <div class="live-tabs" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected=${s.tab === 'chat' ? 'true' : 'false'}
          @click=${() => ((s.tab = 'chat'), renderNow())}
        >
          ${t('comments')}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected=${s.tab === 'people' ? 'true' : 'false'}
          @click=${() => ((s.tab = 'people'), renderNow())}
        >
          ${t('viewers')} ${list.length}
        </button>
      </div>
      ${s.tab === 'chat' ? pinned : nothing}
      <ul class="live-list">
        ${s.tab === 'chat' ? comments : people}
      </ul>
      <div class="live-composer">
        <div class="live-reacts">
          ${REACTIONS.map((e) => html`<button type="button" aria-label=${e} @click=${() => react(e)}>${e}</button>`)}
        </div>
        <form
          @submit=${(/** @type {Event} */ e) => {
            e.preventDefault();
            const input = /** @type {HTMLInputElement} */ (
              /** @type {HTMLFormElement} */ (e.target).elements.namedItem('comment')
            );
            sendComment(input.value);
            input.value = '';
          }}
        >
          <input name="comment" maxlength=${COMMENT_MAX} placeholder=${t('saySomething')} autocomplete="off" />
          <button type="submit">${t('send')}</button>
        </form>
      </div>
    </aside>`;
  }

  function floats() {
    const now = Date.now();
    // Every reaction counts towards the summary; only the latest few float.
    const fresh = s.arrived.splice(0);
    s.reactions += fresh.length;
    for (const e of fresh.slice(-FLOATS_MAX)) {
      s.floats.push({ e, x: Math.round(Math.random() * 36 - 18), until: now + FLOAT_MS, id: Math.random() });
    }
    s.floats = s.floats.filter((/** @type {{until: number}} */ one) => one.until > now);
    return html`<div class="live-floats" aria-hidden="true">
      ${s.floats.map((/** @type {{x: number, e: string}} */ one) => html`<span style="--x: ${one.x}px">${one.e}</span>`)}
    </div>`;
  }

  function stageView() {
    const under = !s.host
      ? s.cost
        ? t('costLine', { mb: s.cost })
        : ''
      : s.relay.relay && s.relay.n
        ? t('relayLine', { n: s.relay.n })
        : '';
    return html`<section
      class="live-screen live-on ${s.host ? 'is-host' : 'is-viewer'}"
      role="dialog"
      aria-label=${s.title || t('defaultTitle')}
    >
      <div class="live-main">
        <div class="live-stage">${s.host ? hostStage() : viewerStage()}${hud()}${floats()}</div>
        <div class="live-under">
          <h2 class="live-name">${s.title || t('defaultTitle')}</h2>
          ${under ? html`<p class="live-sub">${under}</p>` : nothing}${noteLine()}
        </div>
        ${controls()}
      </div>
      ${side()} ${modal()}
    </section>`;
  }

  function modal() {
    if (!s.modal) return nothing;
    const shut = () => ((s.modal = null), renderNow());
    const onKey = (/** @type {KeyboardEvent} */ e) => e.key === 'Escape' && shut();
    let body;
    if (s.modal === 'end')
      body = html`<h3>${t('endAsk')}</h3>
        <p>${t('endBody')}</p>
        <div class="live-actions">
          <button type="button" @click=${shut}>${t('cancel')}</button>
          <button type="button" class="destructive" @click=${endStream}>${t('endConfirm')}</button>
        </div>`;
    else if (s.modal === 'share')
      body = html`<h3>${t('shareTitle')}</h3>
        <div class="live-share-qr big">${deps.qr(s.invite)}</div>
        <code class="live-link" dir="ltr">${s.invite}</code>
        <div class="live-actions">
          <button type="button" class="primary" @click=${copyLink}>${t('copyLink')}</button>
          ${deps.card ? html`<button type="button" @click=${() => deps.card?.(s.invite)}>${t('inviteCard')}</button>` : nothing}
        </div>`;
    else
      body = html`<h3>${t('more')}</h3>
        ${pickers()}
        <p class="live-sub">${s.relay.relay && s.relay.n ? t('relayLine', { n: s.relay.n }) : t('relayNone')}</p>
        <div class="live-actions"><button type="button" @click=${shut}>${t('done')}</button></div>`;
    return html`<div
      class="live-scrim"
      @click=${(/** @type {Event} */ e) => e.target === e.currentTarget && shut()}
      @keydown=${onKey}
    >
      <div class="live-modal" role="dialog" aria-modal="true" tabindex="-1">${body}</div>
    </div>`;
  }

  function summaryView() {
    const host = s.phase === 'summary';
    const length = host ? clock((s.endedAt ?? Date.now()) - (s.startedAt || Date.now())) : '';
    const row = (/** @type {string} */ key, /** @type {unknown} */ value) =>
      html`<div>
        <dt>${t(key)}</dt>
        <dd>${value}</dd>
      </div>`;
    return html`<section class="live-screen live-end" role="dialog" aria-label=${t(host ? 'ended' : 'endedViewer')}>
      <div class="live-card">
        <h2>${t(host ? 'ended' : 'endedViewer')}</h2>
        ${
          host
            ? html`<dl class="live-sum">
                ${row('duration', length)}${row('peak', s.peak)}${row('reactionsN', s.reactions)}${row('commentsN', s.commentCount)}
              </dl>`
            : nothing
        }
        <button type="button" class="primary" @click=${close}>${t('done')}</button>
      </div>
    </section>`;
  }

  function waitView() {
    if (s.phase === 'error') {
      return html`<section class="live-screen live-end" role="dialog" aria-label=${t('defaultTitle')}>
        <div class="live-card">
          <p class="live-error">${t(`e_${s.error ?? 'cantJoin'}`)}</p>
          <div class="live-actions">
            ${s.error !== 'expired' ? html`<button type="button" class="primary" @click=${retry}>${t('retry')}</button>` : nothing}
            <button type="button" @click=${close}>${t('leave')}</button>
          </div>
        </div>
      </section>`;
    }
    return html`<section class="live-screen live-end" role="dialog" aria-label=${t('joining')}>
      <div class="live-card">${spinner('joining')}<button type="button" @click=${close}>${t('leave')}</button></div>
    </section>`;
  }

  function retry() {
    s.error = null;
    if (!s.host) s.phase = 'joining';
    renderNow();
    void startSession().catch(() => {});
  }

  function view() {
    if (s.phase === 'pre') return preView();
    if (s.phase === 'live' || s.phase === 'watch') return stageView();
    if (s.phase === 'summary' || s.phase === 'ended') return summaryView();
    return waitView();
  }

  return {
    start,
    close,
    goLive,
    active,
    render: renderNow,
    ended: () => s.ended,
    /** For tests and the window's Escape key. */
    state: () => s,
    endAsk,
  };
}
