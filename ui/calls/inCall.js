// The conversation head says so while a call with that chat goes on.

import { calls } from './index.js';
import { tr } from '../core/i18n.js';
import { slots } from '../core/slots.js';
import { inCallWith } from '../shared/micro.js';

export function installInCall() {
  slots.headLine.add((chat) => inCallWith(calls.state(), chat.id) && tr('micro', 'inCall'));
}
