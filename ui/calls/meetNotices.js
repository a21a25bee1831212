// What the meeting tells its user when the room changes: the notice that an effect of the shared rules brings.

import { tr } from '../core/i18n.js';

/**
 * The notice for an effect, null to clear the one shown, or undefined when the effect says nothing.
 * @param {import('../shared/call/control.js').Effect} effect
 * @param {string} me
 * @param {(id: string) => string} nameOf
 * @returns {string | null | undefined}
 */
export function effectNotice(effect, me, nameOf) {
  switch (effect.e) {
    case 'mute':
      // A mute aimed at me names who did it; a mute of everyone has no "by".
      return effect.by ? tr('mg', 'mutedYou', { name: nameOf(effect.by) }) : tr('mg', 'mutedAll');
    case 'ask-unmute':
      return tr('mg', 'asksUnmute', { name: nameOf(effect.by) });
    case 'denied':
      return effect.reason === 'passcode'
        ? tr('mg', 'wrongPasscode')
        : effect.reason === 'locked'
          ? tr('mg', 'locked')
          : tr('mg', 'notLetIn');
    case 'removed':
      return tr('mg', 'removed');
    case 'ended':
      return tr('mg', 'ended');
    case 'knock':
      return tr('mg', effect.tries ? 'knockingTries' : 'knocking', { name: effect.name });
    case 'recording':
      if (!effect.on) return null;
      return effect.by === me ? tr('mg', 'youRecord') : tr('mg', 'theyRecord', { name: nameOf(effect.by) });
    case 'host-changed':
      return effect.me ? tr('mg', 'youHost') : tr('mg', 'newHost', { name: nameOf(effect.id) });
    case 'allow-recording':
      return tr('mg', 'allowedRecord');
    default:
      return undefined;
  }
}
