import '../support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  ADMIT_INLINE_MAX,
  REKEY_DEFER_MS,
  REKEY_MAX_DEFER_MS,
  REKEY_SEND_LAG_MS,
  SEND_SWITCH_MS,
  STRONG,
} from '../../../ui/shared/live/limits.js';
import { BODY_KINDS, F_ATTACH, F_STATE, parseWire } from '../../../ui/shared/call/wire.js';
import { childrenOf, planHash } from '../../../ui/shared/live/plan.js';
import { applyPlan, standbys, startFailover } from '../../../ui/shared/live/tree.js';
import { setEpoch } from '../../../ui/shared/live/epochs.js';
import { setIntern } from '../../../ui/shared/live/session.js';
import { hostSuspect, liveStrikes, planInput } from '../../../ui/shared/live/host.js';
import { computeSucc } from '../../../ui/shared/live/succession.js';
import { linkTo, seal, sendTo, SENDERS } from '../../../ui/shared/live/control.js';
import { toB64 } from '../../../ui/shared/call/bytes.js';
import { parseMediaHeader } from '../../../ui/shared/live/media.js';
import { Network } from './network.js';

const HOST = { mode: 'meeting', autoAdmit: true, rebalanceMs: 5000 };

/** A host and `count - 1` members who join it one after another. */
function meeting(count, options = HOST) {
  const net = new Network();
  const host = net.add(1, { host: options });
  host.startAsHost(options.mode);
  const members = [];
  for (let i = 2; i <= count; i++) {
    const member = net.add(i, { inviteKey: host.me.sigPub });
    members.push(member);
    member.join(host.me.id);
    net.clock.run(30);
  }
  return { net, host, members };
}

/** Runs until every live session holds the same roster of `expected` members. */
function settle(net, expected, ms = 60_000) {
  const done = net.clock.run(ms, () => net.oneRoster(expected));
  if (!done) {
    const versions = net.live().map((s) => `${s.me.id.slice(0, 4)}:${s.roster?.version}/${s.roster?.members.length}`);
    assert.fail(`no single roster of ${expected}: ${net.live().length} live, ${versions.join(' ')}`);
  }
}

test('fifty members: admission, removal, succession, handback, partition and failover end in one roster', () => {
  const { net, host, members } = meeting(50);
  settle(net, 50);
  assert.equal(host.plan.kind, 'tree');
  net.clock.run(3000);
  assert.deepEqual(new Set(net.live().map((s) => s.plan?.version)), new Set([host.plan.version]));
  assert.ok(
    net.live().every((s) => s.plan?.version === host.plan.version),
    'everyone holds the same plan',
  );

  // Removal: the removed member is told, and the rest move to a new epoch that it never sees.
  const removed = members[10];
  const epochBefore = host.epoch;
  host.hostCmd(removed.me.id, 'remove');
  settle(net, 49);
  assert.equal(removed.phase, 'removed');
  assert.ok(host.epoch > epochBefore);
  assert.ok(!removed.secrets.has(host.epoch));
  assert.ok(host.roster.mod.ban.includes(removed.me.id));

  // Failover: a forwarder dies; its children attach to a backup, and the host removes it.
  const forwarder = members.find(
    (s) => Object.values(s.plan.parent).includes(s.me.id) && s.me.id !== host.plan.successor,
  );
  assert.ok(forwarder, 'the tree has a forwarder besides the successor');
  const orphans = members.filter((s) => s.plan.parent[s.me.id] === forwarder.me.id);
  assert.ok(orphans.length > 0);
  forwarder.kill();
  settle(net, 48);
  for (const orphan of orphans) {
    const failover = orphan.events.find((e) => e.type === 'failover' && e.dead === forwarder.me.id);
    assert.ok(failover, 'each orphan failed over');
    assert.notEqual(failover.to, forwarder.me.id);
  }
  assert.ok(!host.members.has(forwarder.me.id));

  // Succession: the host dies, and the first live successor in its certificate takes over.
  const successorId = host.chain.at(-1).s[0];
  host.kill();
  settle(net, 47);
  const successor = net.nodes.get(successorId);
  assert.equal(successor.host, successorId);
  assert.ok(successor.events.some((e) => e.type === 'host-changed' && e.reason === 'takeover'));

  // Handback: the creator comes back with a restarted program and gets its seat again.
  net.nodes.delete(host.me.id);
  const creator = net.add(1, { inviteKey: host.me.sigPub, host: HOST });
  creator.join(successorId);
  settle(net, 48);
  net.clock.run(2000, () => net.oneRoster(48) && creator.host === creator.me.id);
  settle(net, 48);
  assert.equal(creator.host, creator.me.id);
  assert.ok(successor.events.some((e) => e.type === 'host-changed' && e.reason === 'handback'));
  assert.ok(net.live().every((s) => s.host === creator.me.id));
  // The creator names its own heirs in the commit after the handback; until that reaches everyone, nobody may
  // take over from it.
  assert.ok(
    net.clock.run(5000, () => net.live().every((s) => s.chain.at(-1)?.signer === creator.me.id)),
    'everyone holds the creator’s certificate',
  );

  // A partition: the far side elects its own host; when the network heals the later host's side merges back.
  // The far side is a whole branch of the tree below the root, with one of the host's heirs in it.
  const heirs = creator.chain.at(-1).s;
  const plan = creator.plan;
  const branch = (top) =>
    net.live().filter((s) => {
      let id = s.me.id;
      for (let step = 0; step < 64 && id !== plan.root; step++) {
        if (id === top) return true;
        id = plan.parent[id];
      }
      return false;
    });
  const far = Object.keys(plan.parent)
    .filter((id) => plan.parent[id] === plan.root)
    .map(branch)
    .filter((side) => side.some((s) => heirs.includes(s.me.id)) && !side.includes(creator) && side.length < 24)
    .sort((a, b) => b.length - a.length)[0];
  assert.ok(far?.length > 1, 'a branch of several members holds an heir');
  net.cut(far.map((s) => s.me.id));
  net.clock.run(40_000);
  const farHosts = new Set(far.filter((s) => s.phase === 'in-call').map((s) => s.host));
  assert.ok(!farHosts.has(creator.me.id), `the far side runs under a host of its own: ${[...farHosts]}`);
  net.heal();
  settle(net, 48, 180_000);
  assert.equal(creator.host, creator.me.id);
  assert.ok(far.some((s) => s.events.some((e) => e.type === 'rejoining')));
});

test('forged and replayed control messages change nothing', () => {
  const { net, host, members } = meeting(8);
  settle(net, 8);
  const [ann, ben] = members;
  assert.ok(host);
  const version = ann.roster.version;
  const body = ann.signed.body;

  // Every control frame that was ever sent arrives again: all are dropped as seen or stale.
  for (const { from, to, bytes } of net.sent.slice(0, 400)) {
    const session = net.nodes.get(to);
    session?.links.get(from)?.receive?.(bytes);
  }
  net.clock.run(500);
  assert.equal(ann.roster.version, version);
  assert.ok(net.oneRoster(8));

  // A member that signs a host command or an end of its own is not the host: nobody obeys.
  const mark = net.sent.length;
  ben.broadcast({ k: 'host-cmd', target: ann.me.id, cmd: 'remove' });
  ben.broadcast({ k: 'end' });
  const forged = net.sent
    .slice(mark)
    .filter((one) => one.from === ben.me.id)
    .map((one) => one.bytes);
  assert.ok(forged.length > 0);
  const link = net.connect(ben.me.id, ann.me.id);
  for (const frame of forged) link.send(frame);
  net.clock.run(500);
  assert.ok(net.live().length === 8 && net.oneRoster(8));

  // A frame whose body was changed after signing does not verify.
  const text = new TextDecoder().decode(forged[0].subarray(1)).replace('"remove"', '"mute"');
  link.send(Uint8Array.of(1, ...new TextEncoder().encode(text)));
  link.send(Uint8Array.of(1, ...new Uint8Array(5000).fill(32)));
  net.clock.run(500);
  assert.equal(ann.signed.body, body);
  assert.ok(net.oneRoster(8));
});

test('media reaches every member once along the tree, and a forged frame reaches nobody', () => {
  const { net, host, members } = meeting(20);
  settle(net, 20);
  net.clock.run(3000);
  assert.equal(host.plan.kind, 'tree');
  const got = () => members.map((s) => s.events.filter((e) => e.type === 'media').length);
  for (let n = 0; n < 5; n++) {
    host.sendMedia(0, 0, Uint8Array.of(n, 1, 2, 3), { audioLevel: 60 });
    net.clock.run(20);
  }
  net.clock.run(200);
  assert.deepEqual(
    got(),
    members.map(() => 5),
  );
  const payloads = members[7].events.filter((e) => e.type === 'media').map((e) => e.m.payload[0]);
  assert.deepEqual(payloads, [0, 1, 2, 3, 4]);

  // A member's frame rewritten to name the host as its source fails the host's signature everywhere.
  const [ann] = members;
  const tapped = [];
  ann.o.mediaTap = (packet) => tapped.push(packet);
  ann.sendMedia(0, 0, Uint8Array.of(9));
  net.clock.run(200);
  assert.ok(tapped.length > 0, 'the tap sees what the session sends');
  const forged = tapped[0].slice();
  const src = new TextEncoder().encode(host.me.id);
  forged.set(src, 18);
  const before = got();
  for (const s of members) if (s !== ann) s.links.values().next().value?.receive?.(forged);
  net.clock.run(200);
  assert.deepEqual(got(), before);
});

test('only members who may publish count towards the gallery that keeps video on', () => {
  const { net, host, members } = meeting(12);
  settle(net, 12);
  assert.equal(host.shouldSendVideo(), false, 'twelve publishers and no main speaker');
  const webinar = (roster) => ({
    ...roster,
    mode: 'webinar',
    members: roster.members.map((m, i) => ({ ...m, role: i === 0 ? 'host' : i < 3 ? 'panelist' : 'attendee' })),
  });
  const [first, , , attendee] = [host, ...members];
  first.roster = webinar(first.roster);
  attendee.roster = webinar(attendee.roster);
  attendee.members = new Map(attendee.roster.members.map((m) => [m.id, m]));
  first.members = new Map(first.roster.members.map((m) => [m.id, m]));
  assert.equal(first.shouldSendVideo(), true, 'three publishers among twelve');
  assert.equal(attendee.shouldSendVideo(), false);
});

test('members gone silent leave at once; the rekey that locks them out waits for calm, and senders switch late', () => {
  const { net, host, members } = meeting(8);
  settle(net, 8);
  const epoch = host.epoch;
  const [gone1, gone2] = members.slice(-2);
  gone1.kill();
  gone2.kill();
  settle(net, 6);
  assert.equal(host.epoch, epoch, 'the eviction keeps the epoch');
  const evictedAt = net.clock.now();
  assert.ok(
    net.clock.run(REKEY_MAX_DEFER_MS + 2000, () => host.epoch > epoch),
    'the rekey follows',
  );
  const waited = net.clock.now() - evictedAt;
  assert.ok(waited >= REKEY_DEFER_MS - 1000 && waited <= REKEY_MAX_DEFER_MS + 1000, `rekey after ${waited} ms`);
  net.clock.run(500);
  for (const s of net.live()) {
    assert.equal(s.epoch, epoch + 1);
    assert.equal(s.sframe.sendingEpoch, epoch, 'receivers get the new key before anyone sends under it');
  }
  assert.ok(!gone1.secrets.has(epoch + 1) && !gone2.secrets.has(epoch + 1));
  net.clock.run(REKEY_SEND_LAG_MS);
  for (const s of net.live()) assert.equal(s.sframe.sendingEpoch, epoch + 1);
  settle(net, 6);
});

test('above 64 members admits are short: joiners fetch the roster and plan they name, and forged state is not taken', () => {
  const { net, host, members } = meeting(ADMIT_INLINE_MAX + 4);
  settle(net, ADMIT_INLINE_MAX + 4);
  const admits = net.sent.map(({ bytes }) => parseWire(bytes.subarray(1)).env.b).filter((b) => b.k === 'admit');
  const short = admits.filter((b) => !b.roster);
  assert.ok(short.length >= 3, `${short.length} short admits`);
  assert.ok(short.every((b) => typeof b.rh === 'string' && typeof b.ph === 'string' && b.commit));
  assert.ok(
    admits.some((b) => b.roster),
    'the smaller meeting got full admits',
  );

  const late = net.add(500, { inviteKey: host.me.sigPub });
  const bootstrap = members[0];
  late.join(bootstrap.me.id);
  assert.ok(
    net.clock.run(5000, () => late.heldAdmit !== null),
    'the admit is held',
  );
  const forged = { ...host.signed, body: host.signed.body.replace('"version"', '"version" ') };
  const state = JSON.stringify({ roster: forged, plan: host.plan });
  late.links.get(bootstrap.me.id).receive(Uint8Array.of(F_STATE, ...new TextEncoder().encode(state)));
  assert.equal(late.heldAdmit.roster, null, 'state that the admit does not name is not taken');
  assert.equal(late.phase, 'lobby');
  settle(net, ADMIT_INLINE_MAX + 5);
  assert.equal(late.roster.version, host.roster.version);
});

test('a forwarder sends each child the layers it asked for, and relays audio only from the three loudest', () => {
  const { net, host, members } = meeting(20);
  settle(net, 20);
  net.clock.run(3000);
  const byId = new Map([host, ...members].map((s) => [s.me.id, s]));
  const forwarder = members.find((s) => s.children().filter((c) => byId.get(c).children().length === 0).length >= 2);
  assert.ok(forwarder, 'a forwarder with two leaves');
  const [low, high] = forwarder
    .children()
    .map((id) => byId.get(id))
    .filter((c) => c.children().length === 0);
  low.subscribe({ main: 0, tileLayer: -1, tiles: 0 });
  high.subscribe({ main: 2, tileLayer: 0, tiles: 4 });
  net.clock.run(1200);
  const videoLayers = (s, from) =>
    new Set(
      s.events
        .slice(s.mark)
        .filter((e) => e.type === 'media' && e.m.kind === 1 && e.m.src === from)
        .map((e) => e.m.layer),
    );
  const sendVideo = () => {
    for (let n = 0; n < 10; n++) {
      for (const layer of [0, 1, 2]) host.sendMedia(1, layer, Uint8Array.of(layer, n));
      net.clock.run(40);
    }
    net.clock.run(200);
  };
  // Until the top layer has been seen, the nearest layer below stands in for it.
  sendVideo();
  for (const s of [low, high, forwarder]) s.mark = s.events.length;
  sendVideo();
  assert.deepEqual([...videoLayers(low, host.me.id)], [0]);
  assert.deepEqual([...videoLayers(high, host.me.id)], [2]);
  assert.ok(!videoLayers(forwarder, host.me.id).has(1), 'nobody below wanted the middle layer');
  const peers = new Map(forwarder.mediaPeers().map((p) => [p.id, p.maxLayer]));
  assert.equal(peers.get(low.me.id), 0);
  assert.equal(peers.get(high.me.id), 2);
  assert.equal(peers.get(forwarder.effectiveParent()), 255);
  assert.equal(low.receivingMainLayer(), -1, 'no main speaker');
  for (const s of [host, ...members]) s.speakers = { main: host.me.id, video: [] };
  sendVideo();
  assert.equal(low.receivingMainLayer(), 0);
  assert.equal(high.receivingMainLayer(), 2);

  // Up to five speakers below one relay: whoever hears them through it hears the three loudest only.
  const leavesOf = (s) => s.children().filter((id) => byId.get(id).children().length === 0);
  const relay = [host, ...members].sort((x, y) => leavesOf(y).length - leavesOf(x).length)[0];
  const speakers = leavesOf(relay)
    .slice(0, 5)
    .map((id) => byId.get(id));
  assert.ok(speakers.length >= 4, 'a relay with four leaves or more');
  const listener = relay === host ? members.find((s) => !speakers.includes(s)) : host;
  const speak = (rounds) => {
    for (let n = 0; n < rounds; n++) {
      speakers.forEach((s, i) => s.sendMedia(0, 0, Uint8Array.of(i), { audioLevel: 20 + 10 * i }));
      net.clock.run(40);
    }
  };
  // The first frames pass while the relay has heard fewer than four.
  speak(3);
  const mark = listener.events.length;
  speak(20);
  const heard = new Set(
    listener.events
      .slice(mark)
      .filter((e) => e.type === 'media' && e.m.kind === 0)
      .map((e) => e.m.src),
  );
  assert.deepEqual(
    [...heard].sort(),
    speakers
      .slice(-3)
      .map((s) => s.me.id)
      .sort(),
  );
});

test('a forwarder evicted for silence is patched out of the plan: its children move, everyone else stays', () => {
  const { net, host, members } = meeting(20);
  settle(net, 20);
  net.clock.run(3000);
  const before = host.plan;
  const forwarder = members.find((s) => s.role() === 'forwarder' && s.me.id !== before.successor);
  assert.ok(forwarder);
  forwarder.kill();
  settle(net, 19);
  const after = host.plan;
  assert.equal(after.version, before.version + 1);
  for (const [child, parent] of Object.entries(before.parent)) {
    if (child === forwarder.me.id) assert.ok(!(child in after.parent));
    else if (parent === forwarder.me.id) assert.notEqual(after.parent[child], forwarder.me.id);
    else assert.equal(after.parent[child], parent, 'untouched members keep their parent');
  }
});

test('a takeover of a webinar keeps the epoch at first; the rekey that locks the old host out follows', () => {
  const net = new Network();
  const host = net.add(1, { host: { mode: 'webinar', autoAdmit: true } });
  host.startAsHost('webinar');
  for (let i = 2; i <= 10; i++) {
    net.add(i, { inviteKey: host.me.sigPub }).join(host.me.id);
    net.clock.run(30);
  }
  settle(net, 10);
  net.clock.run(2000);
  const epoch = host.epoch;
  const heir = net.nodes.get(host.chain.at(-1).s[0]);
  host.kill();
  settle(net, 9);
  assert.equal(heir.host, heir.me.id);
  assert.equal(heir.epoch, epoch, 'the takeover goes out without a rekey');
  assert.ok(
    net.clock.run(REKEY_MAX_DEFER_MS + 2000, () => heir.epoch > epoch),
    'the rekey follows',
  );
  net.clock.run(500);
  assert.ok(net.live().every((s) => s.epoch === epoch + 1));
  assert.ok(!host.secrets.has(epoch + 1));
});

test('after a join the others move their sending to the new epoch a second later; after a kick at once', () => {
  const { net, host, members } = meeting(5);
  settle(net, 5);
  net.clock.run(2000);
  const epoch = host.epoch;
  const joiner = net.add(40, { inviteKey: host.me.sigPub });
  joiner.join(host.me.id);
  settle(net, 6);
  assert.equal(host.epoch, epoch + 1);
  for (const s of [host, ...members]) assert.equal(s.sframe.sendingEpoch, epoch, 'the old key is still sent under');
  net.clock.run(SEND_SWITCH_MS);
  for (const s of net.live()) assert.equal(s.sframe.sendingEpoch, epoch + 1);
  host.hostCmd(members[0].me.id, 'remove');
  settle(net, 5);
  for (const s of net.live()) assert.equal(s.sframe.sendingEpoch, epoch + 2, 'a removal switches at once');
});

test('a member deep in the tree publishes straight to the root, and everyone gets its audio once', () => {
  const { net, host, members } = meeting(20);
  settle(net, 20);
  net.clock.run(3000);
  const root = net.nodes.get(host.plan.root);
  const speaker = members.find((s) => s !== root && s.effectiveParent() !== root.me.id);
  assert.ok(speaker, 'a member below a forwarder');
  const marks = new Map(net.live().map((s) => [s, s.events.length]));
  for (let n = 0; n < 5; n++) {
    speaker.sendMedia(0, 0, Uint8Array.of(n), { audioLevel: 50 });
    net.clock.run(40);
  }
  net.clock.run(300);
  for (const s of net.live()) {
    if (s === speaker) continue;
    const got = s.events.slice(marks.get(s)).filter((e) => e.type === 'media' && e.m.src === speaker.me.id);
    assert.equal(got.length, 5, 'once each');
    if (s === root)
      assert.ok(
        got.every((e) => e.m.hops === 1),
        'the root hears it first hand',
      );
  }
});

/** A webinar: the host and `count - 1` attendees. */
const webinar = (count, host = {}) => meeting(count, { mode: 'webinar', autoAdmit: true, ...host });

const onCard = (s, id) => JSON.parse(s.stage.c).p.some(([one]) => one === id);

test('the host brings an attendee on stage and off again; a promote from anyone else changes nothing', () => {
  const { net, host, members } = webinar(8);
  settle(net, 8);
  net.clock.run(2000);
  const [, , guest, other] = members;
  const version = host.roster.version;
  const heard = (from) => net.live().map((s) => s.events.filter((e) => e.type === 'media' && e.m.src === from).length);
  const speak = (who, n = 3) => {
    for (let i = 0; i < n; i++) {
      who.sendMedia(0, 0, Uint8Array.of(i), { audioLevel: 40 });
      net.clock.run(20);
    }
    net.clock.run(300);
  };
  assert.equal(guest.canPublish(), false);

  // A member that signs a promote of its own is not the host: nobody acts on it, and its own call does nothing.
  other.hostCmd(guest.me.id, 'promote');
  other.broadcast({ k: 'host-cmd', target: guest.me.id, cmd: 'promote' });
  const forged = net.sent.filter((one) => one.from === other.me.id).at(-1).bytes;
  for (const s of net.live()) if (s !== other) s.links.values().next().value?.receive?.(forged);
  net.clock.run(1000);
  assert.equal(host.roster.version, version);
  assert.ok(net.live().every((s) => s.members.get(guest.me.id).role === 'attendee' && !onCard(s, guest.me.id)));

  host.hostCmd(guest.me.id, 'promote');
  assert.ok(net.clock.run(5000, () => net.oneRoster(8) && net.live().every((s) => onCard(s, guest.me.id))));
  assert.ok(net.live().every((s) => s.members.get(guest.me.id).role === 'panelist'));
  assert.equal(guest.canPublish(), true);
  const index = guest.mine().index;
  assert.ok(
    host.viewerKeys().every((set) => set.k.some(([i]) => i === index)),
    'edge viewers get its keys',
  );
  const before = heard(guest.me.id);
  speak(guest);
  const after = heard(guest.me.id);
  net
    .live()
    .forEach((s, i) => assert.equal(after[i] - before[i], s === guest ? 0 : 3, 'its sound reaches everyone once'));

  host.hostCmd(guest.me.id, 'demote');
  assert.ok(net.clock.run(5000, () => net.oneRoster(8) && net.live().every((s) => !onCard(s, guest.me.id))));
  assert.equal(guest.canPublish(), false);
  speak(guest);
  assert.deepEqual(heard(guest.me.id), after, 'the session no longer sends for it');
  // A demoted member that publishes anyway is dropped by everyone.
  guest.canPublish = () => true;
  speak(guest);
  assert.deepEqual(heard(guest.me.id), after, 'and nobody plays what it sends');
});

test('a joiner beyond the core is sent to the live stream through core members; one invited to the stage gets in', () => {
  const { net, host, members } = webinar(4, { overflowAt: 4 });
  settle(net, 4);
  const viewer = net.add(20, { inviteKey: host.me.sigPub });
  viewer.join(members[0].me.id);
  net.clock.run(2000);
  const overflow = viewer.events.find((e) => e.type === 'overflow');
  assert.ok(overflow, 'the viewer hears where to watch');
  assert.equal(overflow.entries[0], host.me.id);
  assert.ok(overflow.entries.length >= 2 && overflow.entries.length <= 4);
  assert.ok(overflow.entries.every((id) => host.members.has(id) && id !== viewer.me.id));
  assert.equal(new Set(overflow.entries).size, overflow.entries.length);
  assert.equal(viewer.phase, 'denied');
  assert.ok(host.events.some((e) => e.type === 'viewer' && e.id === viewer.me.id && e.name === 'm20'));
  assert.ok(net.oneRoster(4));
  // The deny says how many watch: the core and every viewer sent away, one that asks again counted once.
  assert.equal(overflow.audience, 5);
  const second = net.add(22, { inviteKey: host.me.sigPub });
  second.join(host.me.id);
  net.clock.run(2000);
  assert.equal(second.events.find((e) => e.type === 'overflow').audience, 6);
  net.nodes.delete(viewer.me.id);
  const again = net.add(20, { inviteKey: host.me.sigPub });
  again.join(host.me.id);
  net.clock.run(2000);
  assert.equal(again.events.find((e) => e.type === 'overflow').audience, 6);

  // Invited to the stage, a viewer joins past the cap and comes in as a co-host.
  const guest = net.add(21, { inviteKey: host.me.sigPub });
  host.inviteToStage(guest.me.id);
  net.clock.run(500);
  assert.ok(JSON.parse(host.stage.c).r.includes(guest.me.id), 'the stage card names the invited');
  guest.join(host.me.id);
  settle(net, 5);
  assert.equal(guest.mine().role, 'cohost');
  assert.equal(guest.canPublish(), true);
  assert.ok(!guest.events.some((e) => e.type === 'overflow'));
});

test('host commands turn a member’s own flags off everywhere; one signed by anyone else changes nothing', () => {
  const { net, host, members } = webinar(6);
  settle(net, 6);
  const [guest, viewer, other] = members;
  host.hostCmd(guest.me.id, 'promote');
  assert.ok(net.clock.run(5000, () => guest.canPublish()));
  const flags = (id) =>
    net.live().map((s) => ({ ...{ audio: false, video: false, hand: false }, ...s.state.members[id] }));
  const everywhere = (id, want) => flags(id).every((f) => Object.entries(want).every(([k, v]) => f[k] === v));
  guest.setMyState({ audio: true, video: true });
  guest.raiseHand(true);
  viewer.setMyState({ screen: true, hand: true });
  net.clock.run(500);
  assert.ok(everywhere(guest.me.id, { audio: true, video: true, hand: true }), 'everyone hears of my flags');
  assert.ok(everywhere(viewer.me.id, { screen: false, hand: true }), 'an attendee may not share its screen');

  // A member that signs a mute of its own is not the host: the guest keeps talking, and nobody's view changes.
  other.broadcast({ k: 'host-cmd', target: guest.me.id, cmd: 'mute' });
  const forged = net.sent.filter((one) => one.from === other.me.id).at(-1).bytes;
  guest.links.values().next().value.receive(forged);
  net.clock.run(500);
  assert.ok(guest.myState().audio);
  assert.ok(everywhere(guest.me.id, { audio: true, video: true, hand: true }));

  for (const [cmd, flag] of [
    ['mute', 'audio'],
    ['stop-video', 'video'],
    ['lower-hand', 'hand'],
  ]) {
    const told = guest.events.length;
    host.hostCmd(guest.me.id, cmd);
    net.clock.run(500);
    assert.equal(guest.myState()[flag], false, cmd);
    assert.ok(everywhere(guest.me.id, { [flag]: false }), `${cmd} reaches every view`);
    assert.ok(
      guest.events.slice(told).some((e) => e.type === 'message' && e.body.cmd === cmd),
      'the screen hears it',
    );
  }
  assert.ok(everywhere(viewer.me.id, { hand: true }), 'the others keep theirs');

  // Recording counts only once the host allows it; stopping always counts.
  const recording = (id) => net.live().map((s) => s.state.recording[id] === true);
  guest.setRecording(true);
  net.clock.run(500);
  assert.ok(recording(guest.me.id).every((on) => !on));
  host.hostCmd(guest.me.id, 'allow-recording');
  net.clock.run(500);
  assert.ok(net.live().every((s) => s.state.recordingAllowed[guest.me.id]));
  guest.setRecording(true);
  net.clock.run(500);
  assert.ok(recording(guest.me.id).every(Boolean));
  guest.setRecording(false);
  net.clock.run(500);
  assert.ok(recording(guest.me.id).every((on) => !on));
});

test('sessions of one process share identical rosters and plans only when asked, with the same outcome', () => {
  const outcome = (share) => {
    setIntern(share);
    try {
      const { net, host, members } = meeting(12);
      settle(net, 12);
      host.hostCmd(members[3].me.id, 'remove');
      settle(net, 11);
      net.clock.run(2000);
      const live = net.live();
      // The host keeps its plan with the capacities that the flooded one leaves out.
      const others = live.filter((s) => s !== host);
      const plan = planHash(host.plan);
      return {
        body: host.signed.body,
        epoch: host.epoch,
        plan,
        samePlan: others.every((s) => planHash(s.plan) === plan),
        sharedRoster: live.every((s) => s.roster === host.roster && s.signed === host.signed),
        sharedPlan: others.every((s) => s.plan === others[0].plan),
      };
    } finally {
      setIntern(false);
    }
  };
  const apart = outcome(false);
  const shared = outcome(true);
  assert.deepEqual(
    [shared.body, shared.epoch, shared.plan, shared.samePlan],
    [apart.body, apart.epoch, apart.plan, apart.samePlan],
  );
  assert.ok(apart.samePlan);
  assert.deepEqual([apart.sharedRoster, apart.sharedPlan], [false, false], 'off by default: every session its own');
  assert.deepEqual([shared.sharedRoster, shared.sharedPlan], [true, true]);
});

test('a chat line opens for every member with its sender; one copied under another sender opens for nobody', () => {
  const { net, host, members } = meeting(4);
  settle(net, 4);
  const [ann, ben] = members;
  const lines = (s) => s.events.filter((e) => e.type === 'message' && e.body.k === 'chat').map((e) => [e.from, e.text]);
  ann.chat('héllo');
  net.clock.run(500);
  for (const s of net.live()) {
    assert.deepEqual(
      s.state.chat.map((c) => [c.from, c.text]),
      [[ann.me.id, 'héllo']],
    );
    if (s !== ann) assert.deepEqual(lines(s), [[ann.me.id, 'héllo']]);
  }
  // Ben floods Ann's box as his own line: it is bound to Ann, so it opens for nobody.
  const box = net.sent
    .filter((one) => one.from === ann.me.id)
    .map((one) => parseWire(one.bytes.subarray(1)).env.b)
    .find((b) => b.k === 'chat');
  ben.broadcast(box);
  net.clock.run(500);
  for (const s of net.live()) if (s !== ann && s !== ben) assert.equal(lines(s).length, 1);
  assert.ok(host.state.chat.length === 1);
  ben.secrets.clear();
  assert.throws(() => ben.chat('x'), /no epoch key/);
});

/** Each speaker sends a frame of sound at its level every 20 ms, for `ms`. */
function talk(net, levels, ms) {
  for (let t = 0; t < ms; t += 20) {
    for (const [who, level] of levels) who.sendMedia(0, 0, Uint8Array.of(level), { audioLevel: level });
    net.clock.run(20);
  }
}

/** Frames that a member signed, delivered to everyone straight from it as if flooded. */
function inject(net, from, bodies) {
  const mark = net.sent.length;
  for (const body of bodies) from.broadcast(body);
  const frames = net.sent.slice(mark).filter((one) => one.from === from.me.id);
  for (const s of net.live()) {
    if (s === from) continue;
    const link = net.connect(from.me.id, s.me.id);
    for (const { bytes } of frames) link.send(bytes);
  }
  net.clock.run(200);
}

test('the host gives the main picture to a clearly louder voice, or to another once the main has been quiet', () => {
  const { net, host, members } = meeting(12);
  settle(net, 12);
  const [ann, ben, cara] = members;
  const others = [host, ...members].filter((s) => s !== host);
  const seenBy = () => new Set(others.map((s) => JSON.stringify(s.speakers)));
  const main = () => host.speakers.main;

  talk(net, [[ann, 40]], 700);
  assert.equal(main(), ann.me.id, 'the first voice takes the empty place');
  net.clock.run(50);
  assert.deepEqual(seenBy(), new Set([JSON.stringify({ main: ann.me.id, video: [ann.me.id] })]));

  // Louder, but not by 30 %: Ben joins the recent speakers and Ann keeps the main picture.
  talk(
    net,
    [
      [ann, 40],
      [ben, 50],
    ],
    2000,
  );
  assert.equal(main(), ann.me.id);
  assert.deepEqual(host.speakers.video, [ben.me.id, ann.me.id]);
  net.clock.run(50);
  assert.ok(others.every((s) => s.speakers.main === ann.me.id && s.speakers.video.includes(ben.me.id)));

  // Clearly louder: Ben takes it at the next round.
  const louder = net.clock.now();
  talk(
    net,
    [
      [ann, 40],
      [ben, 60],
    ],
    400,
  );
  assert.equal(main(), ben.me.id);
  assert.ok(host.events.some((e) => e.type === 'speakers' && e.main === ben.me.id));
  const took = others.map((s) => s.state.speakers.main);
  assert.ok(
    took.every((id) => id === ben.me.id),
    'every view follows the host',
  );
  assert.ok(net.clock.now() - louder <= 400);

  // Ben stops: his voice still counts for 400 ms, then Ann, still talking, gets the place.
  talk(net, [[ann, 40]], 380);
  assert.equal(main(), ben.me.id, 'not before his last words are 400 ms old');
  talk(net, [[ann, 40]], 400);
  assert.equal(main(), ann.me.id);

  // Nobody louder than silence: the quiet main keeps the place for 1500 ms after it last spoke, then it moves.
  talk(net, [[cara, 0]], 1600);
  assert.equal(main(), ann.me.id, 'a silent main holds the place 1500 ms');
  talk(net, [[cara, 0]], 1000);
  assert.equal(main(), cara.me.id);

  // Ten voices in turn, each louder than the last: the nine latest keep their video.
  members.slice(0, 10).forEach((s, i) => talk(net, [[s, 30 + 8 * i]], 320));
  net.clock.run(50);
  const latest = members
    .slice(1, 10)
    .map((s) => s.me.id)
    .reverse();
  assert.deepEqual(host.speakers.video, latest);
  assert.ok(others.every((s) => JSON.stringify(s.speakers.video) === JSON.stringify(latest)));

  // A member that names itself main is not the host: nobody takes it.
  const before = seenBy();
  inject(net, ben, [{ k: 'speakers', main: ben.me.id, video: [ben.me.id] }]);
  assert.deepEqual(seenBy(), before);
  assert.ok(others.every((s) => s.state.speakers.main === main()));
});

test('attendees’ reactions reach the others only as the host’s count once a second; a forged count changes nothing', () => {
  const { net, host, members } = webinar(13);
  settle(net, 13);
  const [panelist, ...attendees] = members;
  host.hostCmd(panelist.me.id, 'promote');
  assert.ok(net.clock.run(5000, () => panelist.canPublish()));
  const reactors = attendees.slice(0, 10);
  const heard = (s, kind) => s.events.filter((e) => e.type === 'message' && e.body.k === kind);
  const bodyOf = (one) => parseWire(one.bytes.subarray(1)).env.b;
  // Start right after the host's second has turned, so that the whole burst falls into one count.
  const mark = net.sent.length;
  net.clock.run(1100, () => net.sent.slice(mark).some((one) => one.from === host.me.id && bodyOf(one).k === 'alive'));
  const round = (emojis) => {
    reactors.forEach((s, i) => assert.equal(s.react(emojis[i % emojis.length]), true, 'to the host alone'));
    net.clock.run(1000);
  };
  round(['👏', '👏', '🔥', '👏', '🔥', '👏', '👏', '🔥', '👏', '👏']);
  net.clock.run(100);
  const others = net.live().filter((s) => s !== host);
  for (const s of others) {
    assert.deepEqual(
      heard(s, 'reaction').map((e) => e.from),
      [],
      'no single reaction of an attendee reaches anyone but the host',
    );
    assert.deepEqual(
      heard(s, 'reactions-agg').map((e) => e.body.counts),
      [{ '👏': 7, '🔥': 3 }],
    );
  }
  assert.equal(heard(host, 'reaction').length, 10, 'the host hears each one');

  // The count starts over each second, and a quiet second sends none.
  net.clock.run(2000);
  round(['❤️']);
  net.clock.run(100);
  for (const s of others) {
    assert.equal(heard(s, 'reactions-agg').length, 2);
    assert.deepEqual(s.state.reactionTotals, { '👏': 7, '🔥': 3, '❤️': 10 });
  }

  // A panelist's reaction goes to everyone as it is, and is not counted again.
  assert.equal(panelist.react('🙏'), false);
  net.clock.run(1500);
  for (const s of net.live().filter((one) => one !== panelist)) {
    assert.equal(heard(s, 'reaction').filter((e) => e.from === panelist.me.id).length, 1);
    assert.equal(s.state.reactionTotals['🙏'], undefined);
  }

  // An attendee that signs a count of its own is not the host: nobody adds it.
  const totals = () => others.map((s) => JSON.stringify(s.state.reactionTotals));
  const before = totals();
  inject(net, attendees[10], [{ k: 'reactions-agg', counts: { '👏': 1000 } }]);
  assert.deepEqual(totals(), before);
});

test('the creator rebalances only when its options ask; a member that took the seat does every 5 s', () => {
  const strong = {
    uploadKbps: 90_000,
    downloadKbps: 90_000,
    charging: true,
    battery: 1,
    cpuFree: 1,
    nat: 'open',
    rttMs: 5,
  };
  // A leaf reports that it has become the strongest member: only a rebalance moves the tree for it.
  const planAfterReport = (net, host, members) => {
    const leaf = members.find((s) => s.role() === 'leaf' && s.me.id !== host.plan.successor);
    const version = host.plan.version;
    leaf.o.metrics = strong;
    leaf.broadcast({ k: 'metrics', m: strong });
    net.clock.run(12_000);
    return host.plan.version > version;
  };
  for (const [options, moves] of [
    [{ mode: 'meeting', autoAdmit: true }, false],
    [{ mode: 'meeting', autoAdmit: true, rebalanceMs: 0 }, false],
    [{ mode: 'meeting', autoAdmit: true, rebalanceMs: 5000 }, true],
  ]) {
    const { net, host, members } = meeting(20, options);
    settle(net, 20);
    net.clock.run(12_000);
    assert.equal(planAfterReport(net, host, members), moves, JSON.stringify(options));
  }

  const { net, host, members } = meeting(20, { mode: 'meeting', autoAdmit: true });
  settle(net, 20);
  const heirId = host.chain.at(-1).s[0];
  host.kill();
  settle(net, 19);
  const heir = net.nodes.get(heirId);
  assert.ok(heir.isHost());
  net.clock.run(12_000);
  assert.ok(
    planAfterReport(
      net,
      heir,
      members.filter((s) => s !== heir),
    ),
  );
});

test('the host locks the meeting, runs a waiting room that co-hosts see, unbans, and ends it', () => {
  const { net, host, members } = meeting(5);
  settle(net, 5);
  const [ann, ben] = members;
  const everyone = () => net.live();
  const mod = (s) => ({ lock: false, wait: false, ...s.roster.mod });
  const joiner = (seed) => {
    const s = net.add(seed, { inviteKey: host.me.sigPub });
    s.join(host.me.id);
    return s;
  };

  // Only the host's word changes the moderation; everyone holds it in the signed roster.
  ann.setLock(true);
  ann.setWaitingRoom(true);
  ann.makeCohost(ben.me.id);
  net.clock.run(1000);
  assert.ok(net.oneRoster(5));
  assert.deepEqual(mod(host), { lock: false, wait: false });
  host.makeCohost(ann.me.id);
  host.setWaitingRoom(true);
  settle(net, 5);
  net.clock.run(500);
  assert.ok(everyone().every((s) => mod(s).wait && s.members.get(ann.me.id).role === 'cohost'));

  // A joiner waits until the host admits it; the co-host is told who waits.
  const cara = joiner(20);
  net.clock.run(1000);
  assert.equal(cara.phase, 'lobby');
  assert.deepEqual(host.lobby(), [{ id: cara.me.id, name: 'm20' }]);
  assert.ok(ann.events.some((e) => e.type === 'lobby' && e.waiting.some((w) => w.id === cara.me.id)));
  assert.ok(!ben.events.some((e) => e.type === 'lobby'), 'only co-hosts hear of the waiting room');
  host.admit(cara.me.id);
  settle(net, 6);

  // Locked: a new joiner is turned away.
  host.setLock(true);
  settle(net, 6);
  net.clock.run(500);
  const dan = joiner(21);
  net.clock.run(2000);
  assert.equal(dan.phase, 'denied');
  assert.ok(dan.events.some((e) => e.type === 'denied' && e.reason === 'locked'));
  host.setLock(false);
  host.setWaitingRoom(false);

  // Removed, then unbanned: the ban leaves the roster and the member may come back.
  host.hostCmd(cara.me.id, 'remove');
  settle(net, 5);
  assert.deepEqual(mod(host).ban, [cara.me.id]);
  host.unban(cara.me.id);
  settle(net, 5);
  net.clock.run(500);
  assert.ok(everyone().every((s) => mod(s).ban === undefined && !mod(s).lock));
  net.nodes.delete(cara.me.id);
  joiner(20);
  settle(net, 6);

  const times = host.hostCommitTimes();
  assert.ok(times.length >= 6 && times.every((ms) => ms >= 0), `${times}`);
  assert.deepEqual(ann.hostCommitTimes(), []);
  host.endMeeting();
  net.clock.run(500);
  assert.ok([...net.nodes.values()].filter((s) => s !== dan).every((s) => s.phase === 'ended'));
});

test('while media flows a dead parent is left after 450 ms and a dead host noticed in half the time', () => {
  const { net, host, members } = meeting(20);
  settle(net, 20);
  net.clock.run(3000);
  const byId = new Map([host, ...members].map((s) => [s.me.id, s]));
  const forwarder = members.find(
    (s) => s.role() === 'forwarder' && s.me.id !== host.plan.successor && !host.chain.at(-1).s.includes(s.me.id),
  );
  assert.ok(forwarder, 'a forwarder that is not an heir');
  const child = byId.get(forwarder.children()[0]);
  const stream = (who, ms) => talk(net, [[who, 50]], ms);
  stream(forwarder, 1000);
  const died = net.clock.now();
  forwarder.kill();
  assert.ok(net.clock.run(2000, () => child.events.some((e) => e.type === 'failover' && e.dead === forwarder.me.id)));
  const after = net.clock.now() - died;
  assert.ok(after > 400 && after < 550, `failed over ${after} ms after the last frame`);

  settle(net, 19);
  stream(host, 1000);
  const silent = net.clock.now();
  host.kill();
  const member = members.find((s) => s.phase === 'in-call');
  assert.ok(net.clock.run(4000, () => member.events.some((e) => e.type === 'host-lost')));
  const lost = member.events.find((e) => e.type === 'host-lost').at - silent;
  assert.ok(lost > 1400 && lost < 1800, `host lost ${lost} ms after its last frame`);
});

test('in a webinar an attendee is heard only while the host is silent and it is a named successor', () => {
  const { net, host, members } = webinar(12);
  settle(net, 12);
  net.clock.run(2000);
  const heirId = host.chain.at(-1).s[0];
  const heir = net.nodes.get(heirId);
  const other = members.find((s) => !host.chain.at(-1).s.includes(s.me.id));
  const heardFrom = (src) => members.filter((s) => s.events.some((e) => e.type === 'media' && e.m.src === src)).length;
  // Both send as if they could publish; the session would not let them.
  for (const s of [heir, other]) s.canPublish = () => true;
  assert.equal(heir.mine().role, 'attendee');
  talk(
    net,
    [
      [heir, 40],
      [other, 40],
    ],
    200,
  );
  assert.deepEqual([heardFrom(heirId), heardFrom(other.me.id)], [0, 0], 'while the host is there');
  host.kill();
  net.clock.run(1600);
  assert.ok(heir.phase === 'in-call' && !heir.isHost(), 'not yet taken over');
  talk(
    net,
    [
      [heir, 40],
      [other, 40],
    ],
    200,
  );
  assert.ok(heardFrom(heirId) >= 5, 'the heir takes the stage');
  assert.equal(heardFrom(other.me.id), 0);
});

test('a desktop claim counts for the succession after a minute; a parent lost by its child yet alive is struck', () => {
  const { net, host, members } = meeting(20);
  settle(net, 20);
  const desk = net.add(40, { inviteKey: host.me.sigPub, metrics: { ...members[0].o.metrics, desktop: true } });
  desk.join(host.me.id);
  settle(net, 21);
  const rank = () => computeSucc(host).map((one) => one.id);
  assert.ok(!rank().includes(desk.me.id), 'a fresh joiner ranks with the ordinary members, last by its index');
  net.clock.run(61_000);
  assert.equal(rank()[0], desk.me.id, 'a minute later its claim counts');

  // A child reports its parent lost, but the parent answers the host's ping: each time a strike against it.
  const child = members.find((s) => s.role() === 'leaf' && s.effectiveParent() && s.effectiveParent() !== host.me.id);
  const parent = child.effectiveParent();
  assert.ok(child && parent);
  for (let n = 0; n < 2; n++) {
    sendTo(child, host.me.id, { k: 'peer-lost', peer: parent });
    net.clock.run(2000);
  }
  assert.ok(host.members.has(parent), 'it answered, so it stays');
  assert.equal(liveStrikes(host, parent), 2);
  const plan = host.o.core.plan(planInput(host));
  assert.ok(!Object.values(plan.parent).includes(parent), 'it forwards for nobody in a new plan');
  net.clock.run(121_000);
  assert.equal(liveStrikes(host, parent), 0, 'strikes fade after two minutes');
  assert.ok(planInput(host).exclude.every((id) => id !== parent));
});

test('breakout rooms get secrets for their members alone, and new ones with each new epoch', () => {
  const { net, host, members } = meeting(6);
  settle(net, 6);
  const [ann, ben, cara, dan] = members;
  assert.throws(() => ann.openBreakouts({ a: [ann.me.id] }), /not host/);
  const keys = (s, room) =>
    s.events.filter((e) => e.type === 'breakout-key' && e.room === room).map((e) => toB64(e.secret));
  const secrets = host.openBreakouts({ a: [ann.me.id, ben.me.id], b: [cara.me.id, dan.me.id, 'stranger'] });
  net.clock.run(500);
  const rooms = { a: [ann.me.id, ben.me.id], b: [cara.me.id, dan.me.id] };
  assert.ok(net.live().every((s) => JSON.stringify(s.state.breakout) === JSON.stringify({ open: true, rooms })));
  for (const [room, inside] of [
    ['a', [ann, ben]],
    ['b', [cara, dan]],
  ]) {
    for (const s of members) assert.deepEqual(keys(s, room), inside.includes(s) ? [toB64(secrets[room])] : []);
  }

  // Ben is removed: the new epoch brings room a a new secret that only Ann opens.
  host.hostCmd(ben.me.id, 'remove');
  settle(net, 5);
  net.clock.run(500);
  assert.equal(keys(ann, 'a').length, 2);
  assert.notEqual(keys(ann, 'a')[1], keys(ann, 'a')[0]);
  assert.equal(keys(ben, 'a').length, 1);
  assert.equal(keys(cara, 'b').length, 2);
  assert.deepEqual(keys(dan, 'a'), []);

  host.closeBreakouts();
  net.clock.run(500);
  assert.ok(net.live().every((s) => !s.state.breakout.open));
});

test('a member that takes the seat counts the forwarders as strong until they report, and forgets the old host', () => {
  const { net, host, members } = meeting(20);
  settle(net, 20);
  const heir = net.nodes.get(host.chain.at(-1).s[0]);
  const forwarders = new Set([host.plan.root, ...Object.values(host.plan.parent)]);
  forwarders.delete(host.me.id);
  forwarders.delete(heir.me.id);
  assert.ok(forwarders.size > 0);
  host.kill();
  assert.ok(net.clock.run(10_000, () => heir.isHost()));
  assert.ok(!heir.hc.metrics.has(host.me.id));
  for (const id of forwarders) assert.deepEqual(heir.hc.metrics.get(id), { ...STRONG });
  settle(net, 19);
  const reported = members.find((s) => forwarders.has(s.me.id));
  // The roster may reach everyone a moment before the reports reach the new host.
  net.clock.run(1000, () => heir.hc.metrics.get(reported.me.id)?.rttMs === reported.o.metrics.rttMs);
  assert.deepEqual(heir.hc.metrics.get(reported.me.id), reported.o.metrics, 'until they report');
});

test('with speaking hidden the level travels padded inside the sound, for those who can read it', () => {
  const { net, host, members } = meeting(5);
  settle(net, 5);
  net.clock.run(1000);
  const [ann, ben] = members;
  for (const s of [host, ...members]) s.o.hideSpeaking = true;
  ben.o.decryptMedia = false;
  const tapped = [];
  ann.o.mediaTap = (packet) => tapped.push(packet);
  ann.sendMedia(0, 0, Uint8Array.of(7, 8, 9), { audioLevel: 77 });
  net.clock.run(200);
  const header = parseMediaHeader(tapped[0]);
  assert.equal(header.level, 0, 'the header says nothing');
  assert.ok(header.levelInside && header.frame.length >= 160, 'nor does the length');
  const got = host.events.find((e) => e.type === 'media' && e.m.src === ann.me.id);
  assert.deepEqual([...got.m.payload], [7, 8, 9]);
  assert.equal(host.demand.levels.get(ann.me.id).level, 77);
  assert.ok(ben.events.some((e) => e.type === 'media' && e.m.src === ann.me.id));
  assert.equal(ben.demand.levels.has(ann.me.id), false, 'a member that did not decrypt records no level');
});

test('a forwarder at its attach limit takes a further orphan for sound alone', () => {
  const { net, members } = meeting(20);
  settle(net, 20);
  net.clock.run(3000);
  const forwarder = members.find((s) => s.role() === 'forwarder');
  const planned = forwarder.children();
  // With no upload to spare it carries its planned children and one more.
  forwarder.o.metrics = { ...forwarder.o.metrics, uploadKbps: 0 };
  const [first, second] = members.filter((s) => s !== forwarder && !planned.includes(s.me.id) && s.role() === 'leaf');
  for (const orphan of [first, second]) {
    linkTo(orphan, forwarder.me.id).send(Uint8Array.of(F_ATTACH));
    net.clock.run(20);
  }
  assert.deepEqual([...forwarder.audioOnly], [second.me.id]);
  const peers = new Map(forwarder.mediaPeers().map((p) => [p.id, p.maxLayer]));
  assert.equal(peers.get(second.me.id), -1);
  assert.notEqual(peers.get(first.me.id), -1);
  // Straight from the forwarder, not by way of the root.
  const got = (s, kind) =>
    s.events.filter((e) => e.type === 'media' && e.m.src === forwarder.me.id && e.m.kind === kind && e.m.hops === 1);
  for (let n = 0; n < 5; n++) {
    for (const layer of [0, 1, 2]) forwarder.sendMedia(1, layer, Uint8Array.of(layer, n));
    forwarder.sendMedia(0, 0, Uint8Array.of(n), { audioLevel: 30 });
    net.clock.run(40);
  }
  assert.ok(got(first, 1).length > 0 && got(first, 0).length === 5);
  assert.deepEqual([got(second, 1).length, got(second, 0).length], [0, 5], 'sound, and no picture');
});

test('after a new plan moves a child away, the old parent keeps sending to it for 1500 ms', () => {
  const { net, members } = meeting(20);
  settle(net, 20);
  net.clock.run(3000);
  const parent = members.find((s) => childrenOf(s.plan, s.me.id).length > 0 && s.role() === 'forwarder');
  const child = net.nodes.get(childrenOf(parent.plan, parent.me.id)[0]);
  const moved = { ...parent.plan, version: parent.plan.version + 1, parent: { ...parent.plan.parent } };
  moved.parent[child.me.id] = moved.root;
  applyPlan(parent, moved);
  const direct = () =>
    child.events.filter((e) => e.type === 'media' && e.m.src === parent.me.id && e.m.hops === 1).length;
  const speak = (ms) => talk(net, [[parent, 30]], ms);
  speak(1400);
  const during = direct();
  assert.ok(during >= 60, `${during} frames straight from the old parent`);
  speak(200);
  const mark = direct();
  speak(1000);
  assert.equal(direct(), mark, 'nothing after the grace');
});

test('a tree member closes the links nothing needs; the route, standbys, the root it speaks to and busy links stay', () => {
  const { net, host, members } = meeting(30);
  settle(net, 30);
  net.clock.run(3000);
  const failovers = () => net.live().flatMap((s) => s.events.filter((e) => e.type === 'failover')).length;
  const before = failovers();
  const plan = host.plan;
  const standbyOf = (s, id) => plan.backup[id] === s.me.id || Boolean(plan.backups?.[id]?.includes(s.me.id));
  const related = (s, id) =>
    s.routeNeighbours().includes(id) ||
    childrenOf(plan, s.me.id).includes(id) ||
    s.tempChildren.has(id) ||
    standbys(s).includes(id) ||
    standbyOf(s, id);
  const linksBefore = net.live().reduce((n, s) => n + s.links.size, 0);
  // Quiet: what is left is what the tree needs, and closing the rest moved nobody.
  net.clock.run(12_000);
  for (const s of net.live()) {
    for (const id of s.links.keys()) assert.ok(related(s, id), `${s.me.id} kept a link it does not need`);
    assert.ok(s.effectiveParent() === null || s.links.has(s.effectiveParent()), 'the parent link stays');
    for (const id of standbys(s)) assert.ok(s.links.has(id), 'warm standbys stay');
  }
  assert.ok(net.live().reduce((n, s) => n + s.links.size, 0) < linksBefore, 'the join links went');
  assert.equal(failovers(), before);
  assert.ok(net.oneRoster(30));

  // A link between two leaves stays while frames cross it, and goes once it has been quiet for a while.
  const leaves = members.filter((s) => s.role() === 'leaf');
  const a = leaves[0];
  const b = leaves.find((s) => s !== a && !related(a, s.me.id) && !related(s, a.me.id));
  linkTo(a, b.me.id);
  for (let n = 0; n < 12; n++) {
    a.links.get(b.me.id)?.send(Uint8Array.of(6));
    b.links.get(a.me.id)?.send(Uint8Array.of(6));
    net.clock.run(1000);
  }
  assert.ok(a.links.has(b.me.id) && b.links.has(a.me.id), 'a busy link stays');
  net.clock.run(10_000);
  assert.ok(!a.links.has(b.me.id) && !b.links.has(a.me.id), 'a quiet link goes at both ends');

  // A member below a forwarder speaks straight to the root, which never answers on that link: it stays while
  // in use.
  const root = net.nodes.get(plan.root);
  const speaker = members.find(
    (s) => s !== root && s.effectiveParent() !== root.me.id && !related(s, root.me.id) && !related(root, s.me.id),
  );
  assert.ok(speaker, 'a member below a forwarder');
  assert.equal(speaker.publishTarget(), root.me.id);
  const heard = () => root.events.filter((e) => e.type === 'media' && e.m.src === speaker.me.id && e.m.hops === 1);
  linkTo(speaker, root.me.id);
  let dials = 0;
  const connect = speaker.o.connect;
  speaker.o.connect = (peer) => {
    if (peer === root.me.id) dials += 1;
    return connect(peer);
  };
  talk(net, [[speaker, 40]], 12_000);
  assert.equal(dials, 0, 'the link to the root stays while it is used');
  assert.ok(heard().length >= 590, `${heard().length} frames reached the root first hand`);
  net.clock.run(11_000);
  assert.ok(!speaker.links.has(root.me.id), 'and goes when it is not');
  assert.equal(failovers(), before);
});

test('a newer plan that names the parent given up on goes back to it, with the failover parent as the hedge', () => {
  const setup = () => {
    const { net, members } = meeting(20);
    settle(net, 20);
    net.clock.run(3000);
    const child = members.find((s) => s.role() === 'leaf' && s.effectiveParent() !== s.plan.root);
    const parent = net.nodes.get(child.effectiveParent());
    return { net, child, parent };
  };
  const newer = (s) => ({ ...s.plan, version: s.plan.version + 1000 });

  // The parent is alive after all: the member is back under it once it answers, and fails over no more.
  {
    const { net, child, parent } = setup();
    startFailover(child, parent.me.id);
    const hedge = child.tempParent;
    assert.ok(hedge && hedge !== parent.me.id && child.dead.has(parent.me.id));
    net.clock.run(200);
    applyPlan(child, newer(child));
    assert.equal(child.dead.has(parent.me.id), false);
    assert.equal(child.effectiveParent(), parent.me.id);
    assert.deepEqual(
      { to: child.pendingAttach.to, hedge: child.pendingAttach.hedge, cold: child.pendingAttach.cold },
      { to: parent.me.id, hedge, cold: !child.links.has(parent.me.id) },
    );
    const marks = child.events.length;
    net.clock.run(1000);
    assert.equal(child.pendingAttach, null);
    assert.equal(child.effectiveParent(), parent.me.id);
    assert.ok(!child.events.slice(marks).some((e) => e.type === 'failover'));
  }

  // The parent is dead: the hedge, still delivering, becomes the parent once the attach times out.
  {
    const { net, child, parent } = setup();
    parent.kill();
    assert.ok(net.clock.run(3000, () => child.events.some((e) => e.type === 'failover')));
    const hedge = child.tempParent;
    applyPlan(child, newer(child));
    assert.equal(child.pendingAttach.hedge, hedge);
    assert.equal(child.effectiveParent(), parent.me.id);
    net.clock.run(1000);
    const last = child.events.filter((e) => e.type === 'failover').at(-1);
    assert.deepEqual([last.dead, last.to], [parent.me.id, hedge]);
    assert.equal(child.effectiveParent(), hedge);
  }
});

test('a session description goes to one member alone, which hears it as it was sent; alive is no message', () => {
  const { net, host, members } = meeting(6);
  settle(net, 6);
  const [ann, ben] = members;
  ann.sendSdp(ben.me.id, 'offer', 'v=0\r\n');
  net.clock.run(500);
  const got = (s) => s.events.filter((e) => e.type === 'sdp');
  assert.equal(got(ben).length, 1);
  const [event] = got(ben);
  assert.equal(event.from, ann.me.id);
  assert.deepEqual(event.body, { k: 'sdp', type: 'offer', sdp: 'v=0\r\n', tunneled: true, mode: 'meeting' });
  assert.ok(!ben.events.some((e) => e.type === 'message' && e.body.k === 'sdp'), 'an sdp is not a message');
  for (const s of [host, ...members.slice(2)]) assert.equal(got(s).length, 0);
  // The host's "alive" once a second marks it heard and is no message for the screens either.
  net.clock.run(2000);
  assert.ok(!ann.events.some((e) => e.type === 'message' && e.body.k === 'alive'));
});

test('a probe from outside the meeting is answered up to 96 KiB, and a larger one is dropped unread', () => {
  const { net, host, members } = meeting(6);
  settle(net, 6);
  const [outsider, target] = members;
  const chain = outsider.chain;
  host.hostCmd(outsider.me.id, 'remove');
  settle(net, 5);
  const link = net.connect(outsider.me.id, target.me.id);
  const acks = [];
  link.receive = (bytes) => {
    if (bytes[0] === 1 && parseWire(bytes.subarray(1)).env.b.k === 'probe-ack') acks.push(bytes);
  };
  const probe = (size) => {
    const body = { k: 'probe', sigPub: toB64(outsider.me.sigPub), chain };
    const frame = seal(
      outsider,
      { ...body, pad: 'x'.repeat(Math.max(0, size - seal(outsider, body).length)) },
      {
        to: target.me.id,
      },
    );
    link.send(frame);
    net.clock.run(300);
    return frame.length;
  };
  assert.ok(probe(96 * 1024 - 400) <= 96 * 1024);
  assert.equal(acks.length, 1, 'a probe within the bound is answered');
  assert.ok(probe(96 * 1024 + 400) > 96 * 1024 + 1);
  assert.equal(acks.length, 1, 'a larger one is not');
});

test('a joiner that knows only the old host gets in through a member, and its answer goes back the same way', () => {
  const { net, host, members } = meeting(6);
  settle(net, 6);
  const successor = net.nodes.get(host.chain.at(-1).s[0]);
  host.kill();
  settle(net, 5);
  assert.equal(successor.host, successor.me.id);
  const contact = members.find((s) => s !== successor);
  const late = net.add(60, { inviteKey: host.me.sigPub });
  late.o.directJoin = false;
  // The new host cannot dial the joiner before it is in: its answer has to go back through the contact.
  const connect = successor.o.connect;
  successor.o.connect = (peer) => (peer === late.me.id && !late.admitted ? null : connect(peer));
  late.join(contact.me.id);
  settle(net, 6, 20_000);
  assert.ok(late.admitted && late.host === successor.me.id);
});

test('in a mesh a member given up on for a while is taken back once heard again, both ways', () => {
  const { net, members } = meeting(3);
  settle(net, 3);
  const [a, b] = members;
  assert.equal(a.plan?.kind ?? 'mesh', 'mesh');
  net.cutLink(a.me.id, b.me.id);
  net.clock.run(5000);
  assert.ok(a.dead.has(b.me.id) && b.dead.has(a.me.id), 'each gave the other up while the link was cut');
  net.heal();
  net.clock.run(30_000);
  assert.ok(!a.dead.has(b.me.id) && !b.dead.has(a.me.id), 'each hears the other again');
  assert.ok(a.routeNeighbours().includes(b.me.id) && b.routeNeighbours().includes(a.me.id));
  const mark = b.events.length;
  talk(net, [[a, 50]], 200);
  assert.ok(
    b.events.slice(mark).some((e) => e.type === 'media' && e.m.src === a.me.id),
    'media flows again',
  );
  settle(net, 3);
});

test('a session zeroes each epoch secret that leaves its window', () => {
  const { net, host } = meeting(2);
  settle(net, 2);
  const first = host.secrets.get(host.epoch);
  const firstEpoch = host.epoch;
  for (let i = 0; i < 8; i++) setEpoch(host, host.epoch + 1, new Uint8Array(32).fill(i + 1));
  assert.equal(host.secrets.has(firstEpoch), false);
  assert.ok(first.every((byte) => byte === 0));
  assert.ok([...host.secrets.values()].every((secret) => secret.some((byte) => byte !== 0)));
});

test('a creator back in the meeting gets its seat without a new epoch; the host pings a suspect over a link of its own', () => {
  const { net, host } = meeting(6);
  settle(net, 6);
  const successorId = host.chain.at(-1).s[0];
  host.kill();
  settle(net, 5);
  const successor = net.nodes.get(successorId);
  net.nodes.delete(host.me.id);
  const creator = net.add(1, { inviteKey: host.me.sigPub, host: HOST });
  creator.join(successorId);
  assert.ok(net.clock.run(10_000, () => successor.members.has(creator.me.id) && creator.admitted));
  const epoch = successor.epoch;
  assert.ok(net.clock.run(10_000, () => net.oneRoster(6) && creator.host === creator.me.id));
  assert.ok(successor.events.some((e) => e.type === 'host-changed' && e.reason === 'handback'));
  assert.deepEqual(
    net.live().map((s) => s.epoch),
    net.live().map(() => epoch),
  );

  const tree = meeting(20);
  settle(tree.net, 20);
  tree.net.clock.run(6000);
  const suspect = tree.members.find((s) => !tree.host.links.has(s.me.id));
  assert.ok(suspect, 'a member the host has no link to');
  hostSuspect(tree.host, suspect.me.id);
  assert.ok(tree.host.links.has(suspect.me.id));
  tree.net.clock.run(3000);
  assert.ok(tree.host.members.has(suspect.me.id), 'it answered and stays');
});

test('a joiner takes a refusal only from the newest certificate’s signer; a creator’s plan weights are used', () => {
  for (const [who, refused] of [
    ['another heir', false],
    ['the taken-over host', true],
  ]) {
    const { net, host } = meeting(6);
    settle(net, 6);
    const [first, second] = host.chain.at(-1).s.map((id) => net.nodes.get(id));
    host.kill();
    settle(net, 5);
    assert.ok(net.clock.run(10_000, () => first.chain.at(-1).signer === first.me.id && second.chain.length > 1));
    const joiner = net.add(40, { inviteKey: host.me.sigPub });
    joiner.join(first.me.id);
    const from = refused ? first : second;
    sendTo(from, joiner.me.id, { k: 'join-deny', reason: 'host', chain: from.chain });
    net.clock.run(4);
    assert.equal(joiner.phase === 'denied', refused, who);
  }

  const { net, host, members } = meeting(3, { ...HOST, planWeights: undefined });
  settle(net, 3);
  host.o.planWeights = { [members[0].me.id]: 3, stranger: 2, [members[1].me.id]: Number.NaN };
  assert.deepEqual(planInput(host).weights, { [members[0].me.id]: 3 });
});

test('roster history keeps the newest 5 versions to serve fetches', () => {
  const { net, host } = meeting(2);
  for (let seed = 3; seed <= 9; seed++) {
    net.add(seed, { inviteKey: host.me.sigPub }).join(host.me.id);
    settle(net, seed);
  }
  assert.ok(host.roster.version > 5);
  assert.deepEqual(
    [...host.history.roster.keys()].sort((a, b) => a - b),
    [0, 1, 2, 3, 4].map((n) => host.roster.version - 4 + n),
  );
});

test('a neighbour one roster behind is sent the roster frame it missed, once, and one further behind is not', () => {
  const { net, members } = meeting(4);
  settle(net, 4);
  const member = members.find((s) => s.replay.roster.has(s.roster.version));
  assert.ok(member, 'a member that relayed the newest roster');
  const version = member.roster.version;
  const beat = (rv) => {
    const frame = new Uint8Array(9);
    frame[0] = 3;
    new DataView(frame.buffer).setUint32(1, rv);
    new DataView(frame.buffer).setUint32(5, member.plan?.version ?? 0);
    return frame;
  };
  for (const [behind, sent] of [
    [2, 0],
    [1, 1],
    [1, 0],
    [0, 0],
  ]) {
    const link = [...member.links.values()][0];
    const before = link.send;
    const frames = [];
    link.send = (bytes) => frames.push(bytes);
    link.receive(beat(version - behind));
    link.send = before;
    const rosters = frames.filter((bytes) => bytes[0] === 1);
    assert.equal(rosters.length, sent, `${behind} behind`);
    if (sent) assert.deepEqual(rosters[0], member.replay.roster.get(version));
  }
});

test('a member dropped from the roster while it had no member linked rejoins through the one it joined by', () => {
  const { net, host, members } = meeting(4);
  settle(net, 4);
  const [a, b] = members;
  // b hears nothing while the host removes it, and then only the roster frames, over a link from no member.
  net.cut([b.me.id]);
  host.hostCmd(b.me.id, 'remove');
  assert.ok(net.clock.run(2000, () => !host.members.has(b.me.id)));
  assert.equal(b.phase, 'in-call');
  const frames = net.sent
    .filter(({ from, bytes }) => from === host.me.id && parseWire(bytes.subarray(1)).env.b.k === 'roster')
    .map(({ bytes }) => bytes)
    .filter((bytes) => parseWire(bytes.subarray(1)).env.b.delta.version > b.roster.version)
    .filter((bytes, i, all) => all.findIndex((one) => one.join() === bytes.join()) === i);
  for (const link of b.links.values()) link.receive = () => {};
  b.links.clear();
  b.bootstrap = a.me.id;
  net.heal();
  const stranger = { peer: 'stranger', send() {}, close() {} };
  b.addLink(stranger);
  for (const bytes of frames) stranger.receive(bytes);
  assert.ok(b.events.some((e) => e.type === 'rejoining'));
  assert.equal(b.bootstrap, a.me.id, 'the join goes through the member it first joined by');
});

/**
 * A forwarder of a 10-member tree whose parent is not the host, and one of each kind of sender, each talking to it
 * over a link of its own whose answers are kept: the host, its parent, a child, another member, and a stranger.
 */
function senderRoles() {
  const { net, host, members } = meeting(10);
  settle(net, 10);
  net.clock.run(3000);
  const me = members.find((s) => {
    const parent = s.effectiveParent();
    return parent && parent !== host.me.id && childrenOf(s.plan, s.me.id).length > 0;
  });
  assert.ok(me, 'a forwarder below a member that is not the host');
  const parent = net.nodes.get(me.effectiveParent());
  const neighbour = net.nodes.get(childrenOf(me.plan, me.me.id)[0]);
  const member = members.find((s) => ![me, parent, neighbour].includes(s));
  const stranger = net.add(99, { inviteKey: host.me.sigPub });
  // The host last, so that what it ends comes after everyone else was heard.
  const senders = { parent, neighbour, member, stranger, host };
  const links = Object.fromEntries(
    Object.entries(senders).map(([role, from]) => {
      const link = { peer: from.me.id, sent: [], send: (bytes) => link.sent.push(bytes), close() {} };
      me.addLink(link);
      return [role, link];
    }),
  );
  return { net, host, me, member, senders, links };
}

test('each frame and control message is taken only from those who may send it', () => {
  const { net, host, me, member, senders, links } = senderRoles();
  const [rv, pv] = [me.roster.version, me.plan.version];
  const beat = (roster) => {
    const frame = new Uint8Array(9);
    frame[0] = 3;
    new DataView(frame.buffer).setUint32(1, roster);
    new DataView(frame.buffer).setUint32(5, pv);
    return frame;
  };
  const json = (type, value) => Uint8Array.of(type, ...new TextEncoder().encode(JSON.stringify(value)));
  const answered = (kind) => (link) => link.sent.some((bytes) => bytes[0] === kind);
  const ALL = ['host', 'parent', 'neighbour', 'member', 'stranger'];
  const MEMBERS = ['host', 'parent', 'neighbour', 'member'];
  const HOST_ONLY = ['host'];
  // A raw frame: what it is, what it looks like, whether it was taken, and from whom it is.
  const frames = [
    ['heartbeat one roster behind', () => beat(rv - 1), answered(1), MEMBERS],
    ['attach', () => Uint8Array.of(F_ATTACH), answered(3), MEMBERS],
    ['catch-up fetch', () => json(7, { rv: rv - 2, pv: pv - 1, c: 1 }), answered(1), MEMBERS],
    ['state fetch of the roster held', () => json(7, { rv, pv }), answered(F_STATE), MEMBERS],
    ['demand', () => json(5, { main: 4, thumb: 1, thumbs: 8 }), null, MEMBERS],
  ];
  for (const [what, frame, taken, who] of frames) {
    for (const [role, link] of Object.entries(links)) {
      link.sent = [];
      link.receive(frame());
      net.clock.run(1);
      const id = senders[role].me.id;
      const got = taken ? taken(link) : me.demand.children.has(id);
      assert.equal(got, who.includes(role), `${what} from the ${role}`);
      me.tempChildren.delete(id);
      me.audioOnly.delete(id);
      me.demand.children.delete(id);
    }
  }
  // Bodies the host really sent, sealed again by each sender.
  const sentBody = (kind, by = host.me.id) =>
    net.sent.map(({ bytes }) => parseWire(bytes.subarray(1)).env).find((env) => env.b.k === kind && env.from === by)?.b;
  const flags = { audio: false, video: false, hand: false, screen: false };
  const plan = { ...host.plan };
  delete plan.cap;
  const successor = (role) => me.chain.at(-1).s.includes(senders[role].me.id);
  // A control message: its body, whom it is addressed to, and who may send it; the last two end the session here.
  const kinds = [
    [
      'join-req',
      (from) => ({ ...sentBody('join-req', member.me.id), sigPub: toB64(from.me.sigPub), dhPub: toB64(from.me.dhPub) }),
      host.me.id,
      ALL,
    ],
    ['probe', (from) => ({ k: 'probe', sigPub: toB64(from.me.sigPub), chain: me.chain }), me.me.id, ALL],
    [
      'probe-ack',
      (from) => ({ k: 'probe-ack', sigPub: toB64(from.me.sigPub), host: host.me.id, chain: me.chain }),
      me.me.id,
      ALL,
    ],
    ['state', () => ({ k: 'state', s: flags }), undefined, MEMBERS],
    ['reaction', () => ({ k: 'reaction', emoji: '👏' }), undefined, MEMBERS],
    ['recording', () => ({ k: 'recording', on: false }), undefined, MEMBERS],
    ['chat', () => ({ k: 'chat', epoch: 0, box: 'AAAA' }), undefined, MEMBERS],
    ['metrics', () => ({ k: 'metrics', m: STRONG }), me.me.id, MEMBERS],
    ['peer-lost', () => ({ k: 'peer-lost', peer: member.me.id }), me.me.id, MEMBERS],
    ['pong', () => ({ k: 'pong', nonce: 1 }), me.me.id, MEMBERS],
    ['resync-req', () => ({ k: 'resync-req', have: 0 }), me.me.id, MEMBERS],
    ['sdp', () => ({ k: 'sdp', type: 'offer', sdp: 'v=0', tunneled: true, mode: 'meeting' }), me.me.id, MEMBERS],
    ['leave', () => ({ k: 'leave' }), me.me.id, MEMBERS],
    ['alive', () => ({ k: 'alive' }), undefined, HOST_ONLY],
    ['speakers', () => ({ k: 'speakers', main: host.me.id, video: [] }), undefined, HOST_ONLY],
    ['host-cmd', () => ({ k: 'host-cmd', target: member.me.id, cmd: 'lower-hand' }), undefined, HOST_ONLY],
    ['ping', () => ({ k: 'ping', nonce: 7 }), me.me.id, HOST_ONLY],
    ['lobby', () => ({ k: 'lobby', waiting: [] }), undefined, HOST_ONLY],
    ['reactions-agg', () => ({ k: 'reactions-agg', counts: {} }), undefined, HOST_ONLY],
    ['breakout', () => ({ k: 'breakout', open: false, rooms: {} }), undefined, HOST_ONLY],
    ['breakout-key', () => ({ k: 'breakout-key', room: 'r', eph: 'AAAA', boxes: {} }), me.me.id, HOST_ONLY],
    ['join-deny', () => ({ k: 'join-deny', reason: 'denied' }), me.me.id, HOST_ONLY],
    ['admit', () => sentBody('admit'), me.me.id, HOST_ONLY],
    ['plan', () => ({ k: 'plan', plan }), undefined, HOST_ONLY],
    [
      'resync',
      () => ({ k: 'resync', roster: host.signed, plan, eph: 'AAAA', box: 'AAAA', chain: me.chain }),
      me.me.id,
      HOST_ONLY,
    ],
    // A successor named in the newest certificate may take the seat with a roster of its own.
    ['roster', () => sentBody('roster'), undefined, ALL.filter((role) => role === 'host' || successor(role))],
    ['merge', () => ({ k: 'merge', host: host.me.id }), me.me.id, HOST_ONLY],
    ['end', () => ({ k: 'end' }), undefined, HOST_ONLY],
  ];
  let at = { net, me, senders, links };
  for (const [kind, body, to, who] of kinds) {
    // The host's merge sent this member away: the end goes to a meeting of its own.
    if (kind === 'end') at = senderRoles();
    for (const [role, link] of Object.entries(at.links)) {
      const from = at.senders[role];
      const frame = seal(from, body(from), to === undefined ? {} : { to: to === me.me.id ? at.me.me.id : to });
      link.receive(frame);
      at.net.clock.run(1);
      const { seq } = parseWire(frame.subarray(1)).env;
      assert.equal(at.me.seen.has(`${from.me.id}:${seq}`), who.includes(role), `${kind} from the ${role}`);
    }
  }
  // Every kind of control message has a row in the session's table, so a new kind cannot go unjudged.
  for (const kind of BODY_KINDS) assert.ok(Object.hasOwn(SENDERS.kinds, kind), kind);
  assert.deepEqual(new Set(kinds.map(([kind]) => kind)), new Set(BODY_KINDS), 'every kind has a case');
});

test('a linked stranger gets no beats, demands or media in a mesh, and the engine is not told of it', () => {
  const { net, host, members } = meeting(4);
  settle(net, 4);
  const [me] = members;
  assert.equal(me.plan.kind, 'mesh');
  const stranger = { peer: net.add(98, { inviteKey: host.me.sigPub }).me.id, sent: [], close() {} };
  stranger.send = (bytes) => stranger.sent.push(bytes);
  me.addLink(stranger);
  me.subscribe({ main: 1, tileLayer: 0, tiles: 2 });
  me.setMyState({ audio: true });
  net.clock.run(1000);
  assert.deepEqual(
    me
      .mediaPeers()
      .map((one) => one.id)
      .sort(),
    members
      .filter((one) => one !== me)
      .map((one) => one.me.id)
      .concat(host.me.id)
      .sort(),
  );
  assert.deepEqual(stranger.sent, [], 'nothing went to the stranger');
});

test('a member makes the host re-key for a new session at most every 10 s, and resend a roster at most twice a second', () => {
  const { net, host, members } = meeting(12);
  settle(net, 12);
  net.clock.run(3000);
  const [asker] = members;
  const ask = (body) => sendTo(asker, host.me.id, body, { to: host.me.id });
  const joinReq = (sess) => ({
    k: 'join-req',
    name: asker.o.name,
    sigPub: toB64(asker.me.sigPub),
    dhPub: toB64(asker.me.dhPub),
    metrics: asker.o.metrics,
    sess,
  });
  const epoch = host.epoch;
  for (let i = 0; i < 40; i++) {
    ask(joinReq(`fresh-${i}`));
    net.clock.run(100);
  }
  net.clock.run(2000);
  assert.equal(host.epoch, epoch + 1, 'one new session in those 4 s, one new epoch');
  assert.ok(host.members.has(asker.me.id));
  const answers = () =>
    net.sent.filter(({ from, to, bytes }) => {
      if (from !== host.me.id || to !== asker.me.id) return false;
      return parseWire(bytes.subarray(1)).env.b.k === 'resync';
    }).length;
  const before = answers();
  for (let i = 0; i < 40; i++) ask({ k: 'resync-req', have: 0 });
  net.clock.run(100);
  assert.equal(answers() - before, 1, 'forty asks at once, one answer');
  net.clock.run(600);
  ask({ k: 'resync-req', have: 0 });
  net.clock.run(100);
  assert.equal(answers() - before, 2, 'a later ask is answered');
});
