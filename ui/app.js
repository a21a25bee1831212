// Wiring only: each feature joins the core, then the page boots.

import { installCalls, installIntercom } from './calls/index.js';
import { installMeetings } from './calls/meet.js';
import { installChat } from './chat/index.js';
import { installEngineEvents } from './core/engine.js';
import { installMeshCopies } from './core/meshCopies.js';
import { installNotifications } from './core/notify.js';
import { installWindowEvents } from './core/windowEvents.js';
import { boot, prepareDocument } from './screens/boot.js';
import { installChannels } from './screens/channels.js';
import { installFeed } from './screens/feed.js';
import { installHistory } from './screens/history.js';
import { installInviteCards } from './screens/inviteCard.js';
import { installInvites } from './screens/invites.js';
import { installLobby } from './screens/lobby.js';
import { installProfile } from './screens/profile.js';
import { installSettings } from './screens/settings.js';

const features = [
  // In the order in which they hear of events.
  installEngineEvents,
  installMeshCopies,
  installWindowEvents,
  installNotifications,
  installChat,
  installCalls,
  installIntercom,
  installMeetings,
  installInvites,
  installLobby,
  installChannels,
  installInviteCards,
  installProfile,
  installFeed,
  installSettings,
  installHistory,
];

await prepareDocument();
for (const install of features) install();
await boot();
