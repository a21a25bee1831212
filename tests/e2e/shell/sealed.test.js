import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { lstatSync, readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test } from 'node:test';

import { befriend, newcomer, say, shows } from '../support/people.js';

/** Every regular file below a folder. */
function* filesBelow(folder) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    const kind = lstatSync(path);
    if (kind.isDirectory()) yield* filesBelow(path);
    else if (kind.isFile()) yield path;
  }
}

/** The forms a text may take in a file: as it is, and in the UTF-16 that the web engine's stores use. */
const formsOf = (text) => [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];

/** Each file below the home folder that holds one of these secrets in the clear, with what it holds. */
function exposed(computer, secrets) {
  const found = [];
  for (const path of filesBelow(computer.home)) {
    const bytes = readFileSync(path);
    for (const [name, forms] of Object.entries(secrets)) {
      if (forms.some((form) => bytes.includes(form))) found.push(`${relative(computer.home, path)}: ${name}`);
    }
  }
  return found;
}

test('what was said, the invite and the store key are in no file or log in the clear, running or quit', async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  const link = await befriend(ann, ben);
  const words = (who) => `${who} says ${randomBytes(12).toString('hex')}`;
  const annSaid = words('Ann');
  const benSaid = words('Ben');
  await say(ann, annSaid);
  await shows(ben, annSaid);
  await say(ben, benSaid);
  await shows(ann, benSaid);

  const secretsOf = async (computer) => {
    const key = await computer.run('secret-tool', 'lookup', 'server', 'id.tavrin.desktop', 'user', 'store-key-default');
    assert.match(key, /^[0-9a-f]{64}$/);
    const raw = Buffer.from(key, 'hex');
    return {
      'what Ann said': formsOf(annSaid),
      'what Ben said': formsOf(benSaid),
      'the invite link': formsOf(link),
      'the store key': [
        ...formsOf(key),
        raw,
        ...formsOf(raw.toString('base64')),
        ...formsOf(raw.toString('base64url')),
      ],
    };
  };
  const secrets = { ann: await secretsOf(ann), ben: await secretsOf(ben) };

  // While they run, with the logs and the web engine's storage as they are written; then once both have quit.
  assert.deepEqual(exposed(ann, secrets.ann), []);
  assert.deepEqual(exposed(ben, secrets.ben), []);
  assert.equal(await ann.stop(), 0);
  assert.equal(await ben.stop(), 0);
  assert.deepEqual(exposed(ann, secrets.ann), []);
  assert.deepEqual(exposed(ben, secrets.ben), []);

  // A note that a user saves for themselves is found, in either form.
  ann.write('notes/utf8.txt', annSaid);
  ann.write('notes/utf16.txt', Buffer.from(benSaid, 'utf16le'));
  assert.deepEqual(exposed(ann, secrets.ann).sort(), [
    'notes/utf16.txt: what Ben said',
    'notes/utf8.txt: what Ann said',
  ]);
});
