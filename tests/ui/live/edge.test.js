import '../support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { x25519 } from '@noble/curves/ed25519';
import { toB64, utf8 } from '../../../ui/shared/call/bytes.js';
import { signStage } from '../../../ui/shared/call/roster.js';
import {
  AUDIO_SLOTS,
  EdgeNode,
  MAX_CHILDREN,
  MAX_CHILDREN_SUPER,
  sessionSource,
} from '../../../ui/shared/live/edge.js';
import {
  decodeEdge,
  edgeLinkKey,
  encodeEdge,
  keySetsOf,
  openKeySets,
  sealKeySets,
} from '../../../ui/shared/live/edgewire.js';
import { NativeEdge } from '../../../ui/live/nativeEdge.js';
import { Network } from './network.js';

const MEETING = 'live-core';

/** A host alone in its core, a core hub fed by its session, and a way to add edge nodes and raw peers. */
function stream({ silentMs = 500 } = {}) {
  const net = new Network();
  const host = net.add(1, { host: { mode: 'meeting', autoAdmit: true } });
  host.startAsHost('meeting');
  /** @type {Map<string, EdgeNode>} */
  const nodes = new Map();
  const events = new Map();
  const media = new Map();
  const edge = (/** @type {string} */ id, options = {}) => {
    events.set(id, []);
    media.set(id, []);
    const node = new EdgeNode({
      id,
      meetingId: MEETING,
      inviteHostId: 'hub',
      inviteKey: host.me.sigPub,
      silentMs,
      clock: net.clock,
      connect: (peer) => net.connect(id, peer),
      onEvent: (event) => events.get(id).push({ ...event, at: net.clock.now() }),
      onMedia: (m) => media.get(id).push(m),
      ...options,
    });
    net.nodes.set(id, node);
    nodes.set(id, node);
    return node;
  };
  const hub = edge('hub', { source: sessionSource(host), superRelay: true, uploadKbps: 1e6 });
  host.o.mediaTap = (packet) => hub.tap(packet);
  net.clock.run(300);
  return { net, host, hub, edge, nodes, events, media };
}

/** A peer that speaks edge messages by hand and keeps what it is sent. */
function rawPeer(net, id, answer = () => {}) {
  const secret = x25519.utils.randomPrivateKey();
  const peer = {
    id,
    secret,
    pub: x25519.getPublicKey(secret),
    got: /** @type {any[]} */ ([]),
    closed: /** @type {string[]} */ ([]),
    links: new Map(),
    addLink: (link) => wire(link),
    send(to, message) {
      let link = peer.links.get(to);
      if (!link) wire((link = net.connect(id, to)));
      link.send(message instanceof Uint8Array ? message : encodeEdge(message));
    },
    hello: (to, extra = {}) => peer.send(to, { t: 'hello', d: toB64(peer.pub), hop: 1, ...extra }),
    kinds: (from) => peer.got.filter((m) => m.from === from && m.t !== 'media').map((m) => m.t),
  };
  const wire = (link) => {
    peer.links.set(link.peer, link);
    link.receive = (bytes) => {
      const message = { from: link.peer, ...(decodeEdge(bytes) ?? { t: bytes[0] === 2 ? 'media' : '?' }) };
      peer.got.push(message);
      answer(message, peer);
    };
    link.closed = () => {
      peer.closed.push(link.peer);
      if (peer.links.get(link.peer) === link) peer.links.delete(link.peer);
    };
  };
  net.nodes.set(id, peer);
  return peer;
}

const viewer = { metered: true };

test('messages read back as written, and malformed ones read as nothing', () => {
  const bye = encodeEdge({ t: 'bye' });
  assert.deepEqual([...bye], [9, ...utf8('{"t":"bye"}')]);
  assert.equal(
    new TextDecoder().decode(encodeEdge({ t: 'hello', d: 'x', hop: 2 }).subarray(1)),
    '{"d":"x","hop":2,"t":"hello"}',
  );
  const frame = (text) => Uint8Array.of(9, ...utf8(text));
  const cases = [
    [Uint8Array.of(), null],
    [Uint8Array.of(9), null],
    [frame('{"t":"hello","d":"k","hop":1000000}'), { hop: 1000 }],
    [frame('{"t":"hello","d":"k","hop":-1,"low":"yes"}'), { hop: 0, low: false }],
    [frame('{"t":"hello","d":"k","hop":2.5}'), { hop: 0 }],
    [frame('{"t":"beat","spare":250000}'), { spare: 100000 }],
    [frame('{"t":"beat","spare":-3}'), { spare: 0 }],
    [frame('{"t":"beat","spare":7.9}'), { spare: 7 }],
    [frame('{"t":"welcome","d":"k","up":[]}'), null],
    [frame('{"t":"welcome","d":"k","up":[1],"keys":"x"}'), null],
    [frame('{"t":"welcome","d":"k","up":[],"sb":5,"keys":"x"}'), { sb: [] }],
    [frame('{"t":"welcome","d":"k","up":[],"chain":[{},3],"keys":"x"}'), { chain: null }],
    [frame('{"t":"nope"}'), null],
    [frame('[1]'), null],
  ];
  for (const [bytes, expected] of cases) {
    const got = decodeEdge(bytes);
    if (expected === null) assert.equal(got, null, new TextDecoder().decode(bytes));
    else for (const [key, value] of Object.entries(expected)) assert.deepEqual(got?.[key], value);
  }
  const limit = frame(`{"t":"bye","x":"${'a'.repeat(100)}"}`);
  assert.ok(decodeEdge(limit, limit.length));
  assert.equal(decodeEdge(limit, limit.length - 1), null);
});

test('both ends of a link reach one key, and key bundles open only under it', () => {
  const [a, b] = [x25519.utils.randomPrivateKey(), x25519.utils.randomPrivateKey()];
  const [pa, pb] = [x25519.getPublicKey(a), x25519.getPublicKey(b)];
  const child = edgeLinkKey(a, pb, pa, pb, MEETING);
  assert.deepEqual(edgeLinkKey(b, pa, pa, pb, MEETING), child);
  assert.notDeepEqual(edgeLinkKey(b, pa, pa, pb, 'other'), child);
  const sets = keySetsOf([
    { e: 3, k: [[0, new Uint8Array(32).fill(1)]] },
    {
      e: 4,
      k: [
        [2, new Uint8Array(32).fill(2)],
        [0, new Uint8Array(32).fill(3)],
      ],
    },
  ]);
  const [one, two] = [sealKeySets(child, sets), sealKeySets(child, sets)];
  assert.notEqual(one, two);
  assert.deepEqual(openKeySets(child, one), sets);
  assert.equal(openKeySets(new Uint8Array(32), one), null);
  assert.equal(openKeySets(child, toB64(new Uint8Array(39))), null);
});

test('a relay holds its child limit and redirects the next viewer; a super relay holds 40', () => {
  for (const [superRelay, limit] of [
    [false, MAX_CHILDREN],
    [true, MAX_CHILDREN_SUPER],
  ]) {
    const { net, host, edge, events } = stream();
    const relay = edge('relay', { uploadKbps: 200_000, superRelay });
    relay.join(['hub']);
    broadcast(net, host, 500);
    assert.equal(relay.parentId, 'hub');
    const all = [];
    for (let i = 0; i <= limit; i++) {
      const one = edge(`v${i}`, viewer);
      one.join(['relay']);
      all.push(one);
      broadcast(net, host, 40);
    }
    broadcast(net, host, 3000);
    assert.equal(relay.childCount, limit);
    const last = all.at(-1);
    assert.equal(all.filter((v) => v.parentId === 'relay').length, limit);
    assert.equal(last.parentId, 'hub', 'the redirected viewer found its way back to the core');
    assert.ok(!events.get(last.id).some((e) => e.type === 'welcomed' && e.parent === 'relay'));
  }
});

test('a full relay takes failover hellos on audio slots, twelve at most, and redirects plain ones', () => {
  const { net, edge } = stream();
  const relay = edge('relay', { uploadKbps: 200_000 });
  relay.join(['hub']);
  net.clock.run(500);
  const peers = Array.from({ length: MAX_CHILDREN + AUDIO_SLOTS + 2 }, (_, i) => rawPeer(net, `p${i}`));
  peers.forEach((peer, i) => {
    peer.hello('relay', { fo: i >= MAX_CHILDREN && i !== MAX_CHILDREN });
    net.clock.run(20);
  });
  const answers = peers.map((peer) => {
    const got = peer.got.find((m) => m.from === 'relay' && (m.t === 'welcome' || m.t === 'redirect'));
    return got?.t === 'welcome' ? (got.a ? 'audio' : got.low ? 'low' : 'full') : got?.t;
  });
  assert.deepEqual(answers.slice(0, MAX_CHILDREN), Array(MAX_CHILDREN).fill('full'));
  assert.equal(answers[MAX_CHILDREN], 'redirect', 'a plain hello gets no audio slot');
  assert.deepEqual(answers.slice(MAX_CHILDREN + 1, -1), Array(AUDIO_SLOTS).fill('audio'));
  assert.equal(answers.at(-1), 'redirect');
  assert.equal(relay.childCount, MAX_CHILDREN + AUDIO_SLOTS);
});

test('after 13 redirects without a welcome the joiner reports lost and starts over 200 to 800 ms later', () => {
  const { net, edge, events } = stream();
  net.nodes.delete('hub');
  const hub = rawPeer(net, 'hub');
  const dials = [];
  for (let i = 0; i < 20; i++) {
    rawPeer(net, `r${i}`, (m, peer) => {
      if (m.t !== 'hello') return;
      dials.push({ at: i, hop: m.hop });
      peer.send(m.from, { t: 'redirect', to: [`r${i + 1}`] });
    });
  }
  const joiner = edge('joiner', viewer);
  joiner.join(['r0']);
  net.clock.run(200, () => events.get('joiner').some((e) => e.type === 'lost'));
  const lost = events.get('joiner').find((e) => e.type === 'lost');
  assert.ok(lost);
  assert.deepEqual(
    dials.map((d) => d.hop),
    Array.from({ length: 13 }, (_, i) => i + 1),
  );
  const pause = joiner.rejoin.at - lost.at;
  assert.ok(pause >= 200 && pause <= 800, `pause ${pause}`);
  net.clock.run(1100, () => hub.got.some((m) => m.t === 'hello'));
  assert.ok(
    hub.got.some((m) => m.t === 'hello' && m.hop === 1),
    'it starts over at the invite host',
  );
  assert.ok(net.clock.now() - lost.at >= 200);
  // Another node lost at the same moment draws its own pause.
  const other = edge('other', viewer);
  other.join(['nowhere']);
  joiner.join(['nowhere']);
  assert.notEqual(other.rejoin.at, joiner.rejoin.at);
});

test('a welcome whose ancestors hold the joiner is declined with bye', () => {
  const { net, edge } = stream();
  const loop = rawPeer(net, 'loop', (m, peer) => {
    if (m.t === 'hello') peer.send(m.from, { t: 'welcome', d: toB64(peer.pub), up: ['y', 'joiner'], keys: 'AAAA' });
  });
  const next = rawPeer(net, 'next');
  const joiner = edge('joiner', viewer);
  joiner.join(['loop', 'next']);
  net.clock.run(100);
  assert.deepEqual(loop.kinds('joiner'), ['hello', 'bye']);
  assert.deepEqual(next.kinds('joiner'), ['hello']);
  assert.equal(joiner.parentId, null);
});

test('an older card is ignored and not passed on; an equal or newer one is', () => {
  const { net, host, edge, events } = stream();
  const card = (version, invites = []) => signStage(host.me, { ...host.roster, version }, invites);
  const keys = keySetsOf(host.viewerKeys());
  rawPeer(net, 'parent', (m, peer) => {
    if (m.t !== 'hello') return;
    const theirs = Uint8Array.from(atob(m.d), (c) => c.charCodeAt(0));
    const key = edgeLinkKey(peer.secret, theirs, theirs, peer.pub, MEETING);
    peer.send(m.from, { t: 'welcome', d: toB64(peer.pub), up: [], card: card(5), keys: sealKeySets(key, keys) });
  });
  const relay = edge('relay', { uploadKbps: 50_000, identityId: 'me' });
  relay.join(['parent']);
  net.clock.run(100);
  assert.equal(relay.parentId, 'parent');
  assert.equal(relay.stage.v, 5);
  const child = rawPeer(net, 'child');
  child.hello('relay');
  net.clock.run(50);
  assert.deepEqual(child.kinds('relay'), ['welcome']);
  const parent = net.nodes.get('parent');
  parent.send('relay', { t: 'card', card: card(4) });
  net.clock.run(50);
  assert.equal(relay.stage.v, 5);
  assert.deepEqual(child.kinds('relay'), ['welcome'], 'the older card went no further');
  parent.send('relay', { t: 'card', card: card(5) });
  parent.send('relay', { t: 'card', card: card(6) });
  parent.send('relay', { t: 'card', card: { ...card(7), s: card(6).s } });
  net.clock.run(50);
  assert.equal(relay.stage.v, 6);
  assert.deepEqual(child.kinds('relay'), ['welcome', 'card', 'card']);
  // Being invited to the stage is reported once.
  parent.send('relay', { t: 'card', card: card(8, ['me']) });
  parent.send('relay', { t: 'card', card: card(9, ['me']) });
  net.clock.run(50);
  assert.equal(events.get('relay').filter((e) => e.type === 'invited').length, 1);
});

test('past the hello limit within a second the link is closed unanswered: 60 at a relay, 400 at a core hub', () => {
  for (const [target, limit] of [
    ['relay', 60],
    ['hub', 400],
  ]) {
    const { net, edge } = stream();
    if (target === 'relay') edge('relay', viewer);
    const peers = Array.from({ length: limit + 1 }, (_, i) => rawPeer(net, `p${i}`));
    for (const peer of peers) peer.hello(target);
    net.clock.run(100);
    const answered = peers.filter((peer) => peer.got.some((m) => m.from === target));
    assert.equal(answered.length, limit);
    assert.deepEqual(peers.at(-1).got, []);
    assert.deepEqual(peers.at(-1).closed, [target]);
    // A new window opens a second later.
    net.clock.run(1000);
    peers.at(-1).hello(target);
    net.clock.run(50);
    assert.ok(peers.at(-1).got.some((m) => m.from === target));
  }
});

/** Audio from the host every 40 ms and video layers 0 and 2 every 80 ms, for `ms`. */
function broadcast(net, host, ms) {
  const end = net.clock.now() + ms;
  let n = 0;
  while (net.clock.now() < end) {
    host.sendMedia(0, 0, Uint8Array.of(n & 0xff));
    if (n % 2 === 0) {
      host.sendMedia(1, 0, Uint8Array.of(0, n & 0xff));
      host.sendMedia(1, 2, Uint8Array.of(2, n & 0xff));
    }
    n += 1;
    net.clock.run(40);
  }
}

/** Whether every node reaches the hub through its parents without a loop. */
function rooted(nodes) {
  for (const node of nodes.values()) {
    if (node.core || !node.alive) continue;
    let at = node;
    for (let steps = 0; at && !at.core; steps++) {
      if (steps > 24 || !at.parentId) return false;
      at = nodes.get(at.parentId);
    }
    if (!at) return false;
  }
  return true;
}

test('three hundred viewers form one tree under the core hub; the children of a killed relay fail over', () => {
  const { net, host, hub, edge, nodes, events, media } = stream();
  for (let i = 0; i < 300; i++) {
    const node = edge(`v${String(i).padStart(3, '0')}`, i % 4 === 0 ? { uploadKbps: 12_000 } : viewer);
    node.join(['hub']);
    if (i % 10 === 9) broadcast(net, host, 200);
  }
  broadcast(net, host, 8000);
  assert.ok(rooted(nodes), 'every viewer reaches the hub');
  assert.equal(hub.childCount, MAX_CHILDREN_SUPER);
  const viewers = [...nodes.values()].filter((n) => !n.core);
  assert.ok(Math.max(...viewers.map((n) => n.depth)) >= 3, 'the audience forms a tree, not a star');
  for (const node of viewers) {
    assert.ok(node.stateBytes() < 4000, `small state: ${node.stateBytes()}`);
    // Below a low slot only the lowest layer flows; elsewhere the top layer does.
    let lowPath = false;
    for (let at = node; at && !at.core; at = nodes.get(at.parentId)) lowPath ||= at.isLow;
    const got = media.get(node.id).slice(-30);
    const layers = new Set(got.filter((m) => m.kind === 1).map((m) => m.layer));
    if (lowPath) assert.deepEqual([...layers], [0], `${node.id} below a low slot`);
    else assert.ok(layers.has(2), `${node.id} gets the top layer`);
    assert.ok(
      got.every((m) => m.payload.length > 0),
      'frames decrypt',
    );
  }

  // A relay deep in the tree whose subtree has grandchildren dies without a word.
  const relay = viewers
    .filter((n) => n.depth >= 2 && [...n.children.keys()].some((c) => nodes.get(c).childCount > 0))
    .sort((a, b) => b.childCount - a.childCount)[0];
  assert.ok(relay, 'a relay with grandchildren');
  const orphans = [...relay.children.keys()].map((id) => nodes.get(id));
  const grandchildren = orphans.flatMap((o) => [...o.children.keys()]).map((id) => nodes.get(id));
  relay.kill();
  const counts = new Map(viewers.map((n) => [n.id, media.get(n.id).length]));
  broadcast(net, host, 4000);
  assert.ok(rooted(nodes));
  for (const orphan of orphans) {
    assert.ok(events.get(orphan.id).some((e) => e.type === 'failover' && e.dead === relay.id));
    assert.notEqual(orphan.parentId, relay.id);
  }
  for (const node of [...orphans, ...grandchildren]) {
    assert.ok(media.get(node.id).length > /** @type {number} */ (counts.get(node.id)) + 50, `${node.id} plays on`);
  }
});

test('an orphan keeps its children while it fails over, and lets them go once it has run out of parents', () => {
  const { net, host, hub, edge, events } = stream();
  const relay = edge('relay', { uploadKbps: 12_000 });
  relay.join(['hub']);
  broadcast(net, host, 2000);
  // The hub is full, so that the kid is sent down to the relay.
  for (let i = 1; i < MAX_CHILDREN_SUPER; i++) edge(`v${i}`, viewer).join(['hub']);
  broadcast(net, host, 2000);
  // The kid hears silence later than its relay does, as one further down the tree would.
  const kid = edge('kid', { ...viewer, silentMs: 1500 });
  kid.join(['hub']);
  broadcast(net, host, 2000);
  assert.deepEqual([relay.parentId, kid.parentId], ['hub', 'relay']);

  hub.kill();
  const happened = (id, type) => events.get(id).find((e) => e.type === type);
  for (let waited = 0; !happened('relay', 'lost') && waited < 30_000; waited += 100) net.clock.run(100);
  const lost = happened('relay', 'lost');
  assert.ok(happened('relay', 'failover') && lost, 'the relay failed over and ran out of parents');
  assert.equal(happened('kid', 'failover'), undefined, 'the kid waited while its relay looked for a parent');
  net.clock.run(3000);
  const left = events.get('kid').find((e) => e.type === 'failover' && e.dead === 'relay');
  assert.ok(left && left.at > lost.at, 'the kid looks elsewhere once its relay has nothing to pass on');
});

test('frames that a relay forges are dropped, and its children leave it for lack of real ones', () => {
  const { net, host, edge, media, events } = stream();
  const relay = edge('relay', { uploadKbps: 12_000 });
  relay.join(['hub']);
  net.clock.run(500);
  const kids = ['a', 'b', 'c'].map((id) => edge(id, viewer));
  for (const kid of kids) kid.join(['relay']);
  broadcast(net, host, 2000);
  assert.ok(kids.every((kid) => kid.parentId === 'relay'));
  for (const link of relay.links.values()) {
    const send = link.send;
    link.send = (bytes) => {
      if (bytes[0] !== 2) return send(bytes);
      const forged = bytes.slice();
      forged[forged.length - 70] ^= 1;
      return send(forged);
    };
  }
  const before = kids.map((kid) => media.get(kid.id).length);
  broadcast(net, host, 300);
  assert.deepEqual(
    kids.map((kid) => media.get(kid.id).length),
    before,
    'nothing forged is played',
  );
  broadcast(net, host, 2000);
  for (const kid of kids) {
    assert.ok(events.get(kid.id).some((e) => e.type === 'failover' && e.dead === 'relay'));
    assert.equal(kid.parentId, 'hub');
  }
  assert.ok(kids.every((kid, i) => media.get(kid.id).length > before[i] + 20));
});

test('a relay that passes on keys but no media loses its children', () => {
  const { net, host, edge, events } = stream();
  const relay = edge('relay', { uploadKbps: 12_000 });
  relay.join(['hub']);
  net.clock.run(500);
  const kids = ['a', 'b'].map((id) => edge(id, viewer));
  for (const kid of kids) kid.join(['relay']);
  broadcast(net, host, 2000);
  assert.ok(kids.every((kid) => kid.parentId === 'relay'));
  for (const link of relay.links.values()) {
    const send = link.send;
    link.send = (bytes) => (bytes[0] === 2 ? undefined : send(bytes));
  }
  for (let round = 0; round < 10; round += 1) {
    for (const kid of kids) {
      const key = /** @type {any} */ (relay.linkKeys.get(kid.id));
      if (key) relay.links.get(kid.id)?.send(encodeEdge({ t: 'keys', keys: sealKeySets(key, relay.keySets) }));
    }
    broadcast(net, host, 200);
  }
  for (const kid of kids) {
    assert.ok(
      events.get(kid.id).some((e) => e.type === 'failover' && e.dead === 'relay'),
      kid.id,
    );
    assert.equal(kid.parentId, 'hub');
  }
});

test('epochs that a relay makes up push out no key the stream is in, and go with that relay', () => {
  const { net, host, edge, media } = stream();
  const relay = edge('relay', { uploadKbps: 12_000 });
  relay.join(['hub']);
  net.clock.run(500);
  const kid = edge('kid', viewer);
  kid.join(['relay']);
  broadcast(net, host, 2000);
  assert.equal(kid.parentId, 'relay');
  const real = [...kid.keySets.keys()];
  const madeUp = new Map(Array.from({ length: 6 }, (_, i) => [1e6 + i, new Map([[0, new Uint8Array(32).fill(9)]])]));
  const link = /** @type {any} */ (relay.links.get('kid'));
  link.send(encodeEdge({ t: 'keys', keys: sealKeySets(/** @type {any} */ (relay.linkKeys.get('kid')), madeUp) }));
  const before = media.get('kid').length;
  broadcast(net, host, 1000);
  const since = media.get('kid').slice(before);
  assert.ok(since.length > 20 && since.every((m) => m.payload.length > 0), 'frames still decrypt');

  relay.kill();
  broadcast(net, host, 3000);
  assert.equal(kid.parentId, 'hub');
  assert.deepEqual([...kid.keySets.keys()], real, 'what the relay made up went with it');
});

/** A request function that records every call and answers from a table. */
function recorder(answers = {}) {
  const calls = [];
  let release = () => {};
  const opened = new Promise((resolve) => (release = resolve));
  const request = async (method, params) => {
    calls.push([method, params]);
    if (method === 'live.edge.open') await opened;
    if (answers[method] instanceof Error) throw answers[method];
    return answers[method] ?? {};
  };
  return { calls, request, release };
}

test('the native edge sends its requests after the open and follows the engine events', async () => {
  const stats = { parent: 'p2', children: 3, depth: 2, low: true, audioSlot: false, stateBytes: 900 };
  const { calls, request, release } = recorder({ 'live.edge.stats': stats });
  const reports = [];
  const options = { meetingId: 'm', inviteHostSigPub: 'ab'.repeat(32), inviteHostId: 'h', uploadKbps: 4000 };
  const edgeNode = new NativeEdge(request, { ...options, superRelay: true, silentMs: 800 }, (r) => reports.push(r));
  const joined = edgeNode.join(['c1', 'c2']);
  await Promise.resolve();
  assert.deepEqual(
    calls.map(([method]) => method),
    ['live.edge.open'],
    'nothing goes before the open',
  );
  release();
  await joined;
  await edgeNode.source({ c: 'card', s: 'sig' }, [], [{ e: 7, k: [[2, Uint8Array.of(0, 15, 255)]] }], ['c1']);
  assert.deepEqual(calls, [
    ['live.edge.open', { ...options, metered: false, superRelay: true, low: false, core: false, silentMs: 800 }],
    ['live.edge.join', { entries: ['c1', 'c2'] }],
    [
      'live.edge.source',
      { card: { c: 'card', s: 'sig' }, chain: [], keys: [{ e: 7, k: [[2, '000fff']] }], peers: ['c1'] },
    ],
  ]);

  assert.equal(edgeNode.onEngineEvent({ type: 'meet', event: 'welcomed' }), null);
  edgeNode.onEngineEvent({ type: 'edge', event: 'welcomed', parent: 'p1', low: true });
  assert.deepEqual([edgeNode.parentId, edgeNode.isLow, edgeNode.depth], ['p1', true, 0]);
  edgeNode.onEngineEvent({ type: 'edge', event: 'failover', dead: 'p1' });
  assert.equal(edgeNode.parentId, null);
  edgeNode.onEngineEvent({ type: 'edge', event: 'lost' });
  edgeNode.onEngineEvent({ type: 'edge', event: 'invited' });
  assert.equal(edgeNode.onEngineEvent({ type: 'edge', event: 'other' }), null);
  assert.deepEqual(reports, [
    { type: 'welcomed', parent: 'p1', low: true, depth: 0, hops: 0, bytes: 0 },
    { type: 'failover', dead: 'p1' },
    { type: 'lost' },
    { type: 'invited' },
  ]);

  assert.deepEqual(await edgeNode.refresh(), stats);
  assert.deepEqual([edgeNode.parentId, edgeNode.childCount, edgeNode.depth, edgeNode.isLow], ['p2', 3, 2, true]);
  await edgeNode.leave();
  assert.deepEqual(calls.slice(-2), [
    ['live.edge.stats', {}],
    ['live.edge.close', {}],
  ]);
});

test('a native edge whose open failed fails every later call', async () => {
  const { calls, request, release } = recorder({ 'live.edge.open': new Error('NO') });
  const edgeNode = new NativeEdge(request, { meetingId: 'm', inviteHostSigPub: '', inviteHostId: 'h' });
  release();
  await assert.rejects(edgeNode.join(['x']), /NO/);
  assert.deepEqual(
    calls.map(([method]) => method),
    ['live.edge.open'],
  );
});
