import '../support/globals.js';
import assert from 'node:assert/strict';
import { Duplex } from 'node:stream';
import { test } from 'node:test';
import { createIdentity } from '../../../ui/shared/call/identity.js';
import { CallSession, framedLink, MAX_FRAME, realClock } from '../../../ui/shared/live/session.js';

/** One end of a byte stream: what it writes is kept, and the test hands it what arrives. */
function end() {
  const written = [];
  const stream = new Duplex({
    read() {},
    write(chunk, _encoding, done) {
      written.push(Uint8Array.from(chunk));
      done();
    },
  });
  return { stream, written, joined: () => Uint8Array.from(written.flatMap((w) => [...w])) };
}

/** Two ends whose writes reach each other. */
function pipe() {
  const to = (/** @type {() => Duplex} */ far) =>
    new Duplex({
      read() {},
      write(chunk, _encoding, done) {
        far().push(chunk);
        done();
      },
    });
  const a = to(() => b);
  const b = to(() => a);
  return [a, b];
}

const settled = () => new Promise(setImmediate);

test('messages keep their bounds however the stream cuts or joins them', async () => {
  const sender = end();
  const out = framedLink('peer', sender.stream);
  const messages = [new Uint8Array(0), Uint8Array.of(7), Uint8Array.from({ length: 70_000 }, (_, i) => i & 0xff)];
  for (const m of messages) assert.equal(out.send(m), true);
  assert.equal(out.send(new Uint8Array(MAX_FRAME + 1)), false, 'too large to send');
  const bytes = sender.joined();
  assert.deepEqual([...bytes.subarray(0, 9)], [0, 0, 0, 0, 0, 0, 0, 1, 7], 'a 4-byte big-endian length first');

  const cuts = {
    'in one piece': [bytes.length],
    'a byte at a time': Array.from({ length: bytes.length }, (_, i) => i + 1),
    'inside the length and the body': [2, 5, 6, 7, 9, 11, 40_000, bytes.length],
  };
  for (const [name, at] of Object.entries(cuts)) {
    const receiver = end();
    const link = framedLink('peer', receiver.stream);
    // What arrives before anyone listens waits in the stream.
    let from = 0;
    receiver.stream.push(bytes.subarray(0, 1));
    from = 1;
    const got = [];
    link.onMessage((m) => got.push(m));
    for (const to of at) {
      if (to > from) receiver.stream.push(bytes.subarray(from, to));
      from = Math.max(from, to);
    }
    await settled();
    assert.deepEqual(got, messages, name);
  }
});

test('a length above the largest frame destroys the stream; the end is reported once', async () => {
  for (const [name, finish] of [
    ['too long', (s) => s.push(Uint8Array.of(0x00, 0x40, 0x00, 0x01, 1, 2, 3))],
    ['closed here', (_s, link) => link.close()],
    ['closed there', (s) => s.push(null)],
    ['broken', (s) => s.destroy(new Error('reset'))],
  ]) {
    const { stream } = end();
    stream.on('error', () => {});
    const link = framedLink('peer', stream);
    const got = [];
    let closes = 0;
    link.onMessage((m) => got.push(m));
    link.onClose(() => (closes += 1));
    stream.push(Uint8Array.of(0, 0, 0, 1, 9));
    await settled();
    finish(stream, link);
    await settled();
    await settled();
    link.close();
    stream.push?.(Uint8Array.of(0, 0, 0, 1, 8));
    await settled();
    assert.deepEqual(got, [Uint8Array.of(9)], name);
    assert.equal(closes, 1, name);
    assert.equal(link.send(Uint8Array.of(1)), false, `${name}: nothing is sent after the end`);
    if (name === 'too long') assert.equal(stream.destroyed, true);
  }
  // The largest frame itself passes.
  const { stream } = end();
  const link = framedLink('peer', stream);
  let size = -1;
  link.onMessage((m) => (size = m.length));
  stream.push(Uint8Array.of(0x00, 0x40, 0x00, 0x00));
  stream.push(new Uint8Array(MAX_FRAME));
  await settled();
  assert.equal(size, MAX_FRAME);
});

test('random bytes in random pieces give the messages that their lengths frame, and nothing else', async () => {
  let seed = 7;
  const next = () => (seed = (Math.imul(seed, 1_103_515_245) + 12_345) >>> 0);
  for (let round = 0; round < 50; round++) {
    // Well-framed messages of random sizes, then a random tail whose length may be anything.
    const parts = [];
    for (let n = next() % 20; n > 0; n--) {
      const length = next() % 80;
      parts.push(0, 0, 0, length, ...Array.from({ length }, () => next() & 0xff));
    }
    for (let n = next() % 12; n > 0; n--) parts.push(next() & 0xff);
    const bytes = Uint8Array.from(parts);
    const want = [];
    for (let at = 0; at + 4 <= bytes.length;) {
      const length = new DataView(bytes.buffer).getUint32(at);
      if (length > MAX_FRAME || at + 4 + length > bytes.length) break;
      want.push(bytes.slice(at + 4, at + 4 + length));
      at += 4 + length;
    }
    const { stream } = end();
    const link = framedLink('peer', stream);
    const got = [];
    link.onMessage((m) => got.push(m));
    for (let at = 0; at < bytes.length;) {
      const to = Math.min(bytes.length, at + 1 + (next() % 300));
      stream.push(bytes.subarray(at, to));
      at = to;
    }
    await settled();
    assert.deepEqual(got, want, `round ${round}`);
  }
});

test('a session on the wall clock admits a member over framed byte streams', async () => {
  const identity = (n) => createIdentity(new Uint8Array(32).fill(n));
  const [hostId, memberId] = [identity(41), identity(42)];
  const metrics = {
    uploadKbps: 9000,
    downloadKbps: 9000,
    charging: true,
    battery: 1,
    cpuFree: 1,
    nat: 'open',
    rttMs: 5,
  };
  /** @type {Map<string, CallSession>} */
  const sessions = new Map();
  const connect = (from) => (to) => {
    const [near, far] = pipe();
    sessions.get(to).addLink(framedLink(from, far));
    return framedLink(to, near);
  };
  const before = Date.now();
  const host = new CallSession({
    identity: hostId,
    name: 'h',
    meetingId: 'framed',
    inviteKey: hostId.sigPub,
    metrics,
    connect: connect(hostId.id),
    host: { autoAdmit: true },
  });
  const member = new CallSession({
    identity: memberId,
    name: 'm',
    meetingId: 'framed',
    inviteKey: hostId.sigPub,
    metrics,
    connect: connect(memberId.id),
  });
  sessions.set(hostId.id, host).set(memberId.id, member);
  assert.equal(member.clock, realClock, 'the wall clock unless told otherwise');
  assert.ok(member.seq >= before * 1000, 'the first sequence number is the wall clock in microseconds');
  try {
    host.startAsHost('meeting');
    member.join(hostId.id);
    for (let waited = 0; member.phase !== 'in-call' && waited < 5000; waited += 10) {
      await new Promise((done) => setTimeout(done, 10));
    }
    assert.equal(member.phase, 'in-call');
    assert.equal(member.signed.body, host.signed.body);
  } finally {
    member.leave();
    host.end();
  }
});
