import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pickFiles, preparingIn, sendBlobs } from '../../ui/chat/attachments.js';
import {
  download,
  downloadIfSmall,
  installDownloads,
  percentOf,
  resumeDownloads,
  retry,
  stoppedOf,
} from '../../ui/chat/downloads.js';
import { forwardAll } from '../../ui/chat/forward.js';
import { stagePdf } from '../../ui/chat/viewer/staging.js';
import { engineEvents } from '../../ui/core/events.js';
import { rowsForgotten } from '../../ui/core/conversations.js';
import { setMeta } from '../../ui/core/meta.js';
import { savedPath } from '../../ui/core/send.js';
import { S } from '../../ui/core/state.js';
import { downloadsItself, fileAction, isRisky } from '../../ui/shared/fileActions.js';
import { formatDuration, imageAllowed, previewKind, sanitizeText } from '../../ui/shared/preview.js';
import { lastToast, settle, startPage } from './support/page.js';

const MIB = 2 ** 20;
const bytes = (text) => new TextEncoder().encode(text);
const fileMessage = (id) => ({
  conv: 'c',
  id,
  author: 'ann',
  file: { name: 'a.png', size: 100, manifest: 'ff', holders: ['bob'] },
});
const downloading = () => ({
  cache_path: ({ name }) => `/cache/${name}`,
  save_path: () => '/home/chosen.png',
  'file.download': () => ({ file: 'f' }),
  'file.progress': () => ({ active: true, have: 1, total: 3 }),
});
installDownloads();

test('the extension of a text or office file outranks its declared type', () => {
  const cases = [
    ['page.html', 'application/pdf', 'text'],
    ['logo.SVG', 'image/png', 'text'],
    ['logo', 'image/svg+xml', 'other'],
    ['a.docx', 'image/png', 'office'],
    ['a.JPG', 'application/octet-stream', 'image'],
    ['a.pdf', 'not a type', 'pdf'],
    ['voice-1.webm', 'audio/webm', 'audio'],
    ['a.webm', '', 'video'],
    ['setup.exe', '', 'other'],
  ];
  for (const [name, mime, kind] of cases) assert.equal(previewKind(name, mime), kind, name);
});

test('limits on what is decoded and shown', () => {
  assert.deepEqual(
    [[40 * MIB], [40 * MIB + 1], [0], [1, 12_000, 9000]].map((image) => imageAllowed(...image)),
    [true, false, false, false],
  );
  assert.deepEqual(sanitizeText(bytes('a\r\nb\rc\t\u202e\x1b<script>')), {
    text: 'a\nb\nc\t<script>',
    truncated: false,
  });
  assert.deepEqual(sanitizeText(bytes(`${'a'.repeat(256 * 1024 - 1)}é`)), {
    text: 'a'.repeat(256 * 1024 - 1),
    truncated: true,
  });
  assert.deepEqual(sanitizeText('\n'.repeat(5000)), { text: '\n'.repeat(4999), truncated: true });
  assert.deepEqual([75, 3725, 59.6, Infinity].map(formatDuration), ['1:15', '1:02:05', '1:00', '']);
});

test('what a file offers, and which files come by themselves', () => {
  assert.equal(fileAction({ local: false, busy: false, author: 'me', me: 'me' }), 'none');
  assert.equal(fileAction({ local: false, busy: false, author: 'phone', me: 'me' }), 'download');
  assert.deepEqual(
    [isRisky('A.EXE', 'ann', 'me'), isRisky('a.desktop', 'ann', 'me'), isRisky('A.EXE', 'me', 'me')],
    [true, true, false],
  );
  const cases = [
    [{ name: 'a.png', size: 8 * MIB }, true],
    [{ name: 'a.png', size: 8 * MIB + 1 }, false],
    [{ name: 'a.png', size: 0 }, false],
    [{ name: 'a.exe', mime: 'image/png', size: 1 }, false],
    [{ name: 'a.pdf', size: 1 }, false],
    [{ name: 'voice-1.webm', voice: true, size: 64 * MIB }, true],
    [{ name: 'voice-1.webm', voice: true, size: 64 * MIB + 1 }, false],
  ];
  for (const [file, itself] of cases) assert.equal(downloadsItself(file), itself, JSON.stringify(file));
});

test('markup that is declared as PDF is never staged for a frame', async () => {
  const contents = { '/real': '%PDF-1.7', '/fake': '<html>%PDF-1.7' };
  const page = await startPage({
    preview_text: ({ path }) => bytes(contents[path]).buffer,
    preview_stage: () => '/staged',
  });
  assert.equal(await stagePdf({ path: '/fake', hash: 'aa' }), null);
  assert.equal(await stagePdf({ path: '/real', hash: 'bb' }), 'asset:/staged');
  assert.equal(page.calls('preview_stage').length, 1);
});

test('a download is bounded by the size in the body, and its path is recorded only when complete', async () => {
  const page = await startPage(downloading());
  const message = fileMessage('bounded');
  await Promise.all([download(message, true), download(message, false)]);
  assert.deepEqual(page.calls('file.download'), [
    { manifest: 'ff', dest: '/cache/bounded-a.png', from: ['ann', 'bob'], maxSize: 100 },
  ]);
  assert.deepEqual([percentOf(message), savedPath(message)], [33, '']);
  engineEvents.emit({ type: 'fileComplete', file: 'f' });
  await settle();
  assert.deepEqual([percentOf(message), savedPath(message)], [null, '/cache/bounded-a.png']);
});

test('a voice note or an image comes by itself only when small and of stated size', async () => {
  const page = await startPage(downloading());
  const shared = (id, more) => ({ ...fileMessage(id), file: { ...fileMessage(id).file, ...more } });
  for (const [id, more] of [
    ['note', { size: MIB, voice: true }],
    ['hugeNote', { size: 10 * 1024 * MIB, voice: true }],
    ['unsizedNote', { size: 0, voice: true }],
    ['image', { size: MIB }],
    ['hugeImage', { size: 9 * MIB }],
  ])
    downloadIfSmall(shared(id, more));
  await settle();
  assert.deepEqual(
    page.calls('file.download').map(({ dest, maxSize }) => [dest, maxSize]),
    [
      ['/cache/note-a.png', MIB],
      ['/cache/image-a.png', MIB],
    ],
  );
});

test('files that come by themselves take a bounded number of places, and one over waits for a later look', async () => {
  const page = await startPage({ ...downloading(), 'file.download': ({ dest }) => ({ file: dest }) });
  const image = (id) => ({ ...fileMessage(id), file: { ...fileMessage(id).file, size: 10 } });
  for (let i = 0; i < 40; i += 1) downloadIfSmall(image(`many${i}`));
  await settle();
  assert.equal(page.calls('file.download').length, 32);
  await download(image('chosen'), false);
  assert.equal(page.calls('file.download').length, 33, 'a Save is not held back');
  engineEvents.emit({ type: 'fileComplete', file: '/cache/many0-a.png' });
  await settle();
  downloadIfSmall(image('many35'));
  await settle();
  assert.equal(page.calls('file.download').at(-1).dest, '/cache/many35-a.png');
});

test('files that came by themselves before a restart, still running there, keep their places', async () => {
  const page = await startPage({ ...downloading(), 'file.download': ({ dest }) => ({ file: dest }) });
  const image = (id) => ({ ...fileMessage(id), file: { ...fileMessage(id).file, size: 10 } });
  for (let i = 0; i < 31; i += 1)
    await setMeta(`download.c.old${i}`, JSON.stringify({ file: `f${i}`, path: `/cache/old${i}-a.png`, auto: true }));
  await setMeta('download.c.saved', JSON.stringify({ file: 'g', path: '/home/saved.png' }));
  downloadIfSmall(image('fresh'));
  downloadIfSmall(image('over'));
  await settle();
  assert.deepEqual(
    page.calls('file.download').map(({ dest }) => dest),
    ['/cache/fresh-a.png'],
  );
  assert.equal(JSON.parse(S.meta['download.c.fresh']).auto, true);
  await download(image('chosen'), false);
  assert.equal(page.calls('file.download').length, 2, 'a Save is not held back');
  assert.equal(JSON.parse(S.meta['download.c.chosen']).auto, undefined);
});

test('forgotten messages take their downloads and cached copies along, but not a file kept elsewhere', async () => {
  const page = await startPage({ ...downloading(), remove_cache: () => null, 'file.cancel': () => ({}) });
  const records = {
    'file.c.cached': { path: '/cache/cached-a.png' },
    'file.c.sent': { path: '/home/sent.png' },
    'file.c.forwarded': { path: '/cache/forwarded-a.png' },
    'file.other.kept': { path: '/cache/forwarded-a.png' },
    'download.c.running': { file: 'f1', path: '/cache/running-a.png' },
    'download.c.twice': { file: 'f2', path: '/cache/twice-a.png' },
    'download.other.twice': { file: 'f2', path: '/cache/twice-a.png' },
  };
  for (const [key, value] of Object.entries(records)) await setMeta(key, JSON.stringify(value));
  rowsForgotten.emit({ conv: 'c', ids: ['cached', 'sent', 'forwarded', 'running', 'twice'] });
  await settle();
  assert.deepEqual(
    Object.keys(S.meta).filter((key) => key in records),
    ['file.other.kept', 'download.other.twice'],
  );
  assert.deepEqual(page.calls('file.cancel'), [{ file: 'f1' }]);
  assert.deepEqual(page.calls('remove_cache'), [{ name: 'cached-a.png' }, { name: 'running-a.png' }]);
});

test('a refused automatic download is silent and not repeated; a refused Save says so', async () => {
  const page = await startPage({
    ...downloading(),
    'file.download': () => Promise.reject('invalid argument: too large'),
  });
  await download(fileMessage('refused'), true);
  await download(fileMessage('refused'), true);
  assert.deepEqual([page.calls('file.download').length, lastToast()], [1, '']);
  await download(fileMessage('refused'), false);
  assert.equal(lastToast(), 'Download stopped. That did not work. Try again.');
});

test('a download keeps its first destination across a restart, for every message with that file', async () => {
  const before = await startPage(downloading());
  await download(fileMessage('first'), false);
  const stored = Object.fromEntries(before.calls('meta.put').map(({ key, value }) => [key, value]));

  await startPage({ ...downloading(), save_path: () => '/home/never-written.png' });
  S.meta = { ...stored };
  await download(fileMessage('second'), false);
  engineEvents.emit({ type: 'fileComplete', file: 'f' });
  await settle();
  assert.deepEqual(
    [savedPath(fileMessage('first')), savedPath(fileMessage('second'))],
    ['/home/chosen.png', '/home/chosen.png'],
  );

  // A download that the engine no longer runs may have stopped half way, whether or not its path opens.
  for (const read of [() => new ArrayBuffer(1), () => Promise.reject('no such file')]) {
    await startPage({ 'file.progress': () => ({ active: false }), preview_text: read });
    S.meta = { ...stored };
    await resumeDownloads();
    assert.deepEqual([percentOf(fileMessage('first')), savedPath(fileMessage('first'))], [null, '']);
  }
});

test('a download that cannot write says why until it is asked for again', async () => {
  const full = 'No space left on device';
  const status = (file, error) => ({ type: 'fileStatus', file, haveBytes: 1, totalBytes: 3, waiting: true, error });
  // Each case: what the engine says while the download runs, and why the message then says it stopped.
  const cases = [
    ['a status with a reason', { events: [status('f', full)] }, full],
    ['a later status without one', { events: [status('f', full), status('f')] }, null],
    ['the progress answer', { progress: { active: true, have: 1, total: 3, error: full }, events: [] }, full],
    ['another file', { events: [status('other', full)] }, null],
  ];
  for (const [name, { progress, events }, reason] of cases) {
    const page = await startPage({ ...downloading(), ...(progress && { 'file.progress': () => progress }) });
    const message = fileMessage(`stalled-${name}`);
    await download(message, false);
    for (const event of events) engineEvents.emit(event);
    await settle();
    assert.deepEqual([stoppedOf(message), percentOf(message)], [reason, 33], name);
    if (!reason) continue;

    // Asking again names the same file and path, and the engine answers without a reason.
    page.answers['file.progress'] = () => ({ active: true, have: 2, total: 3 });
    await retry(message);
    assert.deepEqual(page.calls('file.download').at(-1), {
      manifest: 'ff',
      dest: '/home/chosen.png',
      from: ['ann', 'bob'],
      maxSize: 100,
    });
    assert.deepEqual([page.calls('file.download').length, stoppedOf(message), percentOf(message)], [2, null, 66], name);
  }
});

test('a forward counts only the chats that something was sent to', async () => {
  const page = await startPage();
  const message = (id, fields) => ({ conv: 'from', id, author: 'ann', ts: 1, ...fields });
  const cases = [
    [[message('empty', { kind: 'text', text: '' })], 0],
    [[message('blank sticker', { kind: 'sticker', sticker: '' })], 0],
    [[message('text', { kind: 'text', text: 'hi' }), message('empty', { kind: 'text', text: '' })], 2],
  ];
  for (const [messages, reached] of cases) {
    const before = page.calls('send').length;
    assert.equal((await forwardAll(messages, ['c1', 'c2'])).size, reached, messages[0].id);
    assert.equal(page.calls('send').length - before, reached);
  }
});

test('pasted files of one name do not share a cache file, and are sent under that name', async () => {
  const page = await startPage({
    write_cache: (_, { headers }) => `/cache/${headers['x-name']}`,
    'file.share': () => ({ size: 1, manifest: 'ff' }),
  });
  const pasted = () => Object.assign(new Blob(['x']), { name: 'notes.txt' });
  await sendBlobs([pasted(), pasted()], 'pasted');
  assert.equal(new Set(page.calls('file.share').map(({ path }) => path)).size, 2);
  const body = { t: 'file', name: 'notes.txt', mime: 'text/plain', size: 1, manifest: 'ff', n: 'Me' };
  assert.deepEqual(
    page.calls('send').map((call) => JSON.parse(call.body)),
    [body, body],
  );
});

test('images pasted together are sent under names of their own', async () => {
  const page = await startPage({
    write_cache: (_, { headers }) => `/cache/${headers['x-name']}`,
    'file.share': () => ({ size: 1, manifest: 'ff' }),
  });
  const image = () => Object.assign(new Blob(['x'], { type: 'image/png' }), { name: 'image.png' });
  await sendBlobs([image(), image(), image()], 'pasted');
  await sendBlobs([image()], 'pasted');
  const names = page.calls('send').map((call) => JSON.parse(call.body).name);
  assert.equal(names.length, 4);
  assert.ok(
    names.every((name) => /^paste-\d+\.png$/.test(name)),
    String(names),
  );
  assert.equal(new Set(names).size, 4, String(names));
});

test('picked files show as being prepared at once, and each leaves that list once sent or failed', async () => {
  /** @type {(() => void)[]} */
  const held = [];
  const page = await startPage({
    pick_files: () => ['/home/big.iso', 'C:\\Users\\me\\gone.txt'],
    'file.share': ({ path }) =>
      new Promise((resolve, reject) =>
        held.push(() =>
          path.endsWith('gone.txt') ? reject('the file is no longer there') : resolve({ size: 1, manifest: 'ff' }),
        ),
      ),
  });
  const names = () => preparingIn('c').map(({ name }) => name);
  const sending = pickFiles('c');
  await settle();
  assert.deepEqual(names(), ['big.iso', 'gone.txt']);
  held.shift()?.();
  await settle();
  assert.deepEqual([names(), page.calls('send').length], [['gone.txt'], 1]);
  held.shift()?.();
  await sending;
  assert.deepEqual([names(), page.calls('send').length], [[], 1]);
  assert.equal(JSON.parse(page.calls('send')[0].body).name, 'big.iso');
  assert.equal(
    lastToast(),
    'Could not send gone.txt. The file is no longer on this computer. It may have been moved or deleted.',
  );
});
