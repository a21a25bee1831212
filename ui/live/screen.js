// The livestream screen: a host's pre-live screen, live stage and summary; a viewer's stage and the end. Captures
// are asked for inside the user's click, every start has a time limit and a ladder of fall-backs, so the stage
// never hangs and "End" always works. The session runs in the glue; pictures and sound go through the media tap;
// the drawing is in views.js.

import { nothing, render } from 'lit-html';
import { START_TIMEOUT_MS, request, settle, stopAll, withTimeout } from './capture.js';
import {
  COMMENT_MAX,
  FLOATS_MAX,
  ON_STAGE,
  REACTIONS,
  cleanTitle,
  deviceOf,
  hostWatch,
  pinText,
  quality,
  readLine,
} from './rules.js';
import { createLiveViews } from './views.js';

const SESSION_TIMEOUT_MS = 20_000;
const COMMENTS_SHOWN = 80;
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

  function fresh() {
    return {
      phase: 'idle',
      host: false,
      invite: '',
      title: '',
      /** The title that the share link carries. */
      named: '',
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
      /** A viewer's place on the stage: invited and asked, on it, or invited and not now. */
      stage: /** @type {'asked' | 'on' | 'declined' | null} */ (null),
      tab: 'chat',
      quality: 'good',
      sample: /** @type {any} */ (null),
      modal: /** @type {string | null} */ (null),
      floats: /** @type {{e: string, x: number, until: number, id: number}[]} */ ([]),
      arrived: /** @type {string[]} */ ([]),
      /** My reactions that the host has not yet counted back to me. */
      sentReactions: /** @type {Map<string, number>} */ (new Map()),
      unsubscribe: /** @type {(() => void) | null} */ (null),
      /** Whether the stream died with its host, for a viewer. */
      hostWatch: hostWatch(),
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
        mine.named = cleanTitle(mine.title) || t('defaultTitle');
        const { invite, handle } = await glue.startLivestream(mine.named, device, deps.myName(), onEvent);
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
          // A viewer watches one picture, as sharp as its downlink takes, and no tiles.
          handle.subscribe?.({ main: 2, tileLayer: -1, tiles: 0 });
          mine.unsubscribe = tap()?.onTiles?.(() => renderNow()) ?? null;
        }
        mine.error = null;
        if (mine.host) void nameStream(mine);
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
    mine.hostWatch.event(event, mine.handle?.session);
    if (event.type === 'phase' && event.to === 'ended') {
      mine.ended = true;
      if (!mine.host && mine.phase !== 'error') mine.phase = 'ended';
      if (!mine.host) tap()?.closeAll();
    }
    if (event.type === 'message') onMessage(event);
    if (event.type === 'roster' && !mine.host) onStageChange(mine);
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
    const line = readLine(text, session()?.members.get(from)?.role);
    if (!line) return;
    if ('pin' in line) {
      s.pinned = line.pin ? { name, text: line.pin } : null;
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

  /**
   * A title typed once the stream and its link exist gets a new share link that carries it, so that the viewers
   * who open that link see it. A failure keeps the link there is.
   * @param {any} mine
   */
  async function nameStream(mine) {
    const wanted = cleanTitle(mine.title) || t('defaultTitle');
    if (!mine.host || !mine.handle || wanted === mine.named) return;
    const before = mine.named;
    mine.named = wanted;
    const { glue } = await loaded();
    const link = await glue.retitle(wanted).catch(() => null);
    if (s !== mine || mine.named !== wanted) return;
    if (!link) {
      mine.named = before;
      return;
    }
    mine.invite = link;
    renderNow();
  }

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
    void nameStream(mine);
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
      if (!sending() || !media) {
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

  const sending = () => s.phase === 'live' || s.stage === 'on';
  const onAir = () => (sending() ? (tap()?.onAir ?? s.source) : s.source);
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

  // ---- the stage, for a viewer

  /** The roster puts me on the stage when the host invites me, and takes me off again. @param {any} mine */
  function onStageChange(mine) {
    const staged = ON_STAGE.includes(session()?.mine()?.role);
    if (staged && !mine.stage) mine.stage = 'asked';
    if (staged || !mine.stage) return;
    // Off the stage: what I sent stops, with its captures.
    if (mine.stage === 'on') mine.handle?.publish(false);
    mine.stage = null;
  }

  /** Goes on the stage with camera and microphone; asked inside the click. */
  function goOnStage() {
    if (s.stage !== 'asked') return;
    const mine = s;
    const pending = request(md, 'camera', { camId: s.camId, micId: s.micId });
    void takeCapture(pending, 'camera').then((got) => {
      if (!got) return;
      if (s !== mine || mine.stage !== 'asked') {
        stopAll([got.main, got.pip, got.mic]);
        return;
      }
      mine.stage = 'on';
      publishCapture(got);
      // A viewer keeps no preview of its own: what could not be sent stops here.
      if (mine.preview) stopAll([mine.preview.main, mine.preview.pip, mine.preview.mic]);
      mine.preview = null;
      renderNow();
    });
  }

  function notNow() {
    if (s.stage === 'asked') s.stage = 'declined';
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
    if (!s.host && s.phase === 'watch' && session() && s.hostWatch.gone(session())) {
      s.ended = true;
      s.phase = 'ended';
      tap()?.closeAll();
    }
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

  function retry() {
    s.error = null;
    if (!s.host) s.phase = 'joining';
    renderNow();
    void startSession().catch(() => {});
  }

  const { view } = createLiveViews({
    deps,
    state: () => s,
    t,
    tap,
    session,
    viewers,
    onAir,
    cameraOn,
    sharing,
    renderNow,
    toggleMic,
    toggleCamera,
    toggleScreen,
    flip,
    toggleHand,
    close,
    endAsk,
    endStream,
    goLive,
    nameStream: () => void nameStream(s),
    retry,
    choose,
    switchTo,
    pin,
    react,
    sendComment,
    goOnStage,
    notNow,
  });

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
