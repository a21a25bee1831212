import '../support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { reasonOf, request, settle, withTimeout } from '../../../ui/live/capture.js';
import { useClock } from '../support/clock.js';
import { clock, parsePin, pinText, quality, readLine } from '../../../ui/live/rules.js';

/** A capture with the given kinds of tracks, which notes when it is stopped. */
function stream(name, { video = false, audio = false } = {}) {
  const tracks = [];
  const own = { name, stopped: false };
  const track = (kind) => ({ kind, stop: () => (own.stopped = true) });
  if (video) tracks.push(track('video'));
  if (audio) tracks.push(track('audio'));
  return Object.assign(own, {
    getTracks: () => tracks,
    getVideoTracks: () => tracks.filter((one) => one.kind === 'video'),
    getAudioTracks: () => tracks.filter((one) => one.kind === 'audio'),
  });
}

const refusal = (name, message = '') => Object.assign(new Error(message), { name });

/**
 * Media devices whose screen, camera and microphone each answer with a capture, an error or nothing at all.
 * @param {{screen?: any, camera?: any, mic?: any, noScreen?: boolean}} answers
 */
function devices({ screen, camera, mic, noScreen = false }) {
  const asked = [];
  const answer = (what) => {
    if (what instanceof Error) return Promise.reject(what);
    if (what === 'never') return new Promise(() => {});
    if (typeof what === 'function') return what();
    return Promise.resolve(what);
  };
  const md = {
    asked,
    getUserMedia: (constraints) => {
      const kind = constraints.video ? 'camera' : 'mic';
      asked.push(kind);
      return answer(kind === 'camera' ? camera : mic);
    },
  };
  if (!noScreen)
    md.getDisplayMedia = () => {
      asked.push('screen');
      return answer(screen);
    };
  return md;
}

const screen = () => stream('screen', { video: true });
const cam = () => stream('camera', { video: true });
const mic = () => stream('mic', { audio: true });
const denied = () => refusal('NotAllowedError', 'Permission denied');
const cancelled = () => refusal('NotAllowedError', 'The user cancelled the picker');

test('settling walks down each ladder and never ends in a dead end', async () => {
  const cases = [
    // mode, what each device does, expected source, main, pip, notice, reason
    ['both', { screen: screen(), camera: cam(), mic: mic() }, 'both', 'screen', 'camera', null, null],
    ['both', { screen: screen(), camera: denied(), mic: mic() }, 'screen', 'screen', null, 'screenNoCam', 'denied'],
    ['both', { screen: cancelled(), camera: cam(), mic: mic() }, 'camera', 'camera', null, 'screenToCam', 'cancelled'],
    ['both', { screen: denied(), camera: denied(), mic: mic() }, 'audio', null, null, 'audioOnly', 'denied'],
    ['screen', { screen: screen(), mic: mic() }, 'screen', 'screen', null, null, null],
    [
      'screen',
      { screen: cancelled(), camera: cam(), mic: mic() },
      'camera',
      'camera',
      null,
      'screenToCam',
      'cancelled',
    ],
    [
      'screen',
      { screen: refusal('AbortError'), camera: refusal('NotFoundError'), mic: mic() },
      'audio',
      null,
      null,
      'audioOnly',
      'cancelled',
    ],
    ['screen', { noScreen: true, camera: cam(), mic: mic() }, 'camera', 'camera', null, 'screenToCam', 'noScreen'],
    ['camera', { camera: cam(), mic: mic() }, 'camera', 'camera', null, null, null],
    [
      'camera',
      { camera: refusal('NotReadableError', 'Could not start video source'), mic: mic() },
      'audio',
      null,
      null,
      'audioOnly',
      'busy',
    ],
    ['camera', { camera: cam(), mic: refusal('NotFoundError') }, 'camera', 'camera', null, 'noMic', 'none'],
    // Without camera and microphone the stream still goes live, with comments only.
    [
      'camera',
      { camera: refusal('NotFoundError'), mic: refusal('NotFoundError') },
      'none',
      null,
      null,
      'audioOnly',
      'none',
    ],
    // Asked only for the microphone: no camera fall-back, no notice.
    ['audio', { mic: mic() }, 'audio', null, null, null, null],
  ];
  for (const [mode, answers, source, main, pip, notice, why] of cases) {
    const md = devices(answers);
    const got = await settle(request(md, mode), { md });
    const label = `${mode} ${JSON.stringify(Object.keys(answers))} -> ${source}`;
    assert.deepEqual(
      {
        source: got.source,
        main: got.main?.name ?? null,
        pip: got.pip?.name ?? null,
        notice: got.notice,
        why: got.why,
      },
      { source, main, pip, notice, why },
      label,
    );
    if (got.mic) assert.equal(got.mic.name, 'mic', label);
  }
});

test('a fall-back camera is asked for only in screen mode, and a camera not used is stopped', async () => {
  const md = devices({ screen: cancelled(), camera: refusal('NotFoundError'), mic: mic() });
  await settle(request(md, 'both'), { md });
  assert.deepEqual(md.asked, ['screen', 'camera', 'mic']);
  const second = devices({ screen: cancelled(), camera: cam(), mic: mic() });
  await settle(request(second, 'screen'), { md: second, fallbackCam: false });
  assert.deepEqual(second.asked, ['screen', 'mic'], 'no fall-back when it is not allowed');
  const lateCam = cam();
  const md3 = devices({ screen: screen(), camera: () => Promise.resolve(lateCam), mic: mic() });
  const got = await settle(request(md3, 'both'), { md: md3 });
  assert.equal(got.pip, lateCam);
  assert.equal(lateCam.stopped, false);
});

test('a capture that answers after 8 s is stopped and the stream is voice-only', async (t) => {
  const time = useClock(t);
  const late = cam();
  let deliver;
  const md = devices({ camera: () => new Promise((resolve) => (deliver = () => resolve(late))), mic: mic() });
  const settling = settle(request(md, 'camera'), { md });
  await time.advance(7999);
  await time.advance(1);
  const got = await settling;
  assert.deepEqual([got.source, got.notice, got.why], ['audio', 'audioOnly', 'slow']);
  deliver();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(late.stopped, true, 'the late camera is let go');
});

test('withTimeout hands a late value over and keeps an early failure', async (t) => {
  const time = useClock(t);
  await assert.rejects(withTimeout(Promise.reject(refusal('NotAllowedError')), 10), { name: 'NotAllowedError' });
  let resolveLate;
  const lateValues = [];
  const timed = withTimeout(new Promise((resolve) => (resolveLate = resolve)), 10, (value) => lateValues.push(value));
  const timedOut = assert.rejects(timed, { name: 'TimeoutError' });
  await time.advance(10);
  await timedOut;
  resolveLate('late');
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(lateValues, ['late']);
});

test('reasons come from the error name and message', () => {
  const cases = [
    [refusal('NoScreen'), 'noScreen'],
    [refusal('TimeoutError'), 'slow'],
    [refusal('NotFoundError'), 'none'],
    [refusal('OverconstrainedError'), 'none'],
    [refusal('DevicesNotFoundError'), 'none'],
    [refusal('NotReadableError'), 'busy'],
    [refusal('TrackStartError'), 'busy'],
    [refusal('Error', 'Could not start audio source'), 'busy'],
    [refusal('AbortError'), 'cancelled'],
    [refusal('NotAllowedError', 'User CANCELLED'), 'cancelled'],
    [refusal('NotAllowedError'), 'denied'],
    [refusal('SecurityError', 'permission dismissed'), 'denied'],
    [refusal('Error', 'Access DENIED'), 'denied'],
    [refusal('InvalidStateError', 'needs a user gesture'), 'denied'],
    [refusal('TypeError', 'bad'), 'other'],
    ['a plain text', 'other'],
    [null, 'other'],
  ];
  for (const [error, reason] of cases) assert.equal(reasonOf(error), reason, String(error?.name ?? error));
});

test('quality reads the tap statistics of the last second', () => {
  const host = { host: true };
  const viewer = { host: false };
  const cases = [
    [null, { sentPackets: 0 }, host, 'good'],
    [{ sentPackets: 10 }, { sentPackets: 11, videoFrames: 5 }, host, 'good'],
    [{ sentPackets: 10 }, { sentPackets: 10, videoFrames: 5 }, host, 'weak'],
    [{ sentPackets: 0 }, { sentPackets: 0, videoFrames: 0, audioFrames: 0 }, host, 'good'],
    [null, { recvPackets: 0 }, viewer, 'good'],
    [{ recvPackets: 100 }, { recvPackets: 120 }, viewer, 'good'],
    [{ recvPackets: 100 }, { recvPackets: 119 }, viewer, 'fair'],
    [{ recvPackets: 5, segmentsIn: 3 }, { recvPackets: 5, segmentsIn: 4 }, viewer, 'good'],
    [{ recvPackets: 5, segmentsIn: 3 }, { recvPackets: 5, segmentsIn: 3 }, viewer, 'weak'],
  ];
  for (const [previous, current, who, expected] of cases)
    assert.equal(quality(previous, current, who), expected, JSON.stringify([previous, current, who]));
});

test('the clock shows minutes and seconds, and hours from an hour on', () => {
  const cases = [
    [0, '00:00'],
    [999, '00:00'],
    [61_000, '01:01'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [36_061_000, '10:01:01'],
    [-5, '00:00'],
  ];
  for (const [ms, text] of cases) assert.equal(clock(ms), text, String(ms));
});

test('pin lines carry the mark; an empty one unpins; ordinary lines are not pins', () => {
  const cases = [
    [pinText('Welcome all'), 'Welcome all'],
    [pinText(''), ''],
    ['Welcome all', null],
    ['\u2060pin', null],
    ['pin: hello', null],
    [pinText(pinText('x')), pinText('x')],
  ];
  for (const [line, pinned] of cases) assert.equal(parsePin(line), pinned, JSON.stringify(line));
});

test('only a host or co-host pins or unpins; anyone else’s pin line does nothing, and comments are anyone’s', () => {
  const cases = [
    // line, sender's role, what it does
    [pinText('Welcome all'), 'host', { pin: 'Welcome all' }],
    [pinText(''), 'cohost', { pin: '' }],
    [pinText('Buy now'), 'attendee', null],
    [pinText(''), 'panelist', null],
    [pinText('Buy now'), undefined, null],
    ['Hello', 'attendee', { comment: 'Hello' }],
    ['Hello', undefined, { comment: 'Hello' }],
  ];
  for (const [line, role, does] of cases) assert.deepEqual(readLine(line, role), does, `${role}: ${line}`);
});
