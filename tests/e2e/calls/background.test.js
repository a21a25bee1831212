import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { groupOfOne, pictures } from '../support/calls.js';
import { newcomer, openChat, press } from '../support/people.js';
import { until } from '../support/wait.js';

const W = 640;
const H = 360;

/** Where the person stands in the drawn picture, and where only the background shows. */
const PERSON = [
  [292, 110, 348, 190],
  [250, 300, 390, 350],
];
const BACKGROUND = [
  [16, 16, 160, 110],
  [480, 16, 624, 110],
  [16, 220, 120, 344],
  [520, 220, 624, 344],
];

/** A person in front of a bright checked wall, as RGB rows. */
function drawPerson() {
  const rgb = new Uint8Array(W * H * 3);
  const put = (x, y, [r, g, b]) => rgb.set([r, g, b], (y * W + x) * 3);
  for (let y = 0; y < H; y += 1)
    for (let x = 0; x < W; x += 1) {
      const check = ((x >> 4) + (y >> 4)) % 3;
      put(
        x,
        y,
        [
          [240, 200, 40],
          [30, 170, 160],
          [200, 60, 150],
        ][check],
      );
    }
  const ellipse = (cx, cy, rx, ry, colour, shade = 0, top = 0, bottom = H) => {
    for (let y = Math.max(top, Math.floor(cy - ry)); y <= Math.min(bottom - 1, cy + ry); y += 1)
      for (let x = Math.max(0, Math.floor(cx - rx)); x <= Math.min(W - 1, cx + rx); x += 1) {
        const d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2;
        if (d > 1) continue;
        const k = 1 - shade * d;
        put(
          x,
          y,
          colour.map((c) => Math.round(c * k)),
        );
      }
  };
  // Shoulders and shirt, neck, hair, face and its features.
  ellipse(320, 380, 190, 130, [40, 60, 110], 0.25, 250);
  ellipse(320, 240, 34, 40, [205, 150, 115], 0.2);
  ellipse(320, 138, 72, 86, [60, 40, 28], 0.15);
  ellipse(320, 158, 62, 78, [226, 178, 140], 0.22);
  for (const side of [-1, 1]) {
    ellipse(320 + side * 24, 148, 11, 6, [250, 250, 250]);
    ellipse(320 + side * 24, 148, 5, 5, [50, 35, 25]);
    ellipse(320 + side * 24, 132, 14, 3, [60, 40, 28]);
    ellipse(320 + side * 63, 160, 7, 14, [215, 165, 128]);
  }
  ellipse(320, 172, 6, 10, [200, 140, 110]);
  ellipse(320, 198, 20, 6, [170, 60, 60]);
  return rgb;
}

/** The picture as a one-frame video file that the program's fake camera plays over and over. */
function y4m(rgb) {
  const y = new Uint8Array(W * H);
  const u = new Uint8Array((W / 2) * (H / 2));
  const v = new Uint8Array((W / 2) * (H / 2));
  for (let i = 0; i < W * H; i += 1) {
    const [r, g, b] = rgb.subarray(i * 3, i * 3 + 3);
    y[i] = 0.299 * r + 0.587 * g + 0.114 * b;
  }
  for (let row = 0; row < H / 2; row += 1)
    for (let col = 0; col < W / 2; col += 1) {
      const i = (row * 2 * W + col * 2) * 3;
      const [r, g, b] = rgb.subarray(i, i + 3);
      u[row * (W / 2) + col] = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
      v[row * (W / 2) + col] = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
    }
  const head = Buffer.from(`YUV4MPEG2 W${W} H${H} F24:1 Ip A1:1 C420jpeg\nFRAME\n`);
  return Buffer.concat([head, y, u, v]);
}

/** The picture of `who` on this computer's meeting screen, at full size, as grey levels. */
const pictureOf = (computer, who) =>
  computer.page.evaluate(
    (w, h, id) => {
      const video = document.querySelector(`.meet-tile[data-id="${id}"] video`);
      if (!video || video.videoWidth !== w || video.readyState < 2) return null;
      const canvas = Object.assign(document.createElement('canvas'), { width: w, height: h });
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(video, 0, 0, w, h);
      const { data } = ctx.getImageData(0, 0, w, h);
      return Array.from({ length: w * h }, (_, i) => Math.round((data[i * 4] + data[i * 4 + 1] + data[i * 4 + 2]) / 3));
    },
    W,
    H,
    who,
  );

/** Waits for a picture of `who` for which `holds` is true. */
const pictureWhen = (computer, who, what, holds) =>
  until(
    `${computer.name}'s picture of ${what}`,
    async () => {
      const now = await pictureOf(computer, who);
      return now && holds(now) && now;
    },
    60_000,
  );

/** How many neighbouring pixels differ sharply inside the boxes: the checked wall has its edges, a blurred one none. */
function sharpness(grey, boxes) {
  let sharp = 0;
  let count = 0;
  for (const [x0, y0, x1, y1] of boxes)
    for (let y = y0; y < y1; y += 1)
      for (let x = x0; x < x1; x += 1) {
        const at = y * W + x;
        if (Math.abs(grey[at + 1] - grey[at]) > 10 || Math.abs(grey[at + W] - grey[at]) > 10) sharp += 1;
        count += 1;
      }
  return sharp / count;
}

/** The mean difference between two pictures inside the boxes. */
function difference(a, b, boxes) {
  let sum = 0;
  let count = 0;
  for (const [x0, y0, x1, y1] of boxes)
    for (let y = y0; y < y1; y += 1)
      for (let x = x0; x < x1; x += 1) {
        sum += Math.abs(a[y * W + x] - b[y * W + x]);
        count += 1;
      }
  return sum / count;
}

test('blur changes the background of the picture that goes out and keeps the person', async (t) => {
  const folder = mkdtempSync(join(tmpdir(), 'camera-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const camera = join(folder, 'person.y4m');
  writeFileSync(camera, y4m(drawPerson()));
  const [ann, ben] = await Promise.all([
    newcomer(t, 'Ann', { start: { flags: `--use-file-for-fake-video-capture=${camera}` } }),
    newcomer(t, 'Ben'),
  ]);

  // Ann and Ben in one group, through the engines' invite and contact request.
  const { id } = await ann.request('group.create', { name: 'Walkers' });
  await ben.request('invite.redeem', await ann.request('invite.create', { kind: 'group', target: id }));
  const identity = (await ben.request('info')).identity;
  await until("Ann to get Ben's request", async () =>
    (await ann.request('contacts')).some((one) => one.identity === identity),
  );
  await ann.request('contact.accept', { identity });
  for (const one of [ann, ben])
    await until(
      `${one.name} to see two members`,
      async () => (await one.request('group.members', { conv: id })).total === 2,
      120_000,
    );
  await ann.request('send', { conv: id, body: JSON.stringify({ t: 'text', text: 'Meet at ten', n: 'Ann' }) });
  for (const one of [ann, ben]) {
    await until(`the group in ${one.name}'s list`, () => one.page.$('#chat-list .row ::-p-text(Walkers)'));
    await openChat(one, 'Walkers');
  }
  await ann.page.locator('.pane-head button[aria-label="Meeting"]').click();
  await press(ann.page, 'Start meeting', '#sheet');
  await ann.page.waitForSelector('.meet-screen');
  await ben.page.waitForSelector('.banner.meet-live button.primary');
  await ben.page.locator('.banner.meet-live button.primary').click();

  // The drawn wall has an edge every 16 pixels in each direction: about one pixel in eight lies on one.
  const annId = (await ann.request('info')).identity;
  const sharp = (grey) => sharpness(grey, BACKGROUND) > 0.08;
  const plain = await pictureWhen(ann, annId, 'the camera', sharp);
  const wall = sharpness(plain, BACKGROUND);
  const seen = await pictureWhen(ben, annId, 'Ann', sharp);
  const seenWall = sharpness(seen, BACKGROUND);

  await press(ann.page, 'Background', '.meet-controls');
  await ann.page.waitForSelector('.meet-bg-menu');
  await pictures([ann], 'background-menu');
  await press(ann.page, 'Blur', '.meet-bg-menu');
  assert.equal(await ann.page.$('.meet-bg-menu'), null);
  // What Ann sees of herself is what goes out, and Ben gets the same.
  for (const [computer, before, edges] of [
    [ann, plain, wall],
    [ben, seen, seenWall],
  ]) {
    const blurred = await pictureWhen(computer, annId, 'Ann blurred', (now) => sharpness(now, BACKGROUND) < edges / 8);
    const person = difference(before, blurred, PERSON);
    const background = difference(before, blurred, BACKGROUND);
    assert.ok(person < 12, `${computer.name} sees the person as the camera shows them (${person})`);
    assert.ok(background > 3 * person, `the background changes more than the person (${background}, ${person})`);
  }
  await pictures([ann, ben], 'background-blurred');

  // A built-in picture in place of the wall, then the camera's own picture again.
  await press(ann.page, 'Background', '.meet-controls');
  await press(ann.page, 'Tavrin blue', '.meet-bg-menu');
  await until('the blue wall', async () => {
    const shown = await ann.page.evaluate(() => {
      const video = document.querySelector('.meet-tile video');
      const canvas = Object.assign(document.createElement('canvas'), { width: 8, height: 8 });
      const ctx = canvas.getContext('2d');
      ctx.drawImage(video, 0, 0, 640, 360, 0, 0, 8, 8);
      return [...ctx.getImageData(0, 0, 1, 1).data];
    });
    return shown[2] > 120 && shown[2] > shown[0] + 60;
  });
  await pictures([ann], 'background-picture');
  await press(ann.page, 'Background', '.meet-controls');
  await press(ann.page, 'None', '.meet-bg-menu');
  // Composed frames lose some of the colour edges to chroma subsampling, but far from all.
  await pictureWhen(ann, annId, 'the wall again', (now) => sharpness(now, BACKGROUND) > wall / 3);
  assert.deepEqual(ann.pageErrors, []);
  assert.deepEqual(ben.pageErrors, []);
});

test('when the segmenter cannot load, the user is told and no unblurred picture goes out', async (t) => {
  const ann = await newcomer(t, 'Ann');
  await groupOfOne(ann, 'Walkers');
  // The model file goes missing, as from a damaged installation.
  await ann.page.evaluate(() => {
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      return open.call(this, method, String(url).endsWith('.tflite') ? 'models/missing.tflite' : url, ...rest);
    };
  });
  await ann.page.locator('.pane-head button[aria-label="Meeting"]').click();
  await press(ann.page, 'Start meeting', '#sheet');
  await ann.page.waitForSelector('.meet-screen');
  const annId = (await ann.request('info')).identity;
  await pictureWhen(ann, annId, 'the camera', () => true);
  await press(ann.page, 'Background', '.meet-controls');
  await press(ann.page, 'Blur', '.meet-bg-menu');
  await until('the notice', () => ann.page.$('#toast ::-p-text(Background effects cannot run on this computer)'));
  const frames = await ann.page.evaluate(async (who) => {
    const track = document.querySelector(`.meet-tile[data-id="${who}"] video`).srcObject.getVideoTracks()[0];
    const reader = new MediaStreamTrackProcessor({ track: track.clone() }).readable.getReader();
    let count = 0;
    const counting = (async () => {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        value.close();
        count += 1;
      }
    })();
    await new Promise((done) => setTimeout(done, 1500));
    reader.cancel();
    await counting;
    return count;
  }, annId);
  assert.equal(frames, 0);
  assert.deepEqual(ann.pageErrors, []);
});
