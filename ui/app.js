// Wiring only: each feature joins the core, then the page boots.

import { installInCall } from './calls/inCall.js';
import { installCalls, installIntercom } from './calls/index.js';
import { installMeetings } from './calls/meet.js';
import { installMeetingEntry } from './calls/meetEntry.js';
import { installMeetingLinks } from './calls/meetingLinks.js';
import { installMeetInvites } from './calls/meetInvite.js';
import { installNewMeeting } from './calls/newMeeting.js';
import { installRooms } from './calls/rooms.js';
import { installChat } from './chat/index.js';
import { installStickers } from './chat/stickerPacks.js';
import { installVoiceNotes } from './chat/voicenote.js';
import { installLive } from './live/index.js';
import { installEngineEvents } from './core/engine.js';
import { installMeshCopies } from './core/meshCopies.js';
import { installNotifications } from './core/notify.js';
import { installWindowEvents } from './core/windowEvents.js';
import { boot, prepareDocument } from './screens/boot.js';
import { installChannels } from './screens/channels.js';
import { installFeed } from './screens/feed.js';
import { installGroups } from './screens/groups.js';
import { installHistory } from './screens/history.js';
import { installInviteCards } from './screens/inviteCard.js';
import { installInvites } from './chat/invites.js';
import { installLobby } from './screens/lobby.js';
import { installOffline } from './screens/offline.js';
import { installProfile } from './screens/profile.js';
import { installRecovery } from './screens/recovery.js';
import { installSettings } from './screens/settings.js';
import { installStatus } from './screens/status.js';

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
  installMeetingEntry,
  installMeetInvites,
  installNewMeeting,
  installRooms,
  installLive,
  installVoiceNotes,
  installStickers,
  installInvites,
  installGroups,
  installLobby,
  installMeetingLinks,
  installInCall,
  installChannels,
  installInviteCards,
  installProfile,
  installFeed,
  installSettings,
  installRecovery,
  installOffline,
  installStatus,
  installHistory,
];

await prepareDocument();
for (const install of features) install();
await boot();
