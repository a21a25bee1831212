// Who else is typing or recording.

import { onBody, onEngine } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { me, nameOf } from '../core/state.js';
import { redraw } from '../core/view.js';
import { kindOf } from '../shared/bodies.js';
import { TYPING_TTL, typingActive, typingApply, typingKindOf, typingLine } from '../shared/micro.js';

const TIMER_SLACK_MS = 50;

/** @type {import('../shared/micro.js').TypingMap} */
let typing = {};

/** The typing line of a chat, or "". @param {import('../shared/records.js').Chat} chat */
export const typingIn = ({ id, kind }) =>
  typingLine(typingActive(typing, id, Date.now()), kind === 'direct', nameOf, (key, names) => tr('micro', key, names));

export function installTyping() {
  onEngine('typing', ({ conv, identity, state, on }) => {
    if (identity === me()) return;
    typing = typingApply(typing, conv, identity, typingKindOf({ state, on }), Date.now());
    redraw();
    setTimeout(redraw, TYPING_TTL + TIMER_SLACK_MS);
  });
  // Nobody announces that they stopped when they send: the message itself says so.
  onBody('*', ({ conv, from, body }) => {
    if (kindOf(body.t).counts) typing = typingApply(typing, conv, from, null, Date.now());
  });
}
