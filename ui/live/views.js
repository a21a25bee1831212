// The drawing of the livestream screen: the host's pre-live screen and stage, the viewer's stage, the side with
// comments and viewers, the floating reactions, the modals, the summary and the waiting card. It reads the screen's
// state and calls back into the screen for every action.

import { html, nothing } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import { live as liveValue } from 'lit-html/directives/live.js';
import { START_TIMEOUT_MS, screenSupported } from './capture.js';
import { COMMENT_MAX, FLOATS_MAX, ON_STAGE, REACTIONS, TITLE_MAX, clock } from './rules.js';

const VIEWERS_SHOWN = 200;
const FLOAT_MS = 2600;

/**
 * @typedef {object} ViewHost what the drawing needs of the screen
 * @property {import('./screen.js').LiveDeps} deps
 * @property {() => any} state the screen's state, made afresh at each start
 * @property {(key: string, vars?: Record<string, string | number>) => string} t the screen's texts
 * @property {() => any} tap
 * @property {() => any} session
 * @property {() => any[]} viewers
 * @property {() => string} onAir
 * @property {() => boolean} cameraOn
 * @property {() => boolean} sharing
 * @property {() => void} renderNow
 * @property {() => void} toggleMic
 * @property {() => void} toggleCamera
 * @property {() => void} toggleScreen
 * @property {() => void} flip
 * @property {() => void} toggleHand
 * @property {() => void} close
 * @property {() => void} endAsk
 * @property {() => void} endStream
 * @property {() => Promise<void>} goLive
 * @property {() => void} nameStream a title typed into the field reaches the share link
 * @property {() => void} retry
 * @property {(mode: string) => void} choose
 * @property {(mode: string, camId?: string) => void} switchTo
 * @property {(text: string) => void} pin
 * @property {(e: string) => void} react
 * @property {(text: string) => void} sendComment
 * @property {() => void} goOnStage
 * @property {() => void} notNow
 */

/** @param {ViewHost} host */
export function createLiveViews(host) {
  const { deps, t, tap, session, viewers, onAir, cameraOn, sharing, renderNow } = host;
  const { toggleMic, toggleCamera, toggleScreen, flip, toggleHand, close, endAsk, endStream, goLive, retry } = host;
  const { choose, switchTo, pin, react, sendComment, goOnStage, notNow } = host;
  const { md } = deps;
  /** Video elements by stream, so that playing pictures are not rebuilt on each refresh. */
  const videos = new WeakMap();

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
    const s = host.state();
    const got = s.preview;
    if (got?.main) return html`${videoOf(got.main)}${got.pip ? videoOf(got.pip, 'pip') : nothing}`;
    if (s.busy) return spinner(s.asked === 'screen' || s.asked === 'both' ? 'pickScreen' : 'gettingCamera');
    if (!got) return voiceCard('pickSource');
    return voiceCard(got.mic ? 'voiceOnlyCard' : 'nothingCard');
  }

  function hostStage() {
    const s = host.state();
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
    const s = host.state();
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
    const s = host.state();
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

  function pickers() {
    const s = host.state();
    return html`<div class="live-pickers">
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
  }

  function shareRow() {
    const s = host.state();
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

  const copyLink = () => deps.copy(host.state().invite, t('linkCopied'));

  function preView() {
    const s = host.state();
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
              @change=${() => host.nameStream()}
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
    const s = host.state();
    const media = tap();
    const inputs = [
      s.host,
      s.phase,
      onAir(),
      media?.muted,
      s.cams.length,
      session() && s.hands.has(session().me.id),
      canShare(),
      s.stage,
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
        // On the stage a viewer turns its own microphone and camera on and off.
        const onStage =
          s.stage === 'on'
            ? html`${button(media?.muted ? 'micOn' : 'micOff', toggleMic, '', Boolean(media?.muted))}
              ${button(cameraOn() ? 'camOff' : 'camOn', toggleCamera)}`
            : nothing;
        return html`<div class="live-controls" role="toolbar">
          ${onStage} ${button(up ? 'handDown' : 'handUp', toggleHand, '', up)}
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

  const canShare = () => Boolean(host.state().invite);

  /** @param {string} which */
  function openModal(which) {
    const s = host.state();
    s.modal = which;
    renderNow();
  }

  function side() {
    const s = host.state();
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
          const onStage = ON_STAGE.includes(one.role);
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

  /** The host's invitation to the stage, until the viewer goes on it or says not now. */
  function stageAsk() {
    const s = host.state();
    if (s.host || s.stage !== 'asked') return nothing;
    return html`<div class="live-ask" role="alertdialog" aria-label=${t('stageInvited')}>
      <p>${t('stageInvited')}</p>
      <div class="live-ask-buttons">
        <button type="button" class="primary" @click=${goOnStage}>${t('goOnStage')}</button>
        <button type="button" @click=${notNow}>${t('notNow')}</button>
      </div>
    </div>`;
  }

  function floats() {
    const s = host.state();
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
    const s = host.state();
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
        <div class="live-stage">${s.host ? hostStage() : viewerStage()}${hud()}${floats()}${stageAsk()}</div>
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
    const s = host.state();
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
    const s = host.state();
    const hosted = s.phase === 'summary';
    const length = hosted ? clock((s.endedAt ?? Date.now()) - (s.startedAt || Date.now())) : '';
    const row = (/** @type {string} */ key, /** @type {unknown} */ value) =>
      html`<div>
        <dt>${t(key)}</dt>
        <dd>${value}</dd>
      </div>`;
    return html`<section class="live-screen live-end" role="dialog" aria-label=${t(hosted ? 'ended' : 'endedViewer')}>
      <div class="live-card">
        <h2>${t(hosted ? 'ended' : 'endedViewer')}</h2>
        ${
          hosted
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
    const s = host.state();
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

  function view() {
    const s = host.state();
    if (s.phase === 'pre') return preView();
    if (s.phase === 'live' || s.phase === 'watch') return stageView();
    if (s.phase === 'summary' || s.phase === 'ended') return summaryView();
    return waitView();
  }

  return { view };
}
