import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { befriend, messageWith, newcomer, shows } from '../support/people.js';
import { themed } from '../support/screens.js';
import { until } from '../support/wait.js';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
const PDF = `%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj
trailer << /Root 1 0 R >>
%%EOF
`;
const HTML = '<html><body><h1 id="drawn">Drawn as a page</h1><script>document.title = "ran"</script></body></html>';
// The start of a Windows program.
const PROGRAM = Buffer.concat([Buffer.from('MZ'), Buffer.alloc(510, 0x90)]);

/** What the viewer shows, read while it is open. */
const viewerShows = (computer) =>
  computer.page.evaluate(() => {
    const stage = document.querySelector('.viewer-stage');
    return (
      stage && {
        frame: Boolean(stage.querySelector('iframe')),
        source: stage.querySelector('.viewer-text pre')?.textContent ?? null,
        card: stage.querySelector('.viewer-card')?.textContent.replace(/\s+/g, ' ').trim() ?? null,
        drawn: Boolean(document.getElementById('drawn')),
      }
    );
  });

/** The button of a file's message that shows this label, or null. */
const offer = async (message, label) =>
  (
    await message.evaluateHandle(
      (one, text) => [...one.querySelectorAll('.file-offers button')].find((b) => b.textContent.trim() === text),
      label,
    )
  ).asElement();

/** Saves a file that was sent to this side where the dialog is told, then opens it in the viewer. */
async function saveAndOpen(computer, name, label = 'Save') {
  const message = await messageWith(computer, name);
  await (await offer(message, label)).click();
  await computer.saveAs(join(computer.home, name));
  const open = await until(`${name} to be saved`, async () => offer(await messageWith(computer, name), 'Open'));
  await open.click();
  const shown = await until(`the viewer for ${name}`, async () => {
    const seen = await viewerShows(computer);
    return seen && (seen.frame || seen.source !== null || seen.card !== null) && seen;
  });
  await computer.page.keyboard.press('Escape');
  await until('the viewer to close', async () => !(await computer.page.$('.viewer-stage')));
  return shown;
}

test('an image, a PDF, an HTML file and a program each get their own treatment', async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  await befriend(ann, ben);

  const files = { 'photo.png': PNG, 'guide.pdf': PDF, 'page.html': HTML, 'setup.exe': PROGRAM };
  for (const [name, bytes] of Object.entries(files)) {
    const path = join(ann.home, name);
    writeFileSync(path, bytes);
    await ann.page.locator('button[aria-label="Send a file"]').click();
    await ann.pickFile(path);
    await shows(ben, name);
  }

  // The image comes by itself and is shown in its bubble.
  await until('the picture in its bubble', async () =>
    (await messageWith(ben, 'photo.png')).evaluate((one) => one.querySelector('img')?.naturalWidth === 1),
  );

  // The program is marked, and nothing of it comes before it is asked for.
  const program = await messageWith(ben, 'setup.exe');
  assert.ok(await program.evaluate((one) => one.querySelector('.tile.file.risky') !== null), 'the program is marked');
  assert.match(await program.evaluate((one) => one.textContent), /Programs can harm this computer/);
  assert.ok(await offer(program, 'Save anyway'), 'a program is only saved on request');
  assert.equal(await program.$('img'), null);

  assert.equal((await saveAndOpen(ben, 'guide.pdf')).frame, true, 'the PDF is framed');

  const page = await saveAndOpen(ben, 'page.html');
  assert.deepEqual([page.frame, page.drawn], [false, false], 'the HTML file is not drawn');
  assert.ok(page.source?.includes('<script>'), 'the HTML file is shown as its text');
  assert.notEqual(await ben.page.title(), 'ran');

  const opened = await saveAndOpen(ben, 'setup.exe', 'Save anyway');
  assert.deepEqual([opened.frame, opened.source], [false, null], 'the program is neither run nor shown');
  assert.match(opened.card, /setup\.exe/);

  assert.deepEqual([...ann.pageErrors, ...ben.pageErrors], []);
});

/** Ann sends a file that Ben saves onto a disk too small for it; answers what the message then says. */
async function saveOnto(full, ann, ben) {
  const path = join(ann.home, 'data.bin');
  writeFileSync(path, Buffer.alloc(256 << 10, 7));
  await ann.page.locator('button[aria-label="Send a file"]').click();
  await ann.pickFile(path);
  await shows(ben, 'data.bin');
  await (await offer(await messageWith(ben, 'data.bin'), 'Save')).click();
  await ben.saveAs(join(full, 'data.bin'));
  return until('the reason', async () =>
    (await messageWith(ben, 'data.bin')).evaluate(
      (one) => one.querySelector('.file-offers [role=status]')?.textContent,
    ),
  );
}

test("a download that the disk cannot take says so in the page's own words", async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  await befriend(ann, ben);
  // A disk of 16 KiB, too small for the file.
  const full = join(ben.home, 'full');
  mkdirSync(full);
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16k', 'tmpfs', full]);
  try {
    assert.equal(await saveOnto(full, ann, ben), 'Could not save the file: the disk is full. Free some space first');
    const folder = process.env.TAVRIN_SHOTS;
    await ben.page.mouse.move(1, 1);
    for (const theme of folder ? ['light', 'dark'] : []) {
      await themed(ben.page, theme);
      await ben.page.screenshot({ path: `${folder}/disk-full-${theme}.png` });
    }
  } finally {
    execFileSync('umount', ['-l', full]);
  }
  assert.deepEqual(ben.pageErrors, []);
});
