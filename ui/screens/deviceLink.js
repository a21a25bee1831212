// Becoming a device of a phone's account: the two exchanges behind the "Link with your phone" sheet.

import { req } from '../core/bridge.js';
import { errorText } from '../core/errmap.js';
import { attempt, onBody, onEngine } from '../core/events.js';
import { t } from '../core/i18n.js';
import { S, isLinked } from '../core/state.js';
import { sleep } from '../core/timing.js';
import { isRefusal } from '../shared/joinWatch.js';

/**
 * @typedef {object} Progress
 * @property {AbortSignal} signal aborted when the user leaves this way of linking
 * @property {(text: string, failed?: boolean) => void} say
 * @property {() => unknown} linked
 */

/** The engine accepts the account only this long after the link was redeemed; a code lasts as long. */
const LINK_WINDOW_MS = 600_000;
const POLL_MS = 700;
const APPROVE_HINT_MS = 8000;
const OFFLINE_HINT_MS = 4000;
/** A phone sends its account with its first greeting; an inviter met this long ago without one has none. */
const ACCOUNT_GRACE_MS = 3000;

/** @param {string} link @param {Progress} progress @returns {Promise<'linked' | 'expired' | 'invalid' | 'unanswered'>} */
async function redeemAndWait(link, { signal, say, linked }) {
  say(t('link.linking'));
  const accountBefore = S.info?.account;
  /** @type {string} */
  let inviter;
  try {
    ({ inviter } = await req('invite.redeem', { link, asDevice: true }));
  } catch (error) {
    return /EXPIRED/i.test(errorText(error)) ? 'expired' : 'invalid';
  }
  // A contact invite instead of a device link: its maker refuses it, or answers as a person without an account.
  let refused = false;
  let metAt = 0;
  const met = (/** @type {import('../core/events.js').EngineEvent} */ { identity }) => {
    if (identity === inviter) metAt ||= Date.now();
  };
  const subscriptions = [
    onEngine('inviteStatus', (status) => (refused ||= status.inviter === inviter && isRefusal(status.reason))),
    onEngine('contact', met),
    onEngine('contactAgain', met),
  ];
  const plainContact = async () =>
    metAt > 0 &&
    Date.now() - metAt >= ACCOUNT_GRACE_MS &&
    (await req('contacts').catch(() => [])).some(
      (/** @type {{identity: string, account: string | null}} */ contact) =>
        contact.identity === inviter && !contact.account,
    );
  let outcome = /** @type {'linked' | 'invalid' | 'unanswered'} */ ('unanswered');
  try {
    const began = Date.now();
    while (!signal.aborted && Date.now() - began < LINK_WINDOW_MS) {
      const info = await req('info').catch(() => null);
      if (isLinked(info) && info.account !== accountBefore) {
        outcome = 'linked';
        await linked();
        return outcome;
      }
      if (refused || (await plainContact())) return (outcome = 'invalid');
      if (Date.now() - began >= APPROVE_HINT_MS) say(t('link.approve'));
      await sleep(POLL_MS);
    }
    return outcome;
  } finally {
    for (const unsubscribe of subscriptions) unsubscribe();
    // Given up here, the link must not complete later when the phone approves it after all.
    if (outcome !== 'linked') await req('device.cancelLink').catch(() => {});
  }
}

/** Uses a link that the phone made. @param {string} link @param {Progress} progress @returns {Promise<string>} what went wrong, or "" */
export async function usePhoneLink(link, progress) {
  const outcome = link.startsWith('tavrin://') ? await redeemAndWait(link, progress) : 'invalid';
  const unanswered = `${t('link.noAnswer')} ${t('link.waitHint')}`;
  return { linked: '', expired: t('link.phoneCodeExpired'), invalid: t('link.notALink'), unanswered }[outcome];
}

/**
 * Shows codes for the phone to scan, one after another, until it has answered with its own link.
 * @param {Progress} progress
 * @param {(code: {text: string, secondsLeft: number} | null) => void} show
 */
export function offerCode(progress, show) {
  const { signal, say } = progress;
  /** @type {{text: string, expiresAt: number} | null} */
  let code = null;
  /** @type {string | null} */
  let phone = null;

  async function renew() {
    code = phone = null;
    show(null);
    try {
      const { link } = await req('invite.create', { ttlMs: LINK_WINDOW_MS });
      code = { text: `tavrin-link:${link}`, expiresAt: Date.now() + LINK_WINDOW_MS };
      tick();
    } catch {
      say(t('link.failed'), true);
    }
  }

  function tick() {
    if (!code || signal.aborted) return;
    if (code.expiresAt > Date.now())
      return show({ text: code.text, secondsLeft: (code.expiresAt - Date.now()) / 1000 });
    say(t('link.renewed'));
    renew();
  }

  /** @param {import('../core/events.js').EngineEvent} event */
  async function onContact({ identity }) {
    if (phone || !code) return;
    phone = identity;
    say(t('link.found'));
    await req('contact.accept', { identity });
  }

  /** @param {import('../core/events.js').Arrival} arrival */
  async function onPhoneLink({ from, body }) {
    if (!code || from !== phone || typeof body.link !== 'string') return;
    code = null;
    show(null);
    const outcome = await redeemAndWait(body.link, progress);
    if (outcome === 'linked' || signal.aborted) return;
    const unanswered = `${t('link.unfinished')} ${t('link.waitHint')}`;
    say({ expired: t('link.codeExpired'), invalid: t('link.failed'), unanswered }[outcome], true);
    await renew();
  }

  async function hintWhenOffline() {
    const { addrs } = await req('net');
    if (!phone && !addrs?.length) say(t('link.offline'));
  }

  const countdown = setInterval(tick, 1000);
  const hint = setTimeout(() => attempt(hintWhenOffline), OFFLINE_HINT_MS);
  const subscriptions = [
    onEngine('contact', onContact),
    onEngine('contactAgain', onContact),
    onBody('devlink', onPhoneLink),
  ];
  signal.addEventListener('abort', () => {
    clearInterval(countdown);
    clearTimeout(hint);
    for (const unsubscribe of subscriptions) unsubscribe();
  });
  renew();
}
