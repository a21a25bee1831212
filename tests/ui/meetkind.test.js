import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  inviteAction,
  parseRooms,
  ringKey,
  roomPhase,
  shouldRing,
  stageFocus,
  upsertRoom,
  withMeetFlag,
} from '../../ui/shared/call/meetkind.js';

const A = 'a'.repeat(32);
const B = 'b'.repeat(32);

test('meeting rooms read back safely, merge, and know when they are on', () => {
  assert.deepEqual(parseRooms('not json'), []);
  const rooms = parseRooms(
    JSON.stringify([
      { id: A, name: 'x'.repeat(90), created: 1, minutes: 5000 },
      { id: A, name: 'again' },
      { id: 'bad' },
    ]),
  );
  assert.deepEqual(rooms, [{ id: A, name: 'x'.repeat(80), created: 1, minutes: 1440 }]);
  assert.deepEqual(upsertRoom(rooms, { id: A, name: 'Renamed', created: 2 })[0], {
    id: A,
    name: 'Renamed',
    created: 2,
    minutes: 1440,
  });
  assert.equal(upsertRoom(rooms, { id: B, name: 'B', created: 3 })[0].id, B);

  const ten = Date.UTC(2026, 11, 22, 10, 0);
  const room = { id: A, name: 'Standup', created: 0, at: ten, minutes: 90 };
  const at = (h, m) => roomPhase(room, false, Date.UTC(2026, 11, 22, h, m));
  assert.deepEqual([at(9, 44), at(9, 45), at(11, 30), at(11, 31)], ['scheduled', 'soon', 'soon', 'idle']);
  assert.equal(roomPhase(room, true, 0), 'live');
});

test('an invite rings once, soon after it was sent, and only for a meeting that is on or about to be', () => {
  const now = 1e12;
  assert.equal(shouldRing({ m: 'm' }, now - 3 * 60_000, now, false), false);
  assert.equal(shouldRing({ m: 'm' }, now - 60_000, now, false), true);
  assert.equal(shouldRing({ m: 'm' }, now, now, true), false);
  assert.equal(inviteAction({ at: now + 3600_000 }, now, now, { mine: false, quiet: false, muted: false }), 'remind');
  assert.equal(inviteAction({ m: 'm' }, now, now, { mine: false, quiet: true, muted: false }), 'notify');
  assert.equal(withMeetFlag('tavrin://i/x?g=1'), 'tavrin://i/x?g=1&m=1');
  assert.equal(withMeetFlag(withMeetFlag('tavrin://i/x')), 'tavrin://i/x?m=1');
  assert.equal(ringKey(`tavrin://i/x?g=${A}&m=1`), `mt:${A}`);
});

test('the stage shows the spotlight over a pin, a pin over a share, and the speaker in a livestream', () => {
  const base = {
    spotlight: null,
    pin: null,
    sharer: null,
    speaker: null,
    view: 'gallery',
    webinar: false,
    tiles: ['me', 'a', 'b'],
    me: 'me',
  };
  assert.equal(stageFocus({ ...base, spotlight: 'a', pin: 'b', sharer: 'b' }), 'a');
  assert.equal(stageFocus({ ...base, pin: 'b', sharer: 'a' }), 'b');
  assert.equal(stageFocus({ ...base, sharer: 'a' }), 'a');
  assert.equal(stageFocus(base), null);
  assert.equal(stageFocus({ ...base, webinar: true, speaker: 'b' }), 'b');
  assert.equal(stageFocus({ ...base, view: 'speaker' }), 'a');
  assert.equal(stageFocus({ ...base, view: 'speaker', tiles: ['me'] }), 'me');
});
