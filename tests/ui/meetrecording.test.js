import './support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createMeetRecording } from '../../ui/calls/meetRecording.js';
import { newRoom } from '../../ui/shared/call/control.js';

/** A media recorder that delivers one chunk when stopped, and counts how many were made. */
class FakeRecorder extends EventTarget {
  /** @type {FakeRecorder[]} */
  static made = [];
  static isTypeSupported = (/** @type {string} */ type) => type === 'video/webm';
  state = 'inactive';
  constructor() {
    super();
    FakeRecorder.made.push(this);
  }
  start() {
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    this.dispatchEvent(Object.assign(new Event('dataavailable'), { data: new Blob([new Uint8Array([1, 2, 3])]) }));
    this.dispatchEvent(new Event('stop'));
  }
}

/** The recording of a meeting that `ann` hosts, with the notices it sends and the shell commands it calls. */
function setup(t) {
  FakeRecorder.made = [];
  globalThis.MediaRecorder = /** @type {any} */ (FakeRecorder);
  t.after(() => delete globalThis.MediaRecorder);
  /** @type {any} */
  let state = { room: newRoom('a'.repeat(20), 'ann', 'ann'), recording: false, recPath: null };
  /** @type {string[]} */
  const notices = [];
  /** @type {string[]} */
  const commands = [];
  /** @type {(path: string | null) => void} */
  let choose = () => {};
  const audio = /** @type {any} */ ({ createMediaStreamDestination: () => ({ stream: new MediaStream() }) });
  const recording = createMeetRecording({
    state: () => state,
    set: (change) => void (state = { ...state, ...change }),
    room: () => state.room,
    me: () => 'ann',
    local: () => null,
    streams: new Map(),
    audio: () => audio,
    openAudio: () => audio,
    sendCtl: async (b) => void notices.push(`recording ${b.on ? 'on' : 'off'}`),
    sendCtlQuiet: async (b) => void notices.push(`recording ${b.on ? 'on' : 'off'}`),
  });
  /** @param {string} command */
  const invoke = async (command) => {
    commands.push(command);
    if (command === 'rec_open') return new Promise((resolve) => (choose = resolve));
    return undefined;
  };
  const canvas = /** @type {any} */ ({ captureStream: () => new MediaStream() });
  return {
    recording,
    state: () => state,
    notices,
    commands,
    press: () => recording.toggleRecording(invoke, canvas),
    choose: (/** @type {string | null} */ path) => choose(path),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('a press while a recording is being started does nothing: one notice, one dialog, one recorder', async (t) => {
  const one = setup(t);
  const first = one.press();
  await settle();
  // The save dialog is open: a second and a third press change nothing.
  void one.press();
  void one.press();
  await settle();
  assert.deepEqual([one.notices, one.commands], [['recording on'], ['rec_open']]);
  assert.equal(one.recording.starting(), true);
  one.choose('/home/ann/Walkers.webm');
  await first;
  assert.equal(FakeRecorder.made.length, 1);
  assert.equal(one.state().recording, true);

  await one.press();
  await settle();
  assert.deepEqual(one.notices, ['recording on', 'recording off']);
  assert.equal(FakeRecorder.made[0].state, 'inactive');
  assert.deepEqual([one.state().recording, one.state().recPath], [false, '/home/ann/Walkers.webm']);
  assert.deepEqual(one.commands, ['rec_open', 'rec_append', 'rec_close']);

  // A cancelled dialog withdraws the notice, and the next press starts afresh.
  const again = one.press();
  await settle();
  one.choose(null);
  await again;
  assert.deepEqual(one.notices.slice(2), ['recording on', 'recording off']);
  assert.equal(one.recording.starting(), false);
  const third = one.press();
  await settle();
  assert.equal(one.recording.starting(), true);
  one.choose(null);
  await third;
});
