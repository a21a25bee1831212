// Voice notes: one player for the whole page (a note plays on while the user changes chats), the bubble with
// its waveform, the recorder bar and the microphone button. Effects change only the playback rate here: the
// bytes that leave this computer are the plain recording.

import { html } from 'lit-html';
import { fileSrc, req, writeCache } from '../core/bridge.js';
import { threadOf } from '../core/conversations.js';
import { fe, permPlace } from '../core/errors.js';
import { chatSwitched } from '../core/events.js';
import { t, tr } from '../core/i18n.js';
import { icon, iconButton } from '../core/icons.js';
import { openChat } from '../core/navigation.js';
import { prefOn } from '../core/prefs.js';
import { rememberPath, savedPath, sendBody, sendTyping } from '../core/send.js';
import { slots } from '../core/slots.js';
import { S, nameOf } from '../core/state.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { downloadsItself, fileAction } from '../shared/fileActions.js';
import {
  longEnough,
  EFFECTS,
  asEffect,
  bars,
  clock,
  correctsPitch,
  nextSpeed,
  nextVoice,
  playRate,
  playedBody,
} from '../shared/voice.js';
import chimeUrl from '../sounds/vn-chime.wav';
import sentUrl from '../sounds/vn-sent.wav';
import { downloadIfSmall, percentOf } from './downloads.js';
import { recordVoice } from './recorder.js';

/** @typedef {import('../shared/fold.js').Message} Message */
/** @typedef {import('./recorder.js').Recording} Recording */
/** @typedef {{bytes: Uint8Array, mime: string, secs: number, ms: number, wave: string}} Result */

const BUBBLE_BARS = 36;
const PLAY_ON_AFTER_MS = 420;
const SEEK_STEP_S = 5;
const TYPING_EVERY_MS = 4000;
const CLOCK_EVERY_MS = 250;

const player = new Audio();
/** @type {{id: string, chatId: string, author: string, effect: string} | null} */
let current = null;
let speed = 1;
/** @type {Map<string, {chatId: string, path: string, author: string, effect: string, mine: boolean, secs: number}>} */
const notes = new Map();
const heard = new Set();
const receiptsSent = new Set();

/** @param {string} url @param {number} volume */
function sound(url, volume) {
  const once = new Audio(url);
  once.volume = volume;
  once.play().catch(() => {});
}

function applyRate() {
  const effect = current?.effect ?? 'normal';
  player.preservesPitch = correctsPitch(effect);
  player.playbackRate = playRate(speed, effect);
}

/** @param {string} id */
async function sendReceipt(id) {
  const note = notes.get(id);
  if (!note || note.mine || receiptsSent.has(id) || !prefOn('receipts')) return;
  receiptsSent.add(id);
  await sendBody(playedBody(id), note.chatId).catch(() => receiptsSent.delete(id));
}

/** @param {string} id @param {number} [from] seconds */
export function play(id, from) {
  const note = notes.get(id);
  if (!note) return;
  if (current?.id !== id) {
    current = { id, chatId: note.chatId, author: note.author, effect: note.effect };
    player.src = fileSrc(note.path);
  }
  applyRate();
  if (from !== undefined) player.currentTime = from;
  player.play().catch(() => {});
  heard.add(id);
  sendReceipt(id);
  redraw();
}

/** @param {string} id */
export function toggle(id) {
  if (current?.id === id && !player.paused) player.pause();
  else play(id);
  redraw();
}

export function stop() {
  player.pause();
  player.removeAttribute('src');
  player.load();
  current = null;
  redraw();
}

player.addEventListener('timeupdate', redraw);
player.addEventListener('pause', redraw);
player.addEventListener('ended', () => {
  sound(chimeUrl, 0.5);
  const ended = current;
  if (!ended) return;
  const list = threadOf(ended.chatId).messages.map((message) => ({
    id: message.id,
    mine: message.mine,
    voice: Boolean(message.file?.voice),
  }));
  const next = nextVoice(list, ended.id);
  if (!next) return;
  setTimeout(() => {
    if (current?.id === ended.id && player.paused) play(next, 0);
  }, PLAY_ON_AFTER_MS);
});

/** The length of a note: of the loaded file for the one that plays, else what its sender said. @param {string} id */
function lengthOf(id) {
  const secs = notes.get(id)?.secs ?? 0;
  return current?.id === id && Number.isFinite(player.duration) && player.duration > 0 ? player.duration : secs;
}

/** @param {PointerEvent} event @param {string} id */
function seek(event, id) {
  const strip = /** @type {HTMLElement} */ (event.currentTarget);
  const { left, width } = strip.getBoundingClientRect();
  const fraction = Math.min(1, Math.max(0, (event.clientX - left) / width));
  const to = fraction * lengthOf(id);
  if (current?.id === id) {
    player.currentTime = to;
    redraw();
  } else {
    play(id, to);
  }
}

/** @param {PointerEvent} event @param {string} id */
function pressWave(event, id) {
  const strip = /** @type {HTMLElement} */ (event.currentTarget);
  strip.setPointerCapture(event.pointerId);
  seek(event, id);
}

/** @param {KeyboardEvent} event @param {string} id */
function waveKey(event, id) {
  if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
  event.preventDefault();
  const step = event.key === 'ArrowLeft' ? -SEEK_STEP_S : SEEK_STEP_S;
  const at = current?.id === id ? player.currentTime : 0;
  const to = Math.min(lengthOf(id), Math.max(0, at + step));
  if (current?.id === id) player.currentTime = to;
  else play(id, to);
}

/** @param {string} id */
function cycleSpeed(id) {
  if (current?.id !== id) play(id);
  speed = nextSpeed(speed);
  applyRate();
  redraw();
}

/** Whether the note was heard: by someone else for mine, by anyone or on this device for theirs. @param {Message} message */
function listened(message) {
  const receipt = Boolean(message.file?.listened);
  return message.mine ? receipt && prefOn('receipts') : receipt || heard.has(message.id);
}

/** @param {Message} message @param {string} chatId @param {string} path */
function block(message, chatId, path) {
  const file = /** @type {NonNullable<Message['file']>} */ (message.file);
  const effect = asEffect(file.effect);
  notes.set(message.id, {
    chatId,
    path,
    author: message.mine ? t('name.you') : nameOf(message.author, message.claimedName),
    effect,
    mine: message.mine,
    secs: file.seconds,
  });
  const isCurrent = current?.id === message.id;
  const playing = isCurrent && !player.paused;
  const length = lengthOf(message.id);
  const position = isCurrent ? player.currentTime : 0;
  const fraction = length > 0 ? Math.min(1, position / length) : 0;
  const lit = Math.floor(fraction * BUBBLE_BARS);
  const shownTime = isCurrent && position > 0 ? position : file.seconds;
  const heardMark = listened(message);
  const markTitle = message.mine ? tr('vn', heardMark ? 'listened' : 'notListened') : '';
  return html`<div class="voice ${playing ? 'playing' : ''}" data-voice=${message.id}>
    ${iconButton(playing ? 'pause' : 'play', tr('vn', playing ? 'pause' : 'play'), () => toggle(message.id), {
      kind: 'voice-play',
    })}
    <div class="voice-main">
      <div
        class="voice-wave"
        role="slider"
        tabindex="0"
        aria-label=${t('kind.voice')}
        aria-valuemin="0"
        aria-valuemax="100"
        aria-valuenow=${Math.round(fraction * 100)}
        @pointerdown=${(/** @type {PointerEvent} */ e) => pressWave(e, message.id)}
        @pointermove=${(/** @type {PointerEvent} */ e) => e.buttons === 1 && seek(e, message.id)}
        @keydown=${(/** @type {KeyboardEvent} */ e) => waveKey(e, message.id)}
      >
        ${bars(file.wave, BUBBLE_BARS).map(
          (digit, at) =>
            html`<i
              class=${at < lit ? 'lit' : playing && Math.abs(at - lit) <= 1 ? 'pulse' : ''}
              style="height: ${4 + (digit / 9) * 22}px"
            ></i>`,
        )}
      </div>
      <div class="voice-meta">
        <span class="voice-mic ${heardMark ? 'heard' : ''}" title=${markTitle}>${icon('mic')}</span>
        <span class="voice-time"
          >${clock(shownTime)}${effect === 'normal' ? '' : ` · ${tr('vn', `effect.${effect}`)}`}</span
        >
        <button class="voice-speed" @click=${() => cycleSpeed(message.id)}>${isCurrent ? speed : 1}×</button>
      </div>
    </div>
  </div>`;
}

/**
 * A note whose file is not here: it says so, and fetches itself when it may. One that may not (too large, or of no
 * stated size) is left to the file tile, whose Save fetches it.
 * @param {Message} message
 */
function waitingBlock(message) {
  const file = /** @type {NonNullable<Message['file']>} */ (message.file);
  const busy = percentOf(message) !== null;
  if (!busy && fileAction({ local: false, busy, author: message.author, me: S.info?.identity ?? '' }) === 'download') {
    if (!downloadsItself(file)) return null;
    downloadIfSmall(message);
  }
  return html`<div class="voice waiting">
    ${icon('mic')}<span>${t('kind.voice')}</span>
    <span class="muted">${busy ? t('common.loading') : `${Math.round(file.seconds)} s`}</span>
  </div>`;
}

/** Shows while a note plays whose chat is not open. */
function miniBar() {
  if (!current || current.chatId === S.current) return null;
  const { id, chatId, author } = current;
  const playing = !player.paused;
  const length = lengthOf(id);
  return html`<div class="voice-mini" role="toolbar" aria-label=${tr('vn', 'miniLabel', { name: author })}>
    ${iconButton(playing ? 'pause' : 'play', tr('vn', playing ? 'pause' : 'play'), () => toggle(id))}
    <button class="link grow" @click=${() => openChat(chatId)}>
      <bdi>${author}</bdi> · ${clock(player.currentTime)} / ${clock(length)}
    </button>
    <button class="voice-speed" @click=${() => cycleSpeed(id)}>${speed}×</button>
    ${iconButton('close', tr('vn', 'close'), stop)}
    <progress max="100" value=${length > 0 ? (player.currentTime / length) * 100 : 0}></progress>
  </div>`;
}

// Recording.

/** @type {{recording: Recording, chatId: string, face: 'recording' | 'preview', result: Result | null, effect: string, typing: ReturnType<typeof setInterval> | undefined, ticker: ReturnType<typeof setInterval>} | null} */
let bar = null;
const preview = new Audio();

/** @param {string} chatId */
async function startRecording(chatId) {
  if (bar) {
    if (document.querySelector('.recorder')) return;
    bar.recording.cancel();
    closeBar();
  }
  stop();
  let recording;
  try {
    recording = await recordVoice();
  } catch (error) {
    const name = String(/** @type {any} */ (error)?.name ?? '');
    if (name === 'NotAllowedError' || name === 'SecurityError')
      toast(t('perm.microphone', { place: permPlace('microphone') }));
    else toast(fe(error, 'voice'));
    return;
  }
  sendTyping(chatId, 'recording');
  bar = {
    recording,
    chatId,
    face: 'recording',
    result: null,
    effect: 'normal',
    typing: setInterval(() => sendTyping(chatId, 'recording'), TYPING_EVERY_MS),
    ticker: setInterval(redraw, CLOCK_EVERY_MS),
  };
  redraw();
}

function closeBar() {
  if (!bar) return;
  clearInterval(bar.typing);
  clearInterval(bar.ticker);
  sendTyping(bar.chatId, null);
  preview.pause();
  bar = null;
  redraw();
}

function cancelRecording() {
  bar?.recording.cancel();
  closeBar();
  toast(tr('vn', 'deleted'));
}

/** @param {Result} result @param {string} chatId @param {string} effect */
async function sendNote(result, chatId, effect) {
  if (!longEnough(result.ms)) {
    toast(tr('vn', 'tooShort'));
    return;
  }
  try {
    const name = `voice-${Date.now()}.${result.mime.includes('webm') ? 'webm' : 'm4a'}`;
    const path = await writeCache(name, result.bytes);
    const { size, manifest } = await req('file.share', { path });
    const body = { t: 'file', name, mime: result.mime, size, manifest, d: result.secs, w: result.wave };
    const sent = await sendBody(effect === 'normal' ? body : { ...body, vx: effect }, chatId);
    await rememberPath({ conv: chatId, id: sent.id }, path);
    sound(sentUrl, 0.45);
  } catch (error) {
    toast(fe(error, 'voice'));
  }
}

async function sendNow() {
  if (!bar) return;
  const { recording, chatId, face, result, effect } = bar;
  if (face === 'recording') recording.stop();
  const final = face === 'recording' ? await recording.done : result;
  closeBar();
  if (final) await sendNote(final, chatId, face === 'recording' ? 'normal' : effect);
}

async function listenFirst() {
  if (!bar) return;
  const current = bar;
  current.recording.stop();
  const result = await current.recording.done;
  if (bar !== current) return;
  if (!result || !longEnough(result.ms)) {
    closeBar();
    toast(tr('vn', 'tooShort'));
    return;
  }
  clearInterval(current.ticker);
  Object.assign(current, { face: 'preview', result });
  preview.src = URL.createObjectURL(new Blob([/** @type {BlobPart} */ (result.bytes)], { type: result.mime }));
  redraw();
}

function togglePreview() {
  if (!bar) return;
  preview.preservesPitch = correctsPitch(bar.effect);
  preview.playbackRate = playRate(1, bar.effect);
  if (preview.paused) preview.play().catch(() => {});
  else preview.pause();
  redraw();
}
preview.addEventListener('pause', redraw);
preview.addEventListener('ended', redraw);

/** @param {import('../shared/records.js').Chat} chat */
function recorderBar(chat) {
  if (!bar || bar.chatId !== chat.id) return null;
  const { recording, face, result, effect } = bar;
  if (face === 'preview' && result) {
    return html`<div class="recorder preview" role="group" aria-label=${tr('vn', 'listenFirst')}>
      <button class="danger" @click=${cancelRecording}>${icon('trash')}${t('common.delete')}</button>
      ${iconButton(preview.paused ? 'play' : 'pause', tr('vn', 'playRecording'), togglePreview)}
      <span class="voice-time">${clock(result.secs)}</span>
      <div class="chips" role="radiogroup" aria-label=${tr('vn', 'effect')}>
        ${EFFECTS.map(
          (name) =>
            html`<button
              class="chip"
              role="radio"
              aria-checked=${effect === name}
              @click=${() => {
                if (bar) bar.effect = name;
                preview.preservesPitch = correctsPitch(name);
                preview.playbackRate = playRate(1, name);
                redraw();
              }}
            >
              ${tr('vn', `effect.${name}`)}
            </button>`,
        )}
      </div>
      ${iconButton('send', t('composer.send'), sendNow, { kind: 'primary' })}
    </div>`;
  }
  const paused = recording.paused();
  return html`<div class="recorder" role="group" aria-label=${tr('vn', 'recording')}>
    <button @click=${cancelRecording}>${t('common.cancel')}</button>
    <span class="rec-dot ${paused ? 'dim' : ''}" aria-hidden="true"></span>
    <span class="voice-time" role="timer">${clock(recording.elapsed() / 1000)}</span>
    <span class="muted grow">${tr('vn', paused ? 'paused' : 'recording')}</span>
    ${iconButton(paused ? 'play' : 'pause', tr('vn', paused ? 'resume' : 'pauseRec'), () => {
      if (paused) recording.resume();
      else recording.pause();
      redraw();
    })}
    <button @click=${listenFirst}>${tr('vn', 'stopListen')}</button>
    ${iconButton('send', t('composer.send'), sendNow, { kind: 'primary' })}
  </div>`;
}

export function installVoiceNotes() {
  slots.messageBody.add((message, chat) => {
    if (!message.file?.voice || message.deleted) return null;
    const path = savedPath(message);
    return path ? block(message, chat.id, path) : waitingBlock(message);
  });
  slots.composerEnd.add(
    (chat) =>
      !chat.left &&
      iconButton('mic', tr('vn', 'record'), () => startRecording(chat.id), { kind: bar ? 'recording' : '' }),
  );
  slots.composerBar.add(recorderBar);
  slots.banners.add(() => miniBar());
  chatSwitched.on((conv) => {
    // A recording belongs to its chat: leaving the chat ends it and lets the microphone go.
    if (bar && bar.chatId !== conv) {
      bar.recording.cancel();
      closeBar();
    }
    redraw();
  });
}
