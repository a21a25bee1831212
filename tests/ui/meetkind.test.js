import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  calendarFileName,
  detectMeetingGroup,
  inviteAction,
  meetInviteBody,
  nextQuarter,
  parseRooms,
  roomSortAt,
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
  assert.equal(ringKey(`tavrin://i/x?g=${A}&m=1`, 'f'.repeat(80)), `mt:${'f'.repeat(64)}`);
  // A scheduled start rings from 5 minutes before until 30 minutes after.
  const ring = (at) => shouldRing({ at }, now, now, false);
  assert.deepEqual(
    [ring(now + 4 * 60_000), ring(now + 6 * 60_000), ring(now - 29 * 60_000), ring(now - 30 * 60_000), ring(0)],
    [true, false, true, false, false],
  );
});

test('a meeting invite carries its meeting only while one runs, and names a livestream only then', () => {
  assert.deepEqual(meetInviteBody('tavrin://i/x?g=1', 'n'.repeat(90), { at: 0, mode: 'webinar' }), {
    t: 'ginv',
    link: 'tavrin://i/x?g=1&m=1',
    name: 'n'.repeat(80),
    mt: 1,
  });
  assert.deepEqual(meetInviteBody('tavrin://i/x', 'N', { m: 'ab', at: 5, mode: 'webinar' }), {
    t: 'ginv',
    link: 'tavrin://i/x?m=1',
    name: 'N',
    mt: 1,
    m: 'ab',
    at: 5,
    mode: 'webinar',
  });
});

test("a room sorts by its news or its start, and an older build's meeting group becomes a room", () => {
  const week = 7 * 24 * 3600_000;
  assert.equal(roomSortAt({ id: A, name: '', created: 10 }, 5), 10);
  assert.equal(roomSortAt({ id: A, name: '', created: 10, at: 10 + 2 * week }, 5), 10 + week);

  const start = { t: 'meet', k: 'sched', startAt: 500, dur: 2000, title: 'Plan' };
  const messages = [
    { body: { t: 'timer' }, ts: 1 },
    { body: start, ts: 2, mine: true },
  ];
  assert.deepEqual(detectMeetingGroup({ id: A, name: '', created: 0 }, messages), {
    id: A,
    name: 'Plan',
    created: 2,
    at: 500,
    minutes: 1440,
    mine: true,
  });
  assert.equal(detectMeetingGroup({ id: A, name: 'G' }, [{ body: { t: 'text' } }, { body: start }]), null);
  assert.equal(detectMeetingGroup({ id: A, name: 'G', kind: 'event' }, [{ body: start }]), null);
  assert.equal(detectMeetingGroup({ id: 'short', name: 'G' }, [{ body: start }]), null);
});

test('calendar files are named after the title, and a new meeting is offered at a quarter hour', () => {
  assert.equal(calendarFileName('Review: Q3/Q4 plans'), 'Review Q3Q4 plans.ics');
  assert.equal(calendarFileName('::'), 'Tavrin meeting.ics');
  assert.equal(calendarFileName('x'.repeat(70)), `${'x'.repeat(60)}.ics`);
  const at = (h, m) => Date.UTC(2026, 0, 1, h, m);
  assert.equal(nextQuarter(at(9, 0)), at(9, 15));
  assert.equal(nextQuarter(at(9, 6)), at(9, 30));
  assert.equal(nextQuarter(at(9, 5)), at(9, 15));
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
