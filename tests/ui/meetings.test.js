import './support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { READMIT_MS, SCHEDULED_MAX, createMeetings, signalChat } from '../../ui/calls/meetings.js';
import { createCalls } from '../../ui/calls/calls.js';
import { friendly } from '../../ui/core/errmap.js';
import { initI18n, tr } from '../../ui/core/i18n.js';
import { handoverMsg } from '../../ui/shared/call/control.js';
import { SENDERS as WHO_MAY_SEND } from '../../ui/shared/call/senders.js';
import { challengeAnswer } from '../../ui/shared/call/passcode.js';
import { createRelays } from '../../ui/shared/call/relays.js';
import { useClock } from './support/clock.js';
import { FakePeerConnection } from './support/rtc.js';
import { loadLocale } from './support/page.js';
import { person } from './support/meeting.js';

await initI18n('en', { load: loadLocale, preferred: [] });

const GROUP = 'g'.repeat(32);

/** A one-to-one call controller that has not placed a call. */
const oneCall = () => ({
  calls: createCalls({
    sendBody: async () => {},
    nameOfPeer: () => 'Ben',
    peerOf: () => 'ben',
    mayRing: () => true,
    onChange: () => {},
    relays: createRelays(async () => ({ port: 1 })),
    localIps: () => [],
    capture: async () => {
      throw new Error('no devices here');
    },
  }),
});

const ctlKinds = (sent) => sent.filter(({ body }) => body.k === 'ctl').map(({ to, body }) => `${to} ${body.b.k}`);

test('passcode material travels only to its one recipient, never to the group', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  for (const direct of [true, false]) {
    const host = person('host', { direct });
    await host.meetings.start(GROUP, { passcode: '1234', waitingRoom: true });
    const { m } = host.sent.find(({ body }) => body.k === 'start').body;
    await host.meetings.onSignal(GROUP, 'jo', false, { t: 'meet', v: 2, k: 'ctl', m, b: { k: 'knock', name: 'Jo' } });
    const kinds = ctlKinds(host.sent);
    assert.ok(kinds.includes(`${GROUP} host`), kinds.join());
    assert.equal(kinds.includes('direct:jo challenge'), direct, kinds.join());
    assert.ok(!kinds.includes(`${GROUP} challenge`), kinds.join());
    await host.meetings.leave(true);
  }

  // The joiner answers the challenge with a one-use answer, again only to the host.
  const jo = person('jo');
  await jo.meetings.join(GROUP, 'b'.repeat(20), 'host', { passcode: '1234' });
  await jo.meetings.onSignal(GROUP, 'host', false, {
    t: 'meet',
    v: 2,
    k: 'ctl',
    m: 'b'.repeat(20),
    to: 'jo',
    b: { k: 'challenge', nonce: '0'.repeat(32), kdf: 1 },
  });
  const answer = jo.sent.find(({ body }) => body.k === 'ctl' && body.b.k === 'knock' && body.b.pc);
  assert.equal(answer?.to, 'direct:host');
  assert.doesNotMatch(JSON.stringify(jo.sent.filter(({ to }) => to === GROUP)), /"pc":"/);
});

test('knocks that cross keep each one-use passcode answer the host expects', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const host = person('host');
  await host.meetings.start(GROUP, { passcode: '1234', waitingRoom: true });
  const { m } = host.sent.find(({ body }) => body.k === 'start').body;
  const knock = (from) =>
    host.meetings.onSignal(GROUP, from, false, { t: 'meet', v: 2, k: 'ctl', m, b: { k: 'knock', name: from } });
  await Promise.all(['amy', 'bob', 'cy'].map(knock));
  assert.deepEqual(Object.keys(host.meetings.state().room?.challenges ?? {}).sort(), ['amy', 'bob', 'cy']);
  await host.meetings.leave(true);
});

test('a screen share that cannot start says why in its own words, and a closed picker says nothing', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const cancelled = Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' });
  const cases = [
    ['no screen capture here', undefined, tr('mg', 'noScreenShare')],
    ['the picker closed', async () => Promise.reject(cancelled), ''],
    ['the capture broke', async () => Promise.reject(new Error('Could not start video source')), 'uxerr.share'],
  ];
  for (const [what, captureScreen, text] of cases) {
    const host = person('host');
    const meetings = createMeetings({ ...host.deps, captureScreen });
    await meetings.start(GROUP, {});
    const error = await meetings.toggleShare().then(
      () => null,
      (failure) => failure,
    );
    assert.equal(friendly(error, 'share', String), text, what);
    await meetings.leave(true);
  }
  const { calls } = oneCall();
  const error = await calls.toggleShare().then(
    () => null,
    (failure) => failure,
  );
  assert.equal(friendly(error, 'share', String), tr('mg', 'noVideoChannel'), 'a call without video');
});

test('every copy but the host hears a host fall silent and elects the same successor', async (t) => {
  const clock = useClock(t);
  // Links cannot be built without a web view; the rules around them still run.
  t.mock.method(console, 'warn', () => {});
  const [b, a] = [person('b'), person('a')];
  const m = 'c'.repeat(20);
  const admit = {
    k: 'admit',
    mode: 'meeting',
    roles: { a: 'panelist', b: 'panelist', host: 'host' },
    co: [],
    banned: [],
  };
  for (const one of [a, b]) {
    await one.meetings.join(GROUP, m, 'host', {});
    await one.meetings.onSignal(GROUP, 'host', false, { t: 'meet', v: 2, k: 'ctl', m, b: admit });
    assert.equal(one.meetings.state().knocking, false);
  }
  await clock.advance(31_000);
  for (const one of [a, b]) assert.equal(one.meetings.state().host, 'a');
  assert.ok(a.sent.some(({ body }) => body.k === 'start' && body.prev === 'host'));
  assert.ok(!b.sent.some(({ body }) => body.k === 'start'));
});

test('a taker-over hands on only the hand-over of the host just lost', async (t) => {
  const clock = useClock(t);
  t.mock.method(console, 'warn', () => {});
  const a = person('a');
  const m = 'd'.repeat(20);
  const signal = (from, body) => a.meetings.onSignal(GROUP, from, false, { t: 'meet', v: 2, m, ...body });
  await a.meetings.join(GROUP, m, 'host', {});
  const roles = { a: 'panelist', c: 'cohost', host: 'host' };
  await signal('host', { k: 'ctl', b: { k: 'admit', mode: 'meeting', roles, co: ['c'], banned: [] } });
  await signal('host', { k: 'ho', to: 'a', sig: 'named-by-host' });
  // The host falls silent and the co-host takes over; then the co-host falls silent too and Amy takes over.
  await clock.advance(31_000);
  assert.equal(a.meetings.state().host, 'c');
  await clock.advance(31_000);
  assert.equal(a.meetings.state().host, 'a');
  const starts = a.sent.filter(({ body }) => body.k === 'start').map(({ body }) => body);
  assert.deepEqual(
    starts.map(({ prev, ho }) => [prev, ho]),
    [['c', undefined]],
  );
});

test('banners of other meetings, older phones that join and leave without a version', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const other = 'h'.repeat(32);
  const host = person('host');
  await host.meetings.start(GROUP, {});
  const { m } = host.sent.find(({ body }) => body.k === 'start').body;
  const elsewhere = 'e'.repeat(20);
  const banner = () => host.meetings.state().live[other]?.m ?? null;
  const to = (chat, from, body) => host.meetings.onSignal(chat, from, false, { t: 'meet', ...body });
  for (const [from, extra, stays] of [
    ['zed', {}, false],
    ['amy', { last: true }, true],
    ['zed', { last: true }, false],
  ]) {
    await to(other, 'zed', { v: 2, k: 'start', m: elsewhere });
    await to(other, from, { v: 2, k: 'end', m: elsewhere, ...extra });
    assert.equal(banner(), stays ? elsewhere : null, `an end from ${from} ${JSON.stringify(extra)}`);
  }
  await to(GROUP, 'new', { v: 2, k: 'join', m });
  await to(GROUP, 'old', { k: 'join', m });
  assert.deepEqual(Object.keys(host.meetings.state().room?.roles ?? {}).sort(), ['host', 'old']);
  await to(GROUP, 'old', { k: 'leave', m });
  assert.deepEqual(Object.keys(host.meetings.state().room?.roles ?? {}), ['host']);
  await host.meetings.leave(true);

  const guarded = person('host');
  await guarded.meetings.start(GROUP, { passcode: '1234' });
  const gm = guarded.sent.find(({ body }) => body.k === 'start').body.m;
  await guarded.meetings.onSignal(GROUP, 'old', false, { t: 'meet', k: 'join', m: gm });
  assert.deepEqual(Object.keys(guarded.meetings.state().room?.roles ?? {}), ['host'], 'a passcode keeps it out');
  await guarded.meetings.leave(true);
});

test('only the host brings a viewer to the stage; a co-host’s try sends nothing and keeps the link', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const co = person('co');
  const m = 'f'.repeat(20);
  await co.meetings.join(GROUP, m, 'host', {});
  const roles = { co: 'cohost', viewer: 'attendee', host: 'host' };
  await co.meetings.onSignal(GROUP, 'host', false, {
    t: 'meet',
    v: 2,
    m,
    k: 'ctl',
    b: { k: 'admit', mode: 'webinar', roles, co: ['co'], banned: [] },
  });
  const before = co.sent.length;
  await co.meetings.hostActions.toStage('viewer', true);
  assert.deepEqual(co.sent.slice(before), []);
  assert.equal(co.meetings.state().room?.roles.viewer, 'attendee');
});

/** People in one group whose bodies reach each other in order, as the chat delivers them. */
function group(names, { relay = {}, capture = {} } = {}) {
  /** @type {Promise<unknown>} */
  let queue = Promise.resolve();
  const people = new Map();
  const deliver = (from, to, body) => {
    // Someone gone (killed) neither hears nor is heard.
    queue = queue.then(() => people.has(from) && people.get(to)?.meetings.onSignal(GROUP, from, false, body));
    return queue;
  };
  for (const name of names) {
    const one = person(name);
    if (name in relay) one.deps.relayCap = () => relay[name];
    if (name in capture) one.deps.capture = capture[name];
    const meetings = createMeetings({
      ...one.deps,
      sendBody: async (chat, body) => {
        one.sent.push({ to: chat, body });
        for (const other of names) if (other !== name) void deliver(name, other, body);
      },
      sendDirect: async (identity, body) => {
        one.sent.push({ to: `direct:${identity}`, body });
        void deliver(name, identity, body);
      },
    });
    people.set(name, { ...one, meetings });
  }
  return {
    people,
    settled: async () => {
      for (let i = 0; i < 20; i++) await queue;
    },
  };
}

test('three people: a passcode, the waiting room, admission, mute all, removal and a new host', async (t) => {
  const clock = useClock(t);
  t.mock.method(console, 'warn', () => {});
  const { people, settled } = group(['host', 'amy', 'bob']);
  const [host, amy, bob] = ['host', 'amy', 'bob'].map((name) => people.get(name).meetings);
  await host.start(GROUP, { passcode: 'river', waitingRoom: true });
  await settled();
  const { m } = host.state().live[GROUP];

  await bob.join(GROUP, m, 'host', { passcode: 'wrong' });
  await settled();
  assert.equal(bob.state().meetingId, null, 'a wrong passcode ends the try');

  await amy.join(GROUP, m, 'host', { passcode: 'river' });
  await settled();
  assert.deepEqual(
    host.state().room?.lobby.map((one) => one.id),
    ['amy'],
  );
  assert.equal(amy.state().knocking, true);
  await host.hostActions.admit('amy');
  await settled();
  assert.equal(amy.state().knocking, false);
  await bob.join(GROUP, m, 'host', { passcode: 'river' });
  await settled();
  await host.hostActions.admit('bob');
  await settled();
  for (const one of [host, amy, bob])
    assert.deepEqual(Object.keys(one.state().room?.roles ?? {}).sort(), ['amy', 'bob', 'host']);

  await host.hostActions.muteAll(true);
  await settled();
  assert.deepEqual([amy.state().muted, bob.state().muted], [true, true]);
  amy.toggleMute();
  assert.equal(amy.state().muted, true, 'a strict mute-all keeps people muted');

  await host.hostActions.remove('bob');
  await settled();
  assert.equal(bob.state().meetingId, null);
  assert.deepEqual(amy.state().room?.banned, ['bob']);
  assert.equal(amy.state().room?.roles.bob, undefined);

  // The host falls silent: Amy, the one left, takes over.
  people.delete('host');
  await clock.advance(31_000);
  await settled();
  assert.equal(amy.state().host, 'amy');
});

test('the host’s request to unmute is answered by unmuting or by staying muted', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const { people, settled } = group(['host', 'amy']);
  const [host, amy] = ['host', 'amy'].map((name) => people.get(name).meetings);
  await host.start(GROUP, {});
  await settled();
  await amy.join(GROUP, host.state().live[GROUP].m, 'host', {});
  await settled();
  if (!amy.state().muted) amy.toggleMute();
  await host.hostActions.askUnmute('amy');
  await settled();
  assert.equal(amy.state().askUnmute, true);
  amy.stayMuted();
  assert.deepEqual([amy.state().askUnmute, amy.state().muted], [false, true]);
  await amy.leave();
  await host.leave(true);
});

test('a background wraps the camera once, goes out in its place, and a model that cannot run is told', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const camera = { kind: 'video', stop: () => {} };
  const host = person('host');
  /** @type {string[]} */
  const log = [];
  let unavailable = () => {};
  Object.assign(host.deps, {
    capture: async () => new MediaStream([camera]),
    backgroundMode: (choice) => ({ kind: choice === 'none' ? 'none' : 'blur', choice }),
    applyBackground: (track, mode, onUnavailable) => {
      log.push(`wrap ${track === camera} ${mode.choice}`);
      unavailable = onUnavailable;
      return {
        track: { kind: 'video', composed: true },
        setMode: (next) => log.push(`mode ${next.choice}`),
        stop: () => log.push('stop'),
      };
    },
  });
  const outgoingVideo = () => host.meetings.media().local?.getVideoTracks()[0];
  await host.meetings.start(GROUP, {});
  assert.equal(outgoingVideo(), camera);

  await host.meetings.setBackground('none');
  await host.meetings.setBackground('blur');
  await host.meetings.setBackground('office');
  assert.deepEqual(log, ['wrap true blur', 'mode office']);
  assert.equal(outgoingVideo()?.composed, true);
  assert.equal(host.meetings.state().bg, 'office');

  unavailable();
  assert.equal(host.meetings.state().toast, 'call.bgUnavailable');

  // Camera off ends the effect; a background then needs the camera back first.
  await host.meetings.toggleCam();
  assert.deepEqual(log.slice(2), ['stop']);
  assert.equal(host.meetings.state().bg, 'none');
  await host.meetings.setBackground('blur');
  assert.equal(host.meetings.state().toast, 'meet.camFirst');
  assert.equal(log.length, 3);
  await host.meetings.leave(true);
});

/** Peer connections for one test, in place of the web view's. */
function useLinks(t) {
  FakePeerConnection.reset();
  globalThis.RTCPeerConnection = FakePeerConnection;
  t.after(() => delete globalThis.RTCPeerConnection);
}

/** A camera and a microphone that open. */
const devices = (name) => async () =>
  new MediaStream([
    { kind: 'audio', id: `${name}-mic`, stop() {} },
    { kind: 'video', id: `${name}-cam`, stop() {} },
  ]);

test('a joiner still waiting answers no offer, the host’s included, and sends its media once let in', async (t) => {
  useClock(t);
  useLinks(t);
  t.mock.method(console, 'warn', () => {});
  const jo = person('jo');
  jo.deps.capture = devices('jo');
  const m = '4'.repeat(20);
  const signal = (body) => jo.meetings.onSignal(GROUP, 'host', false, { t: 'meet', v: 2, m, ...body });
  await signal({ k: 'start', mode: 'meeting', pv: 2 });
  await jo.meetings.join(GROUP, m, 'host', {});
  // Amy, let in just before me, is one I would offer to: not while I wait.
  await jo.meetings.onSignal(GROUP, 'amy', false, { t: 'meet', v: 2, m, k: 'join' });
  await signal({
    k: 'ctl',
    b: { k: 'admit', mode: 'meeting', roles: { host: 'host', amy: 'panelist' }, co: [], banned: [] },
  });
  await signal({ k: 'offer', to: 'jo', sdp: 'v=0\r\n' });
  assert.deepEqual(
    jo.sent.filter(({ body }) => body.k === 'offer'),
    [],
  );
  const answers = () => jo.sent.filter(({ body }) => body.k === 'answer').map(({ body }) => body.sdp);
  assert.deepEqual(answers(), []);
  await signal({
    k: 'ctl',
    b: { k: 'admit', mode: 'meeting', roles: { host: 'host', jo: 'panelist' }, co: [], banned: [] },
  });
  assert.equal(answers().length, 1);
  assert.match(answers()[0], /m=audio[\s\S]*m=video/);
});

test('without a group secret every screen shows one code from the announced fingerprints, and a mismatch warns', async (t) => {
  const clock = useClock(t);
  useLinks(t);
  t.mock.method(console, 'warn', () => {});
  const names = ['host', 'amy', 'bob'];
  const { people, settled } = group(names, { capture: Object.fromEntries(names.map((one) => [one, devices(one)])) });
  const [host, amy, bob] = names.map((name) => people.get(name).meetings);
  await host.start(GROUP, {});
  await settled();
  const { m } = host.state().live[GROUP];
  for (const one of [amy, bob]) {
    await one.join(GROUP, m, 'host', {});
    await clock.advance(100);
    await settled();
  }
  await clock.advance(100);
  await settled();
  const fps = names.map((name) => people.get(name).sent.filter(({ body }) => body.k === 'fp'));
  // Once for the people linked at the time, and again for each who came later and missed it.
  assert.deepEqual(
    fps.map((list) => list.length),
    [2, 2, 1],
  );
  const codes = [host, amy, bob].map((one) => one.state().code);
  assert.match(codes[0] ?? '', /^\d{3} \d{3}$/);
  assert.deepEqual(codes, [codes[0], codes[0], codes[0]]);

  // Bob's announcement no longer matches what Amy's link to him shows.
  await amy.onSignal(GROUP, 'bob', false, { t: 'meet', v: 2, k: 'fp', m, fp: 'SHA-256 EE:EE:EE' });
  assert.equal(amy.state().code, null);
  assert.equal(amy.state().mitm, 'bob');
  assert.equal(amy.state().toast, 'The connection to BOB is not the one they announced. Do not trust it.');
  assert.equal(host.state().code, codes[0], 'the others keep theirs');
});

test('a webinar lays its viewers out in a relay tree, relays pass the stage on, and a lost relay is routed around', async (t) => {
  const clock = useClock(t);
  useLinks(t);
  t.mock.method(console, 'warn', () => {});
  const viewers = ['r1', 'v1', 'v2', 'v3', 'v4', 'v5'];
  const { people, settled } = group(['host', ...viewers], {
    relay: { r1: 2, v1: 0, v2: 0, v3: 0, v4: 0, v5: 0 },
    capture: { host: devices('host') },
  });
  const host = people.get('host').meetings;
  await host.start(GROUP, { mode: 'webinar' });
  await settled();
  const { m } = host.state().live[GROUP];
  /** @type {Record<string, import('./support/rtc.js').FakeCertificate>} */
  const certOf = { host: FakePeerConnection.certificates[0] };
  for (const id of viewers) {
    await people.get(id).meetings.join(GROUP, m, 'host', {});
    certOf[id] = FakePeerConnection.certificates.at(-1);
    await clock.advance(50);
    await settled();
  }
  await clock.advance(1000);
  await settled();

  const trees = people.get('host').sent.filter(({ body }) => body.k === 'ctl' && body.b.k === 'tree');
  assert.ok(trees.length >= 1);
  for (let i = 1; i < trees.length; i++)
    assert.ok(trees[i].body.at - trees[i - 1].body.at >= 500, 'one re-tree per 500 ms');
  const parents = { r1: 'host', v1: 'host', v2: 'host', v3: 'host', v4: 'r1', v5: 'r1' };
  for (const id of ['host', ...viewers]) assert.deepEqual(people.get(id).meetings.state().room?.parents, parents, id);

  // Offers go down the tree only: the host to its children, the relay to its own.
  const offersBy = (id) =>
    people
      .get(id)
      .sent.filter(({ body }) => body.k === 'offer')
      .map(({ body }) => body.to)
      .sort();
  assert.deepEqual(offersBy('host'), ['r1', 'v1', 'v2', 'v3']);
  assert.deepEqual(offersBy('r1'), ['v4', 'v5']);
  for (const id of ['v1', 'v2', 'v3', 'v4', 'v5']) assert.deepEqual(offersBy(id), [], id);

  // The host's camera and microphone reach v4 through the relay, and v4 files them under the host, not the relay.
  const linkOf = (owner, to) =>
    FakePeerConnection.all.find(
      (pc) => pc.certificate === certOf[owner] && pc.remoteFp() === certOf[to].fp && pc.connectionState !== 'closed',
    );
  const forwarded = linkOf('r1', 'v4')
    ?.sending()
    .map((one) => one.track.id)
    .sort();
  assert.deepEqual(forwarded, ['host-cam', 'host-mic']);
  const v4 = people.get('v4').meetings;
  const trackIds = (stream) =>
    stream
      ?.getTracks()
      .map((one) => one.id)
      .sort();
  assert.deepEqual(trackIds(v4.media().streams.get('host')), ['host-cam', 'host-mic']);
  assert.equal(v4.media().streams.get('r1'), undefined);
  assert.deepEqual([v4.state().peers.host?.name, v4.state().peers.host?.state], ['HOST', 'on']);

  // v4's link to its relay stays down: it tells the host, who lays the tree out again without r1.
  linkOf('v4', 'r1')?.setState('failed');
  await clock.advance(4900);
  await settled();
  assert.ok(!people.get('v4').sent.some(({ body }) => body.k === 'plost'), 'not before 5 s');
  await clock.advance(1000);
  await settled();
  const plost = people.get('v4').sent.find(({ body }) => body.k === 'plost');
  assert.deepEqual([plost?.body.to, plost?.body.p], ['host', 'r1']);
  const after = host.state().room?.parents ?? {};
  assert.ok(!Object.values(after).includes('r1'), JSON.stringify(after));
  assert.equal(after.v4, undefined, 'with the relay gone the host has room for four only');
  assert.equal(v4.media().streams.get('host'), undefined, 'what the lost relay carried is gone');

  // The host brings v1 on stage: v1 leaves the tree, says it joined the stage, and its link is made again.
  const offersToV1 = offersBy('host').filter((to) => to === 'v1').length;
  const plainJoins = () =>
    people.get('v1').sent.filter(({ body }) => body.k === 'join' && body.rx === undefined).length;
  const joinsBefore = plainJoins();
  await host.hostActions.toStage('v1', true);
  await clock.advance(1000);
  await settled();
  for (const id of ['host', ...viewers]) assert.equal(people.get(id).meetings.state().room?.roles.v1, 'panelist', id);
  assert.equal(host.state().room?.parents.v1, undefined);
  assert.equal(plainJoins(), joinsBefore + 1);
  assert.equal(offersBy('host').filter((to) => to === 'v1').length, offersToV1 + 1);
});

test('a tree gives a viewer no more children than it relays for, and only viewers on the roster', async (t) => {
  useClock(t);
  useLinks(t);
  t.mock.method(console, 'warn', () => {});
  const m = '2'.repeat(20);
  const roster = { host: 'host', co: 'cohost', amy: 'attendee' };
  for (const id of ['v1', 'v2', 'v3', 'v4', 'v5']) roster[id] = 'attendee';
  const madeUp = Object.fromEntries(Array.from({ length: 200 }, (_, i) => [`x${i}`, 'amy']));
  const under = (...ids) => Object.fromEntries(ids.map((id) => [id, 'amy']));
  /** relay capacity of this computer, the co-host's tree, the children Amy offers to, and Amy's parent */
  const cases = [
    [4, { amy: 'host', ...under('v1', 'v2', 'v3') }, ['v1', 'v2', 'v3'], 'host'],
    [2, { amy: 'host', ...under('v1', 'v2', 'v3') }, ['v1', 'v2'], 'host'],
    [0, { amy: 'host', ...under('v1', 'v2', 'v3') }, [], 'host'],
    [4, { amy: 'host', ...madeUp }, [], undefined],
    [4, { amy: 'host', ...under('v1', 'v2', 'v3', 'v4', 'v5') }, [], undefined],
    [4, { amy: 'ghost', ghost: 'host' }, [], undefined],
    [4, { amy: 'co' }, [], undefined],
  ];
  for (const [cap, parents, offered, parent] of cases) {
    const amy = person('amy');
    amy.deps.relayCap = () => cap;
    const signal = (from, body) => amy.meetings.onSignal(GROUP, from, false, { t: 'meet', v: 2, m, ...body });
    await signal('host', { k: 'start', mode: 'webinar', pv: 2 });
    await amy.meetings.join(GROUP, m, 'host', {});
    await signal('host', { k: 'ctl', b: { k: 'admit', mode: 'webinar', roles: roster, co: ['co'], banned: [] } });
    await signal('co', { k: 'ctl', b: { k: 'tree', parents } });
    const offers = amy.sent.filter(({ body }) => body.k === 'offer').map(({ body }) => body.to);
    assert.deepEqual(
      [offers, amy.meetings.state().room?.parents.amy],
      [offered, parent],
      JSON.stringify([cap, parents]).slice(0, 80),
    );
    await amy.meetings.leave(false);
  }
});

// ---- who may send each control body ----------------------------------------------------------------------

const TM = '1'.repeat(20);
const ROSTER = { host: 'host', co: 'cohost', amy: 'panelist', bob: 'panelist' };
/** My groups as the page knows them; Eve is a contact, but not in the group. */
const KNOWN = {
  groups: [{ id: GROUP, name: 'Choir', members: ['host', 'co', 'amy', 'bob', 'jo', 'out'] }],
  contactChat: (id) => `direct-${id}`,
};
const ctl = (b) => ({ t: 'meet', v: 2, k: 'ctl', m: TM, b });

/** A control body from someone, routed as the page routes it: Eve's comes over her one-to-one chat, naming the group. */
async function deliver(one, from, b) {
  const body = from === 'eve' ? { ...ctl(b), g: GROUP } : ctl(b);
  const chat = signalChat(from === 'eve' ? 'direct-eve' : GROUP, from, body, KNOWN);
  if (chat) await one.meetings.onSignal(chat, from, false, body);
}

/** Receivers, each made afresh for one body. */
const RECEIVERS = {
  // Amy is in as a panelist (Co as a co-host); a poll is open, and Bob may record.
  amy: () => member('amy'),
  co: () => member('co'),
  // Vi watches a webinar.
  vi: async () => {
    const one = person('vi');
    await one.meetings.onSignal(GROUP, 'host', false, { t: 'meet', v: 2, k: 'start', m: TM, mode: 'webinar', pv: 2 });
    await one.meetings.join(GROUP, TM, 'host', {});
    await one.meetings.onSignal(
      GROUP,
      'host',
      false,
      ctl({ ...admitBodyOf({ ...ROSTER, vi: 'attendee' }, ['co']), mode: 'webinar' }),
    );
    return one;
  },
  // Jo knocks on the meeting that the group's banner shows.
  jo: () => knocking('host'),
  // Jo knocks on a host the banner no longer names.
  joLate: () => knocking('old'),
  // The host keeps a waiting room; Jo waits in its lobby.
  host: async (clock) => {
    const one = person('host');
    await one.meetings.start(GROUP, { meetingId: TM, waitingRoom: true });
    for (const id of ['co', 'amy', 'bob']) {
      await deliver(one, id, { k: 'knock', name: id });
      await one.meetings.hostActions.admit(id);
    }
    await one.meetings.hostActions.cohost('co', true);
    await deliver(one, 'jo', { k: 'knock', name: 'Jo' });
    await clock.advance(6000);
    return one;
  },
};

/** @param {string} me */
async function member(me) {
  const one = person(me);
  await one.meetings.join(GROUP, TM, 'host', {});
  await one.meetings.onSignal(GROUP, 'host', false, ctl(admitBodyOf(ROSTER, ['co'], ['bob'])));
  await one.meetings.onSignal(
    GROUP,
    'host',
    false,
    ctl({ k: 'poll', id: 'p0', q: 'Q', opts: ['a', 'b'], multi: false }),
  );
  assert.equal(one.meetings.state().knocking, false);
  return one;
}

/** @param {string} host whom Jo takes for the host */
async function knocking(host) {
  const one = person('jo');
  await one.meetings.onSignal(GROUP, 'host', false, { t: 'meet', v: 2, k: 'start', m: TM, mode: 'meeting', pv: 2 });
  await one.meetings.join(GROUP, TM, host, { passcode: '1234' });
  return one;
}

const admitBodyOf = (roles, co = [], recAllowed = []) => ({
  k: 'admit',
  mode: 'meeting',
  roles,
  co,
  banned: [],
  recAllowed,
});
/** What each sender would claim in an admit for Jo: the host its own, a co-host the host's, anyone else itself as host. */
const admitJo = (from) =>
  admitBodyOf(
    from === 'host'
      ? { host: 'host', jo: 'panelist' }
      : from === 'co'
        ? { host: 'host', co: 'cohost', jo: 'panelist' }
        : { [from]: 'host', jo: 'panelist' },
  );

/** Everything a body could change on a receiver. */
const snapshot = (one) => {
  const state = one.meetings.state();
  return JSON.stringify([state.room, state.meetingId, state.host, state.toast, state.board, one.sent.length]);
};

test('who may send each control body: every kind against the host, a co-host, a member, a joiner, an outsider and a stranger', async (t) => {
  const clock = useClock(t);
  t.mock.method(console, 'warn', () => {});
  const SENDERS = ['host', 'co', 'bob', 'jo', 'out', 'eve'];
  /** kind, the receiver, the body (or one made for its sender), and the senders whose body changes anything */
  const cases = [
    ['knock', 'host', { k: 'knock', name: 'Someone' }, 'co bob jo out'],
    ['admit', 'jo', admitJo, 'host'],
    ['deny', 'jo', { k: 'deny', reason: 'host' }, 'host'],
    ['deny', 'amy', { k: 'deny', reason: 'host' }, ''],
    ['roles', 'amy', { k: 'roles', roles: { ...ROSTER, bob: 'cohost' } }, 'host'],
    ['lock', 'amy', { k: 'lock', on: true }, 'host co'],
    ['spotlight', 'amy', { k: 'spotlight', id: 'bob' }, 'host co'],
    ['mute-all', 'amy', { k: 'mute-all', allowUnmute: true }, 'host co'],
    ['host-cmd', 'amy', { k: 'host-cmd', target: 'amy', cmd: 'ask-unmute' }, 'host co'],
    ['lobby', 'amy', { k: 'lobby', waiting: [{ id: 'x', name: 'X' }] }, 'host co'],
    ['lobby', 'host', { k: 'lobby', waiting: [{ id: 'x', name: 'X' }] }, ''],
    ['breakout', 'amy', { k: 'breakout', open: true, rooms: { 1: ['amy', 'bob'] } }, 'host co'],
    ['poll', 'amy', { k: 'poll', id: 'p1', q: 'Lunch?', opts: ['yes', 'no'], multi: false }, 'host co'],
    ['poll-close', 'amy', { k: 'poll-close', id: 'p0' }, 'host co'],
    ['tree', 'vi', { k: 'tree', parents: { vi: 'host' } }, 'host co'],
    ['challenge', 'jo', { k: 'challenge', nonce: '0'.repeat(32), kdf: 1 }, 'host'],
    ['pch', 'co', { k: 'pch', h: 'f'.repeat(64), kdf: 2 }, 'host'],
    ['host', 'joLate', (from) => ({ k: 'host', id: from }), 'host'],
    ['end', 'amy', { k: 'end' }, 'host'],
    ['state', 'amy', { k: 'state', s: { audio: true, video: false, hand: true, screen: false } }, 'host co bob'],
    ['reaction', 'amy', { k: 'reaction', emoji: '👍' }, 'host co bob'],
    ['recording', 'amy', { k: 'recording', on: true }, 'host co bob'],
    ['say', 'amy', { k: 'say', text: 'hello' }, 'host co bob'],
    ['vote', 'amy', { k: 'vote', id: 'p0', ch: [1] }, 'host co bob'],
    [
      'wb',
      'amy',
      { k: 'wb', op: { o: 'add', id: 's1', c: 1, col: '#111827', w: 4, layer: 'wb', pts: [0.1, 0.2] } },
      'host co bob',
    ],
    ['leave', 'host', { k: 'leave' }, 'co bob jo'],
  ];
  // A kind that the rules learn shows up here as a missing row.
  assert.deepEqual([...new Set(cases.map(([kind]) => kind))].sort(), Object.keys(WHO_MAY_SEND).sort());
  const faults = [];
  for (const [kind, receiver, body, acting] of cases) {
    const changed = [];
    for (const from of SENDERS) {
      if (from === receiver || (receiver.startsWith('jo') && from === 'jo')) continue;
      const one = await RECEIVERS[receiver](clock);
      const before = snapshot(one);
      await deliver(one, from, typeof body === 'function' ? body(from) : body);
      if (snapshot(one) !== before) changed.push(from);
      if (one.meetings.state().meetingId) await one.meetings.leave(false);
    }
    if (changed.join(' ') !== acting) faults.push(`${kind} at ${receiver}: from ${changed.join(' ') || 'nobody'}`);
  }
  assert.deepEqual(faults, []);
});

test('a knocking joiner answers only the host the banner names, and never with a quicker hash than it announced', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const slow = 'a'.repeat(64);
  const jo = person('jo', { answers: { 'crypto.passcodeHash': () => ({ hash: slow }) } });
  const start = { t: 'meet', v: 2, k: 'start', m: TM, mode: 'meeting', pv: 2, pc: 1, kdf: 2 };
  await jo.meetings.onSignal(GROUP, 'host', false, start);
  await jo.meetings.join(GROUP, TM, 'host', { passcode: '1234' });
  const answers = () =>
    jo.sent.filter(({ body }) => body.k === 'ctl' && body.b.pc).map(({ to, body }) => [to, body.b.pc]);
  const nonce = '0'.repeat(32);

  // Bob, a member of the group, claims the meeting and asks for an answer made with the quick hash.
  await deliver(jo, 'bob', { k: 'host', id: 'bob' });
  await deliver(jo, 'bob', { k: 'challenge', nonce, kdf: 1 });
  await deliver(jo, 'bob', admitJo('bob'));
  assert.deepEqual([answers(), jo.meetings.state().host, jo.meetings.state().knocking], [[], 'host', true]);

  // The host's own challenge that names the quick hash still gets the slow one the meeting announced.
  await deliver(jo, 'host', { k: 'challenge', nonce, kdf: 1 });
  assert.deepEqual(answers(), [['direct:host', await challengeAnswer(slow, nonce, 'jo')]]);
});

test('a co-host’s admit lets a joiner in through the host, after the passcode', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const { people, settled } = group(['host', 'co', 'jo']);
  const [host, co, jo] = ['host', 'co', 'jo'].map((name) => people.get(name).meetings);
  await host.start(GROUP, { passcode: 'river', waitingRoom: true });
  await settled();
  const { m } = host.state().live[GROUP];
  await co.join(GROUP, m, 'host', { passcode: 'river' });
  await settled();
  await host.hostActions.admit('co');
  await host.hostActions.cohost('co', true);
  await settled();
  await jo.join(GROUP, m, 'host', { passcode: 'river' });
  await settled();
  assert.deepEqual(
    co.state().room?.lobby.map((one) => one.id),
    ['jo'],
  );
  await co.hostActions.admit('jo');
  await settled();
  assert.equal(jo.state().knocking, false);
  for (const one of [host, co, jo])
    assert.deepEqual(one.state().room?.roles, { host: 'host', co: 'cohost', jo: 'panelist' });
});

test('a co-host’s deny turns the joiner away through the host, whose lobby lets it go', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const { people, settled } = group(['host', 'co', 'jo']);
  const [host, co, jo] = ['host', 'co', 'jo'].map((name) => people.get(name).meetings);
  await host.start(GROUP, { passcode: 'river', waitingRoom: true });
  await settled();
  const { m } = host.state().live[GROUP];
  await co.join(GROUP, m, 'host', { passcode: 'river' });
  await settled();
  await host.hostActions.admit('co');
  await host.hostActions.cohost('co', true);
  await jo.join(GROUP, m, 'host', { passcode: 'river' });
  await settled();
  assert.deepEqual(
    host.state().room?.lobby.map((one) => one.id),
    ['jo'],
  );
  await co.hostActions.deny('jo');
  await settled();
  assert.deepEqual([jo.state().meetingId, jo.state().toast], [null, 'The host did not let you in.']);
  for (const one of [host, co]) assert.deepEqual(one.state().room?.lobby, []);
});

test('someone already in whose page started over gets in again, and knocks of theirs draw one admit in a while', async (t) => {
  const clock = useClock(t);
  useLinks(t);
  t.mock.method(console, 'warn', () => {});
  const { people, settled } = group(['host', 'amy', 'bob']);
  const [host, amy, bob] = ['host', 'amy', 'bob'].map((name) => people.get(name).meetings);
  await host.start(GROUP, { passcode: 'river' });
  await settled();
  const { m } = host.state().live[GROUP];
  for (const one of [amy, bob]) {
    await one.join(GROUP, m, 'host', { passcode: 'river' });
    await settled();
  }
  assert.deepEqual([amy.state().room?.admitted, bob.state().room?.admitted], [true, true]);
  const admits = () =>
    people
      .get('host')
      .sent.filter(({ body }) => body.k === 'ctl' && body.b.k === 'admit')
      .map(({ body }) => body.to ?? 'everyone');
  const offersTo = (id) => people.get('host').sent.filter(({ body }) => body.k === 'offer' && body.to === id).length;
  const before = admits().length;
  const offersBefore = offersTo('amy');

  // Amy's page crashes without a leave (nothing of its end is heard) and opens again: a new controller of hers
  // joins, the passcode typed again.
  const old = people.get('amy');
  people.delete('amy');
  await amy.leave(false);
  await settled();
  let queue = Promise.resolve();
  const again = createMeetings({
    ...old.deps,
    sendBody: async (chat, body) => {
      for (const other of ['host', 'bob'])
        queue = queue.then(() => people.get(other).meetings.onSignal(GROUP, 'amy', false, body));
    },
  });
  people.set('amy', { ...old, meetings: again });
  await again.onSignal(GROUP, 'host', false, {
    t: 'meet',
    v: 2,
    at: Date.now(),
    k: 'start',
    m,
    mode: 'meeting',
    pv: 2,
  });
  await again.join(GROUP, m, 'host', { passcode: 'river' });
  for (let i = 0; i < 5; i++) await Promise.all([settled(), queue]);
  assert.equal(again.state().room?.admitted, true, 'the page that started over is let in again');
  assert.deepEqual(admits().slice(before), ['amy'], 'by an admit to Amy alone');
  assert.equal(offersTo('amy'), offersBefore + 1, 'and the host offers its media to the new page');

  // Knocks from someone already in, sent again and again, draw one admit to them in a while; a member draws none.
  const knock = { t: 'meet', v: 2, k: 'ctl', m, b: { k: 'knock', name: 'BOB' } };
  for (let round = 0; round < 200; round++) {
    await host.onSignal(GROUP, 'bob', false, { ...knock, at: Date.now() });
    await again.onSignal(GROUP, 'bob', false, { ...knock, at: Date.now() });
    await clock.advance(100);
  }
  await settled();
  assert.deepEqual(admits().slice(before + 1), ['bob'], 'one admit in 20 s of knocks');
  await clock.advance(READMIT_MS);
  await host.onSignal(GROUP, 'bob', false, { ...knock, at: Date.now() });
  await settled();
  assert.deepEqual(admits().slice(before + 1), ['bob', 'bob'], 'and one more once the while is over');
  assert.equal(bob.state().room?.admitted, true);
});

test('after too many wrong passcodes the joiner is told so, and its next knock waits for the host', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const { people, settled } = group(['host', 'jo']);
  const [host, jo] = ['host', 'jo'].map((name) => people.get(name).meetings);
  await host.start(GROUP, { passcode: 'river' });
  await settled();
  const { m } = host.state().live[GROUP];
  const toasts = [];
  for (let round = 0; round < 5; round++) {
    await jo.join(GROUP, m, 'host', { passcode: `guess ${round}` });
    await settled();
    toasts.push(jo.state().toast);
  }
  assert.deepEqual(toasts, [...Array(4).fill('Wrong passcode.'), tr('mg', 'tooManyTries')]);
  await jo.join(GROUP, m, 'host', { passcode: 'river' });
  await settled();
  assert.deepEqual(
    [jo.state().knocking, host.state().toast],
    [true, 'JO is waiting to join after too many wrong passcodes.'],
  );
  await host.hostActions.admit('jo');
  await settled();
  assert.equal(jo.state().room?.admitted, true);
});

test('a meeting body names another group only over its sender’s one-to-one chat, for a group that has the sender', () => {
  const other = 'h'.repeat(32);
  const gone = 'k'.repeat(32);
  const known = {
    groups: [...KNOWN.groups, { id: gone, name: 'Old', members: ['bob'], left: true }],
    contactChat: (id) => (id === 'req' ? null : `direct-${id}`),
  };
  const cases = [
    [GROUP, 'bob', {}, GROUP],
    [GROUP, 'bob', { g: GROUP }, GROUP],
    ['direct-bob', 'bob', {}, 'direct-bob'],
    ['direct-bob', 'bob', { g: GROUP }, GROUP],
    [GROUP, 'bob', { g: other }, null],
    ['direct-bob', 'bob', { g: other }, null],
    ['direct-bob', 'bob', { g: gone }, null],
    ['direct-eve', 'eve', { g: GROUP }, null],
    ['direct-bob', 'amy', { g: GROUP }, null],
    ['direct-req', 'req', { g: GROUP }, null],
    ['direct-bob', 'bob', { g: 7 }, null],
  ];
  for (const [conv, from, extra, chat] of cases)
    assert.equal(
      signalChat(conv, from, { t: 'meet', k: 'start', m: TM, ...extra }, known),
      chat,
      `${from} in ${conv} ${JSON.stringify(extra)}`,
    );
});

test('a mute tells who muted me, and a mute of everyone says so', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const amy = await member('amy');
  await deliver(amy, 'co', { k: 'host-cmd', target: 'amy', cmd: 'mute' });
  assert.equal(amy.meetings.state().toast, 'CO muted you.');
  await deliver(amy, 'host', { k: 'mute-all', allowUnmute: true });
  assert.equal(amy.meetings.state().toast, 'The host muted everyone.');
});

test('a joiner still knocking follows the banner only to a host the one before signed for, and knocks there', async (t) => {
  const clock = useClock(t);
  t.mock.method(console, 'warn', () => {});
  const verify = ({ identity, msg, sig }) => ({
    ok: identity === 'host' && sig === 'by-host' && msg === handoverMsg(TM, 'co'),
  });
  const jo = person('jo', { answers: { 'identity.verify': verify } });
  const start = (extra) => ({ t: 'meet', v: 2, k: 'start', m: TM, mode: 'meeting', pv: 2, ...extra });
  await jo.meetings.onSignal(GROUP, 'host', false, start({}));
  await jo.meetings.join(GROUP, TM, 'host', {});
  const knocks = () => jo.sent.filter(({ body }) => body.k === 'ctl' && body.b.k === 'knock').length;
  for (const [from, ho] of [
    ['bob', undefined],
    ['bob', 'by-host'],
    ['co', 'forged'],
  ]) {
    await jo.meetings.onSignal(GROUP, from, false, start({ prev: 'host', ho }));
    assert.deepEqual(
      [jo.meetings.state().host, jo.meetings.state().live[GROUP].host],
      ['host', 'host'],
      `${from} ${ho}`,
    );
  }
  assert.equal(knocks(), 1);
  // The host has gone quiet: the one it signed for takes over.
  await clock.advance(16_000);
  await jo.meetings.onSignal(GROUP, 'co', false, start({ prev: 'host', ho: 'by-host' }));
  assert.deepEqual([jo.meetings.state().host, jo.meetings.state().live[GROUP].host], ['co', 'co']);
  assert.equal(knocks(), 2);
});

test('one sender keeps only a few meetings scheduled in a group', async (t) => {
  useClock(t);
  const amy = person('amy');
  const sched = (from, n) =>
    amy.meetings.onSignal(GROUP, from, false, {
      t: 'meet',
      v: 2,
      k: 'sched',
      m: n.toString(16).padStart(20, '0'),
      title: `Meeting ${n}`,
      startAt: Date.now() + n * 60_000,
      dur: 30,
    });
  for (let n = 1; n <= 500; n++) await sched('bob', n);
  await sched('host', 1000);
  const of = (host) => Object.values(amy.meetings.state().scheduled).filter((one) => one.host === host);
  assert.equal(of('bob').length, SCHEDULED_MAX);
  assert.equal(of('bob')[0].title, `Meeting ${500 - SCHEDULED_MAX + 1}`, 'the latest stay');
  assert.equal(of('host').length, 1);
});

test('someone let in while breakout rooms are open is dealt into one, and links only inside it until they close', async (t) => {
  const clock = useClock(t);
  useLinks(t);
  t.mock.method(console, 'warn', () => {});
  const names = ['amy', 'bob', 'carl', 'host'];
  const { people, settled } = group(names, { capture: Object.fromEntries(names.map((id) => [id, devices(id)])) });
  const [amy, bob, carl, host] = names.map((name) => people.get(name).meetings);
  await host.start(GROUP, {});
  await settled();
  const { m } = host.state().live[GROUP];
  for (const one of [amy, bob]) {
    await one.join(GROUP, m, 'host', {});
    await clock.advance(50);
    await settled();
  }
  await host.hostActions.breakout({ 1: ['host', 'amy'], 2: ['bob'] });
  await settled();
  /** Everyone whose offer each person answered. */
  const answered = () =>
    Object.fromEntries(
      names.map((id) => [
        id,
        [
          ...new Set(
            people
              .get(id)
              .sent.filter(({ body }) => body.k === 'answer')
              .map(({ body }) => body.to),
          ),
        ].sort(),
      ]),
    );
  const before = answered();

  await carl.join(GROUP, m, 'host', {});
  await clock.advance(50);
  await settled();
  for (const one of [amy, bob, carl, host]) assert.deepEqual(one.state().room?.breakout.rooms['2'], ['bob', 'carl']);
  assert.equal(carl.state().sub, '2');
  const inRooms = answered();
  // Carl's offers reach everyone, but only Bob, in Carl's room, answers.
  assert.deepEqual(
    names.map((id) => inRooms[id].filter((to) => !before[id].includes(to))),
    [[], ['carl'], [], []],
  );
  // An offer from another room waits, however it comes.
  const offer = people.get('carl').sent.find(({ body }) => body.k === 'offer' && body.to === 'amy');
  assert.ok(offer);
  await amy.onSignal(GROUP, 'carl', false, offer.body);
  await settled();
  assert.deepEqual(answered().amy, before.amy);

  await host.hostActions.breakout(null);
  await settled();
  const linked = answered();
  const pairs = names.flatMap((id) => linked[id].map((to) => [id, to].sort().join('-')));
  for (const pair of ['amy-carl', 'carl-host']) assert.ok(pairs.includes(pair), `${pair} in ${pairs}`);
  // Carl dropped the links of his first offers: Amy offers anew, and answers none of those.
  assert.deepEqual([linked.amy.includes('carl'), linked.carl.includes('amy')], [false, true]);
  for (const one of [amy, bob, carl, host]) await one.leave();
});

test('rooms that close reach one member before another: the link between them is made all the same', async (t) => {
  const clock = useClock(t);
  useLinks(t);
  t.mock.method(console, 'warn', () => {});
  const names = ['amy', 'bob', 'host'];
  const { people, settled } = group(names, { capture: Object.fromEntries(names.map((id) => [id, devices(id)])) });
  const [amy, bob, host] = names.map((name) => people.get(name).meetings);
  await host.start(GROUP, {});
  await settled();
  const { m } = host.state().live[GROUP];
  for (const one of [amy, bob]) {
    await one.join(GROUP, m, 'host', {});
    await clock.advance(50);
    await settled();
  }
  await host.hostActions.breakout({ 1: ['host', 'amy'], 2: ['bob'] });
  await settled();
  assert.equal(bob.state().peers.amy?.state, 'elsewhere');

  // The host's close is held back, then reaches Amy, whose offer reaches Bob before the close does.
  const hostOne = people.get('host');
  people.delete('host');
  await host.hostActions.breakout(null);
  await settled();
  people.set('host', hostOne);
  const close = hostOne.sent.findLast(({ body }) => body.k === 'ctl' && body.b.k === 'breakout')?.body;
  assert.equal(close?.b.open, false);
  await amy.onSignal(GROUP, 'host', false, close);
  await settled();
  await bob.onSignal(GROUP, 'host', false, close);
  await settled();
  await clock.advance(2000);
  await settled();
  assert.deepEqual([amy.state().peers.bob?.state, bob.state().peers.amy?.state], ['on', 'on']);
  for (const one of [amy, bob, host]) await one.leave();
});

test('the last one to leave ends the meeting for the group; one leaving others behind, or still knocking, does not', async (t) => {
  useClock(t);
  t.mock.method(console, 'warn', () => {});
  const m = 'f'.repeat(20);
  const ends = (one) => one.sent.filter(({ body }) => body.k === 'end').map(({ body }) => body.last === true);
  // A member of the group who is not in the meeting sees the banner come and go.
  const amy = person('amy');
  const deliver = async (from, { to, body }) => {
    if (to === GROUP) await amy.meetings.onSignal(GROUP, from, false, body);
  };
  for (const mode of ['meeting', 'webinar']) {
    const host = person('host');
    await host.meetings.start(GROUP, { mode, meetingId: m });
    for (const sent of host.sent) await deliver('host', sent);
    assert.equal(amy.meetings.state().live[GROUP]?.m, m, mode);
    await host.meetings.leave(false);
    for (const sent of host.sent) await deliver('host', sent);
    assert.deepEqual(ends(host), [true], mode);
    assert.equal(amy.meetings.state().live[GROUP], undefined, `${mode}: the banner goes`);
  }

  // A host who leaves a member behind only leaves; so does a joiner still waiting to be let in.
  const host = person('host');
  await host.meetings.start(GROUP, { meetingId: m });
  const admit = { k: 'admit', mode: 'meeting', roles: { host: 'host', jo: 'panelist' }, co: [], banned: [] };
  await host.meetings.onSignal(GROUP, 'jo', false, { t: 'meet', v: 2, k: 'ctl', m, b: { k: 'knock', name: 'Jo' } });
  assert.ok(Object.hasOwn(host.meetings.state().room?.roles ?? {}, 'jo'));
  await host.meetings.leave(false);
  assert.deepEqual(ends(host), []);
  const jo = person('jo');
  await jo.meetings.join(GROUP, m, 'host', {});
  await jo.meetings.leave(false);
  assert.deepEqual(ends(jo), []);
  // The one left after the host went ends it when leaving.
  const ben = person('ben');
  await ben.meetings.join(GROUP, m, 'host', {});
  await ben.meetings.onSignal(GROUP, 'host', false, {
    t: 'meet',
    v: 2,
    k: 'ctl',
    m,
    b: { ...admit, roles: { host: 'host', ben: 'panelist' } },
  });
  await ben.meetings.onSignal(GROUP, 'host', false, { t: 'meet', v: 2, k: 'ctl', m, b: { k: 'leave' } });
  assert.equal(ben.meetings.state().host, 'ben');
  await ben.meetings.leave(false);
  assert.deepEqual(ends(ben), [true]);
});

test('a microphone or camera that comes on later reaches every link, also from a viewer brought to the stage', async (t) => {
  const clock = useClock(t);
  useLinks(t);
  t.mock.method(console, 'warn', () => {});
  /** Devices that open only as far as `works` says at the time. */
  const devicesOf = (name, works) => async (constraints) => {
    const tracks = [];
    if (constraints.audio && works.mic) tracks.push({ kind: 'audio', id: `${name}-mic`, stop() {} });
    if (constraints.video && works.cam) tracks.push({ kind: 'video', id: `${name}-cam`, stop() {} });
    if (tracks.length < Number(Boolean(constraints.audio)) + Number(Boolean(constraints.video)))
      throw new Error('Could not start source');
    return new MediaStream(tracks);
  };
  /** What goes out from one person's links, by link, as track ids. */
  const reaching = (cert) =>
    FakePeerConnection.all
      .filter((pc) => pc.certificate === cert && pc.connectionState !== 'closed')
      .map((pc) =>
        pc
          .reaching()
          .map((track) => track.id)
          .sort(),
      );

  for (const mode of ['meeting', 'webinar']) {
    FakePeerConnection.reset();
    const works = { mic: mode === 'meeting', cam: false };
    const { people, settled } = group(['host', 'amy'], {
      capture: { host: devices('host'), amy: devicesOf('amy', works) },
    });
    const [host, amy] = ['host', 'amy'].map((name) => people.get(name).meetings);
    await host.start(GROUP, { mode });
    await settled();
    const { m } = host.state().live[GROUP];
    await amy.join(GROUP, m, 'host', {});
    const cert = FakePeerConnection.certificates.at(-1);
    await clock.advance(600);
    await settled();
    if (mode === 'webinar') {
      assert.deepEqual(reaching(cert), [[]], 'a viewer sends nothing');
      // Asked to unmute while still a viewer: no microphone is opened, though one is there.
      works.mic = true;
      await amy.toggleMute();
      assert.deepEqual([amy.state().muted, amy.state().mic], [true, false], 'a viewer opens no microphone');
      works.mic = false;
      await host.hostActions.toStage('amy', true);
      await clock.advance(600);
      await settled();
      assert.equal(amy.state().muted, true, 'on stage, still muted');
      // No microphone: the notice says so, and Amy stays muted.
      await amy.toggleMute();
      assert.deepEqual([amy.state().muted, amy.state().notice], [true, 'call.noMic']);
      works.mic = true;
      await amy.toggleMute();
      assert.deepEqual([amy.state().muted, amy.state().mic, amy.state().notice], [false, true, null]);
    }
    assert.deepEqual(reaching(cert), [['amy-mic']], mode);
    works.cam = true;
    await amy.toggleCam();
    await settled();
    assert.deepEqual(reaching(cert), [['amy-cam', 'amy-mic']], `${mode}: the camera turned on later`);
    for (const one of [amy, host]) await one.leave();
  }
});
