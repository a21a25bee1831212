import './support/globals.js';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { Board } from '../../ui/shared/call/board.js';
import {
  admitBody,
  applyCtl,
  hostLost,
  lastAllowed,
  livestreamTree,
  newRoom,
  PC_TRIES,
  takeoverAllowed,
  treeOk,
  validateCtl,
} from '../../ui/shared/call/control.js';
import { fingerprintCode, meetingCodeFrom, sdpFingerprint } from '../../ui/shared/call/meetcode.js';
import { icsFold, meetingIcs, parseMeetingLink } from '../../ui/shared/call/meetlink.js';
import { galleryLayout, pickSpeaker } from '../../ui/shared/call/stage.js';
import { challengeAnswer } from '../../ui/shared/call/passcode.js';

const M = 'a'.repeat(20);
/** Applies bodies in turn; each is validated first, as a receiver does. */
function run(room, ...steps) {
  let r = room;
  const fx = [];
  for (const [from, body] of steps) {
    const out = applyCtl(r, from, validateCtl(body), 1000);
    r = out.r;
    fx.push(...out.fx);
  }
  return { r, fx };
}
const sent = (fx) =>
  fx.filter((one) => one.e === 'send').map((one) => [one.b.k, one.b.reason ?? one.b.id ?? '', one.to ?? '*']);

test('the host answers knocks: locked, banned, again, and through the passcode challenge once', async () => {
  const host = { ...newRoom(M, 'h', 'h', 'meeting', 'f'.repeat(64)), waitingRoom: true, pcKdf: 2 };
  const first = run(host, ['j', { k: 'knock', name: 'Jo' }]);
  assert.deepEqual(sent(first.fx), [['host', 'h', 'j']]);
  assert.deepEqual(first.fx.at(-1), { e: 'challenge', to: 'j' });

  const answer = await challengeAnswer('f'.repeat(64), '0'.repeat(32), 'j');
  const challenged = { ...first.r, challenges: { j: answer } };
  const wrong = run(challenged, ['j', { k: 'knock', name: 'Jo', pc: 'nope' }]);
  assert.deepEqual(sent(wrong.fx), [['deny', 'passcode', 'j']]);
  const right = run(challenged, ['j', { k: 'knock', name: 'Jo', pc: answer }]);
  assert.deepEqual(right.r.lobby, [{ id: 'j', name: 'Jo' }]);
  // The answer counted once: the same one again is refused.
  assert.deepEqual(sent(run(right.r, ['j', { k: 'knock', name: 'Jo', pc: answer }]).fx), [['deny', 'passcode', 'j']]);

  const open = { ...newRoom(M, 'h', 'h'), waitingRoom: false };
  const admitted = run(open, ['j', { k: 'knock', name: 'Jo' }]);
  assert.equal(admitted.r.roles.j, 'panelist');
  assert.deepEqual(sent(admitted.fx), [['admit', '', '*']]);
  assert.deepEqual(sent(run(admitted.r, ['j', { k: 'knock', name: 'Jo' }]).fx), [['admit', '', 'j']]);
  assert.deepEqual(sent(run({ ...open, locked: true }, ['x', { k: 'knock', name: 'X' }]).fx), [
    ['deny', 'locked', 'x'],
  ]);
  assert.deepEqual(sent(run({ ...open, banned: ['x'] }, ['x', { k: 'knock', name: 'X' }]).fx), [['deny', 'host', 'x']]);
});

test('a knocker who keeps guessing the passcode soon draws no challenge but waits for the host, and others still do', () => {
  let host = { ...newRoom(M, 'h', 'h', 'meeting', 'f'.repeat(64)), waitingRoom: true, pcKdf: 2 };
  let challenged = 0;
  for (let round = 0; round < 1000; round++) {
    const asked = run(host, ['j', { k: 'knock', name: 'Jo' }]);
    challenged += asked.fx.filter((one) => one.e === 'challenge').length;
    // The controller keeps the one answer it expects for each challenge it sends.
    const expecting = { ...asked.r, challenges: { ...asked.r.challenges, j: 'e'.repeat(64) } };
    host = run(expecting, ['j', { k: 'knock', name: 'Jo', pc: `guess ${round}` }]).r;
  }
  assert.equal(challenged, PC_TRIES);
  const waits = run({ ...host, waitingRoom: false }, ['j', { k: 'knock', name: 'Jo' }]);
  assert.deepEqual(waits.fx, [{ e: 'knock', id: 'j', name: 'Jo', tries: true }]);
  assert.deepEqual(waits.r.lobby, [{ id: 'j', name: 'Jo' }]);
  assert.deepEqual(run(host, ['k', { k: 'knock', name: 'Kim' }]).fx.at(-1), { e: 'challenge', to: 'k' });
});

test('a joiner is let in only by an admit that names it, and co-hosts cannot overreach', () => {
  const joiner = newRoom(M, 'j', 'h');
  const host = { ...newRoom(M, 'h', 'h'), roles: { h: 'host', c: 'cohost' }, cohosts: ['c'] };
  const { r, fx } = run(joiner, ['h', admitBody(host, ['j'])]);
  assert.equal(r.admitted, true);
  assert.deepEqual(fx, [{ e: 'admitted' }]);
  assert.deepEqual(r.cohosts, ['c']);

  // On the host's copy, a co-host's admit of someone outside the lobby adds nobody.
  const stray = run(host, ['c', { k: 'admit', mode: 'meeting', roles: { h: 'host', c: 'cohost', z: 'panelist' } }]);
  assert.equal(stray.r.roles.z, undefined);
  const members = { ...host, roles: { ...host.roles, p: 'panelist', q: 'cohost' }, cohosts: ['c', 'q'] };
  assert.equal(run(members, ['c', { k: 'host-cmd', target: 'q', cmd: 'mute' }]).fx.length, 0);
  assert.equal(run(members, ['c', { k: 'host-cmd', target: 'p', cmd: 'promote' }]).r.roles.p, 'panelist');
  assert.equal(run(members, ['p', { k: 'lock', on: true }]).r.locked, false);
  assert.throws(() => validateCtl({ k: 'challenge', nonce: 'XYZ' }), /nonce/);
  assert.throws(() => validateCtl({ k: 'toString' }), /unknown kind/);
});

test('a removal counts on every copy when a host sent it, and only then is it remembered', () => {
  const view = (me) => ({
    ...newRoom(M, me, 'h'),
    admitted: true,
    roles: { h: 'host', a: 'panelist', b: 'panelist', x: 'panelist' },
  });
  const remove = { k: 'host-cmd', target: 'x', cmd: 'remove' };
  const onA = run(view('a'), ['h', remove]);
  assert.deepEqual(onA.fx, [{ e: 'drop', id: 'x' }]);
  assert.deepEqual([onA.r.banned, onA.r.roles.x], [['x'], undefined]);
  const onX = run(view('x'), ['h', remove]);
  assert.deepEqual([onX.r.removed, onX.fx], [true, [{ e: 'removed' }]]);
  const forged = run(view('a'), ['b', remove]);
  assert.deepEqual([forged.r.banned, forged.fx], [[], []]);
});

test('every copy elects the same successor', () => {
  const base = (me) => ({ ...newRoom(M, me, 'h'), admitted: true });
  const withCohosts = (me) => ({
    ...base(me),
    roles: { h: 'host', a: 'cohost', b: 'cohost', p: 'panelist' },
    cohosts: ['b', 'a'],
  });
  for (const me of ['a', 'b', 'p']) {
    assert.equal(run(withCohosts(me), ['h', { k: 'leave' }]).r.host, 'b');
    assert.equal(hostLost(withCohosts(me)).r.host, 'b');
  }
  const panelists = { ...base('b1'), roles: { h: 'host', b1: 'panelist', a9: 'panelist' } };
  assert.deepEqual(hostLost(panelists).fx, [{ e: 'host-changed', id: 'a9', me: false, prev: 'h' }]);
  const alone = { ...newRoom(M, 'h2', 'h'), roles: { h: 'host' } };
  assert.deepEqual(hostLost(alone).fx, [{ e: 'ended' }]);
  const noHash = { ...base('a9'), roles: { h: 'host', a9: 'panelist' }, hadPc: true };
  const took = hostLost(noHash);
  assert.deepEqual([took.r.host, took.r.locked], ['a9', true]);
});

test('trees, speakers, the gallery, codes and links', () => {
  assert.equal(treeOk({ p: 'q', q: 'p' }, 'h'), false);
  assert.equal(treeOk({ h: 'p' }, 'h'), false);
  const chain = Object.fromEntries(Array.from({ length: 17 }, (_, i) => [`v${i}`, i ? `v${i - 1}` : 'h']));
  assert.equal(treeOk(chain, 'h'), false);
  assert.equal(treeOk({ a: 'h', b: 'a' }, 'h'), true);
  const webinar = {
    ...newRoom(M, 'b', 'h', 'webinar'),
    admitted: true,
    roles: { h: 'host', a: 'attendee', b: 'attendee' },
    relay: { a: 0 },
  };
  assert.equal(run(webinar, ['h', { k: 'tree', parents: { b: 'a' } }]).fx.length, 0);

  const { parents, depth } = livestreamTree('h', ['a', 'b', 'c', 'd', 'e', 'f', 'g'], { a: 4, b: 2 });
  assert.deepEqual(parents, { a: 'h', b: 'h', c: 'h', d: 'h', e: 'a', f: 'a', g: 'a' });
  assert.equal(depth, 2);

  let speaker = pickSpeaker(null, { a: 0.5 }, 0);
  speaker = pickSpeaker(speaker, { a: 0.1, b: 0.9 }, 1000);
  assert.equal(speaker.id, 'a');
  assert.equal(pickSpeaker(speaker, { b: 0.9 }, 1500).id, 'b');
  assert.equal(pickSpeaker(speaker, {}, 9000).id, 'a');

  assert.deepEqual(galleryLayout(25, 1600, 900), { columns: 5, rows: 5, pages: 1 });
  assert.equal(galleryLayout(26, 1600, 900).pages, 2);
  assert.equal(meetingCodeFrom('000000000000ffff'), '000 000');
  assert.deepEqual(parseMeetingLink('tavrin://meet/g%20x/0123abcd?pc=1'), {
    chatId: 'g x',
    meetingId: '0123abcd',
    passcode: true,
  });
  for (const bad of ['tavrin://meet/g/0123ABCD', 'tavrin://meet/g/0123abcd?x=1', 'tavrin://meet/%zz/0123abcd'])
    assert.equal(parseMeetingLink(bad), null, bad);
});

test('whiteboard copies converge whatever the order, and clears resolve by stamp then author', () => {
  const add = (id, c) => ({ o: 'add', id, c, col: '#111827', w: 4, layer: 'wb', pts: [0.1, 0.2, 0.3, 0.4] });
  const ops = [
    ['amy', add('s1', 1)],
    ['zed', add('s2', 5)],
    ['amy', { o: 'clear', c: 5, layer: 'wb' }],
    ['bob', { o: 'clear', c: 5, layer: 'wb' }],
    ['amy', add('s3', 6)],
    ['zed', { o: 'del', id: 's3', c: 7 }],
  ];
  const boards = [ops, [...ops].reverse(), [...ops, ...ops]].map((order) => {
    const board = new Board();
    for (const [author, op] of order) board.apply(author, op);
    return board.strokes('wb').map((one) => one.id);
  });
  // The clear by bob (sorting last) wins; zed's stroke with the same stamp sorts after it and survives.
  assert.deepEqual(boards, [['s2'], ['s2'], ['s2']]);

  const board = new Board();
  board.apply('amy', add('s1', 10));
  assert.equal(board.apply('amy', add('far', 10 + 1_000_001)), false);
  assert.equal(board.apply('eve', { o: 'clear', c: 11, layer: 'wb' }, { host: false }), false);
  assert.equal(board.apply('eve', { o: 'del', id: 's1', c: 11 }, { host: false }), false);
  assert.equal(board.next(), 11);
});

test('a whiteboard holds a bounded amount from anyone, and lets go of what is deleted or cleared', () => {
  const pts = Array.from({ length: 4000 }, (_, i) => (i % 100) / 100);
  const add = (id, c) => ({ o: 'add', id, c, col: '#111827', w: 4, layer: 'wb', pts });
  const board = new Board();
  const member = { host: false };
  let taken = 0;
  for (let i = 1; i <= 300; i++) if (board.apply('eve', add(`s${i}`, i), member)) taken += 1;
  assert.equal(taken, 250, 'a million numbers at most');
  assert.equal(board.held, 1_000_000);

  // A delete frees its stroke, and the same add delivered again stays out.
  assert.equal(board.apply('eve', { o: 'del', id: 's1', c: 301 }, member), true);
  assert.equal(board.held, 249 * 4000);
  board.apply('eve', add('s1', 1), member);
  assert.equal(board.added.has('s1'), false);
  assert.equal(board.apply('eve', add('s251', 302), member), true, 'the room freed takes a new stroke');

  // A clear lets go of everything under it; the adds delivered again stay out, later ones come in.
  assert.equal(board.apply('host', { o: 'clear', c: 400, layer: 'wb' }, { host: true }), true);
  assert.deepEqual([board.added.size, board.held, board.deleted.size], [0, 0, 0]);
  for (let i = 1; i <= 300; i++) board.apply('eve', add(`s${i}`, i), member);
  assert.deepEqual([board.added.size, board.strokes('wb').length], [0, 0]);
  assert.equal(board.apply('eve', add('after', 401), member), true);
  assert.deepEqual(
    board.strokes('wb').map((one) => one.id),
    ['after'],
  );

  // Deletes of strokes never seen are remembered up to a bound.
  const early = new Board();
  let remembered = 0;
  for (let i = 0; i < 10_010; i++) if (early.apply('host', { o: 'del', id: `x${i}`, c: 1 })) remembered += 1;
  assert.equal(remembered, 10_000);
});

test('calendar files escape their texts and fold long lines by octets', () => {
  const ics = meetingIcs(
    {
      uid: 'abc\r\n',
      title: 'a,b;c',
      start: Date.UTC(2026, 11, 22, 9, 5),
      minutes: 90,
      link: 'tavrin://meet/g/0123abcd',
      note: 'é'.repeat(100),
    },
    Date.UTC(2026, 11, 1),
  );
  const lines = ics.split('\r\n');
  assert.ok(lines.includes('SUMMARY:a\\,b\\;c'));
  assert.ok(lines.includes('DTSTART:20261222T090500Z') && lines.includes('DTEND:20261222T103500Z'));
  assert.ok(lines.includes('UID:abc@tavrin'));
  assert.ok(
    lines.every((line) => new TextEncoder().encode(line).length <= 75),
    'no piece is longer than 75 octets',
  );
  assert.equal(
    icsFold('x'.repeat(200))
      .split('\r\n ')
      .map((piece) => piece.length)
      .join(),
    '75,74,51',
  );
  assert.ok(ics.endsWith('END:VCALENDAR\r\n'));
});

test('without a group secret the code comes from announced fingerprints, and a swapped link shows instead', () => {
  const fp = { a: 'SHA-256 AA:01', b: 'SHA-256 BB:02', c: 'SHA-256 CC:03' };
  const sdp = (print) => `v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\na=fingerprint:sha-256 ${print}\r\na=setup:actpass\r\n`;
  assert.equal(sdpFingerprint(sdp('bb:02')), 'SHA-256 BB:02');
  assert.equal(sdpFingerprint('v=0\r\n'), null);

  // Each of three people sees the other two on its links; all of them get the same six digits.
  const codeOf = (who) => {
    const others = Object.keys(fp).filter((id) => id !== who);
    const announced = Object.fromEntries(others.map((id) => [id, fp[id]]));
    const linked = Object.fromEntries(others.map((id) => [id, sdpFingerprint(sdp(fp[id].slice(8).toLowerCase()))]));
    return fingerprintCode(who, fp[who], announced, linked);
  };
  const digest = createHash('sha256')
    .update('tavrin-meet-sas-v2|a=SHA-256 AA:01|b=SHA-256 BB:02|c=SHA-256 CC:03')
    .digest();
  const digits = String(digest.readUIntBE(0, 5) % 1_000_000).padStart(6, '0');
  for (const who of ['a', 'b', 'c'])
    assert.deepEqual(codeOf(who), { code: `${digits.slice(0, 3)} ${digits.slice(3)}`, mitm: null });

  // Someone in the middle answers for b: a's link shows another fingerprint than b announced.
  assert.deepEqual(fingerprintCode('a', fp.a, { b: fp.b, c: fp.c }, { b: 'SHA-256 EE:66', c: fp.c }), {
    code: null,
    mitm: 'b',
  });
  // Nothing announced yet, only by someone without a link, a link not yet described, or no own certificate.
  for (const [mine, announced, linked] of [
    [fp.a, {}, { b: fp.b }],
    [fp.a, { c: fp.c }, { b: fp.b }],
    [fp.a, { b: fp.b }, { b: null }],
    [null, { b: fp.b }, { b: fp.b }],
  ])
    assert.deepEqual(fingerprintCode('a', mine, announced, linked), { code: null, mitm: null });
});

test('a banner is taken over only by a start that names its host before it; a last-left end only from one known', () => {
  const base = { bannerHost: 'h', prev: 'h', from: 'n' };
  const takeovers = [
    [{ ...base, prev: undefined, roomHost: 'n' }, false],
    [{ ...base, prev: 'x', roomHost: 'n' }, false],
    [{ ...base, roomHost: 'n' }, true],
    [{ ...base, roomHost: 'x', signedOk: true }, false],
    [{ ...base, roomHost: null, signedOk: true }, true],
    [{ ...base, roomHost: null, signedOk: false }, false],
  ];
  for (const [args, allowed] of takeovers) assert.equal(takeoverAllowed(args), allowed, JSON.stringify(args));
  const lasts = [
    [{ bannerHost: 'h', from: 'h', members: [] }, true],
    [{ bannerHost: 'h', from: 'm', members: ['h', 'm'] }, true],
    [{ bannerHost: 'h', from: 'x', members: ['h', 'm'] }, false],
  ];
  for (const [args, allowed] of lasts) assert.equal(lastAllowed(args), allowed, JSON.stringify(args));
});
