import assert from 'node:assert/strict';
import { test } from 'node:test';
import { drawStage, startComposition } from '../../ui/calls/meetComposition.js';

/** A window with animation frames and timers that run only when asked, and a stage of videos. */
function fakeWindow(stage = { presenting: null, videos: [] }) {
  const frames = new Map();
  const timers = new Map();
  let ids = 0;
  let time = 0;
  const draws = [];
  const context = { fillRect() {}, drawImage: (video, ...box) => draws.push([video.name, ...box]) };
  const env = {
    document: {
      createElement: () => ({ getContext: () => context }),
      querySelector: (selector) => (selector.includes('.presenting') ? stage.presenting : null),
      querySelectorAll: () => stage.videos,
    },
    requestAnimationFrame: (run) => (frames.set(++ids, run), ids),
    cancelAnimationFrame: (id) => frames.delete(id),
    setInterval: (run) => (timers.set(++ids, run), ids),
    clearInterval: (id) => timers.delete(id),
    now: () => time,
  };
  /** One animation frame for every chain, then every timer, 100 ms on. */
  const step = () => {
    time += 100;
    const due = [...frames];
    frames.clear();
    for (const [, run] of due) run(time);
    for (const run of [...timers.values()]) run();
  };
  return { env, frames, timers, step, draws };
}

test('a recording draws in one loop, and the loop ends however the recording stops', () => {
  for (const how of ['button', 'by itself', 'stop']) {
    const win = fakeWindow();
    let recording = true;
    const loop = startComposition(() => recording, win.env);
    for (let i = 0; i < 600; i++) win.step();
    assert.equal(win.frames.size, 1, `${how}: one animation-frame chain after a minute`);
    assert.equal(win.timers.size, 1);
    if (how === 'stop') loop.stop();
    else recording = false;
    win.step();
    assert.equal(win.frames.size + win.timers.size, 0, `${how}: nothing left running`);
  }
});

test('the recorded picture is the presenter’s video when it has frames, else the gallery of videos with frames', () => {
  const video = (name, videoWidth = 640) => ({ name, videoWidth });
  const cases = [
    { presenting: video('screen'), videos: [video('a'), video('b')], drawn: [['screen', 0, 0, 1280, 720]] },
    {
      presenting: video('screen', 0),
      videos: [video('a'), video('b', 0), video('c')],
      drawn: [
        ['a', 0, 0, 1280, 360],
        ['c', 0, 360, 1280, 360],
      ],
    },
    { presenting: null, videos: [video('a')], drawn: [['a', 0, 0, 1280, 720]] },
    { presenting: null, videos: [], drawn: [] },
  ];
  for (const { presenting, videos, drawn } of cases) {
    const win = fakeWindow({ presenting, videos });
    drawStage(/** @type {any} */ (win.env.document.createElement().getContext()), win.env.document);
    assert.deepEqual(win.draws, drawn);
  }
});
