// What a page gone wrong still cannot do.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { until } from '../support/wait.js';

test('the page reaches only listed methods, picked files and issued ports', async (t) => {
  const computer = await Computer.launch(t);
  const letter = computer.write('letters/one.txt', 'Dear Ann');
  await assert.rejects(computer.request('recoveryKey'), /^Error: method not allowed: recoveryKey$/);
  await assert.rejects(computer.invoke('sysaudio_start'), /unknown command/);
  await assert.rejects(computer.invoke('udp_open', { port: 22, hello: true, onRx: 1 }), /port not issued/);
  await assert.rejects(computer.invoke('open_url', { url: `file://${letter}` }), /only web/);
  await assert.rejects(computer.request('qr.decode', { path: letter }), /^Error: PATH_NOT_ALLOWED: qr.decode/);

  const picked = computer.invoke('pick_files');
  await computer.pickFile(letter);
  assert.deepEqual(await picked, [letter]);
  assert.deepEqual(await computer.request('qr.decode', { path: letter }), { text: null });
  await assert.rejects(
    computer.request('qr.decode', { path: `${computer.home}/letters/../letters/one.txt` }),
    /PATH_NOT_ALLOWED/,
  );
  const shown = (path) =>
    window.tavrinShell.invoke('preview_text', { path }).then((bytes) => new TextDecoder().decode(bytes));
  assert.equal(await computer.page.evaluate(shown, letter), 'Dear Ann');

  const size = 5_000_001;
  const saved = computer.page.evaluate((length) => {
    const bytes = Uint8Array.from({ length }, (_, at) => at % 251);
    return window.tavrinShell.invoke('save_bytes', bytes, { headers: { 'x-name': 'large.bin' } });
  }, size);
  await computer.saveAs(join(computer.home, 'kept.bin'));
  assert.ok(readFileSync(await saved).equals(Uint8Array.from({ length: size }, (_, at) => at % 251)));
});

test('the view runs only its own script, stays on its page, and shows cached files only as media', async (t) => {
  const computer = await Computer.launch(t);
  const { page } = computer;
  const outside = join(computer.home, 'code.png');
  await computer.run('qrencode', '-o', outside, 'drawn by another program');
  const cached = (name, contents) => computer.write(`cache/id.tavrin.desktop/default/${name}`, contents);
  const picture = cached('a picture #1.txt', readFileSync(outside));
  const drawing = cached('drawing.svg', '<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>');
  const markup = cached('page.html', '<html><script>parent.postMessage("ran", "*")</script>');

  const loads = (path) =>
    page.evaluate(
      (file) =>
        Object.assign(new Image(), { src: window.tavrinShell.assetUrl(file) })
          .decode()
          .then(
            () => true,
            () => false,
          ),
      path,
    );
  assert.deepEqual([await loads(picture), await loads(outside), await loads(drawing)], [true, false, false]);
  assert.deepEqual(await computer.request('qr.decode', { path: picture }), { text: 'drawn by another program' });

  const ran = await computer.evaluateAlone(`(async () => {
    const traces = (window.traces = []);
    addEventListener('message', ({ data }) => traces.push(data));
    const url = window.tavrinShell.assetUrl(${JSON.stringify(markup)});
    document.body.append(
      Object.assign(document.createElement('script'), { text: 'traces.push("inline")' }),
      Object.assign(document.createElement('iframe'), { src: url }),
    );
    open('https://example.org/');
    location.href = url;
    await new Promise((resolve) => setTimeout(resolve, 1000));
    return traces;
  })()`);
  assert.deepEqual(ran, []);
  assert.equal(await computer.page.evaluate(() => location.href), 'tavrin-app://page/index.html');
  assert.deepEqual(await computer.pageUrls(), ['tavrin-app://page/index.html']);
});

test('a QR code that we draw is read by another program', async (t) => {
  const computer = await Computer.launch(t);
  for (const text of [`tavrin://i/${'abcdefgh'.repeat(40)}`, 'Selamat — 你好']) {
    const [side, modules] = await computer.invoke('qr_matrix', { text });
    const scaled = (side + 8) * 4;
    const pixels = Array.from({ length: scaled * scaled }, (_, at) => {
      const [x, y] = [((at % scaled) >> 2) - 4, (Math.floor(at / scaled) >> 2) - 4];
      return x >= 0 && x < side && modules[y * side + x] === '1' ? 0 : 255;
    });
    const file = computer.write(
      'code.pgm',
      Buffer.concat([Buffer.from(`P5 ${scaled} ${scaled} 255\n`), Buffer.from(pixels)]),
    );
    assert.equal(await computer.run('zbarimg', '--quiet', '--raw', '--nodbus', file), text);

    const scan = (frame, width) =>
      window.tavrinShell.invoke('qr_scan', Uint8Array.from(frame), {
        headers: { 'x-width': `${width}`, 'x-height': `${width}` },
      });
    assert.equal(await computer.page.evaluate(scan, pixels, scaled), text);
    assert.equal(await computer.page.evaluate(scan, pixels.slice(1), scaled), null);
    assert.match(await computer.invoke('qr_svg', { text }), new RegExp(`viewBox="0 0 ${scaled} ${scaled}"`));
  }
  await assert.rejects(computer.invoke('qr_svg', { text: 'x'.repeat(5000) }), /data too long/);
});

test('a link leaves the program only through the command that the page asks after its confirmation', async (t) => {
  const computer = await Computer.create(t);
  const opened = join(computer.home, 'opened');
  const opener = computer.write('bin/xdg-open', `#!/bin/sh\necho "$@" >>'${opened}'\n`);
  chmodSync(opener, 0o755);
  await computer.start({ env: { PATH: `${join(computer.home, 'bin')}:${process.env.PATH}` } });
  await computer.invoke('engine_start');
  const letter = computer.write('letter.txt', 'Dear Ann');

  // Real clicks, from outside: the web engine opens no window for a click that a script made up.
  const clicked = computer.evaluateAlone(`(async () => {
    const seen = [];
    const link = Object.assign(document.createElement('a'), { href: 'https://example.org/', target: '_blank' });
    link.style.cssText = 'position: fixed; inset: 0; z-index: 2147483647';
    document.body.append(link);
    const note = (event) => {
      seen.push([event.type, event.isTrusted, event.ctrlKey, event.shiftKey]);
      if (seen.length === 2) link.removeAttribute('target');
    };
    link.addEventListener('click', note);
    link.addEventListener('auxclick', note);
    for (let waited = 0; seen.length < 4 && waited < 15000; waited += 100) await new Promise((resolve) => setTimeout(resolve, 100));
    await new Promise((resolve) => setTimeout(resolve, 1000));
    link.remove();
    return { seen, href: location.href };
  })()`);
  const id = await until('the window', () => computer.findWindow());
  await new Promise((resolve) => setTimeout(resolve, 2000));
  await computer.run('xdotool', 'windowactivate', '--sync', id, 'mousemove', '--window', id, '300', '300');
  for (const keys of [[], ['ctrl'], ['shift']]) {
    await computer.run(
      'xdotool',
      ...keys.flatMap((key) => ['keydown', key]),
      'click',
      '1',
      ...keys.flatMap((key) => ['keyup', key]),
    );
  }
  await computer.run('xdotool', 'click', '2');
  const { seen, href } = await clicked;
  assert.deepEqual(seen, [
    ['click', true, false, false],
    ['click', true, true, false],
    ['click', true, false, true],
    ['auxclick', true, false, false],
  ]);
  assert.equal(href, 'tavrin-app://page/index.html');
  await assert.rejects(computer.invoke('open_path', { path: letter }), /unknown command/);
  await assert.rejects(computer.invoke('open_file', { path: letter }), /PATH_NOT_ALLOWED/);
  assert.equal(existsSync(opened), false);

  await computer.invoke('open_url', { url: 'https://example.org/asked' });
  await until('the opener', () => existsSync(opened));
  assert.equal(readFileSync(opened, 'utf8'), 'https://example.org/asked\n');
  assert.deepEqual(await computer.pageUrls(), ['tavrin-app://page/index.html']);
});
