// Keeps the texts that reach this computer over the local mesh until their real rows arrive.

import { meshCopyOf } from '../shared/mesh.js';
import { isHex } from '../shared/values.js';
import { softRefresh } from './chats.js';
import { onEngine } from './events.js';
import { setMeta } from './meta.js';

export function installMeshCopies() {
  onEngine('mesh.message', async (event) => {
    const kept = meshCopyOf(event);
    if (!kept || !isHex(event.conv, 32)) return;
    await setMeta(`mesh.${event.conv}.${kept.id}`, JSON.stringify(kept.copy));
    // The copy is a line of the conversation and may be its newest: the list and the open chat show it.
    softRefresh();
  });
}
