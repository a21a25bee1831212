// The page's folders depend one way: pure rules at the bottom, the core above them, then the features, each
// importing only from folders below it. The entry (app.js) wires everything and stands above them all.

import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, normalize, relative, sep } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const UI = join(dirname(fileURLToPath(import.meta.url)), '../../ui');

/** What the code of each folder may import from, besides its own folder. */
const ALLOWED = {
  shared: [],
  core: ['shared'],
  chat: ['core', 'shared', 'sounds'],
  screens: ['chat', 'core', 'shared'],
  calls: ['screens', 'chat', 'core', 'shared', 'sounds'],
  live: ['core', 'shared'],
};

/** The folder of the page that a path is in; files at the top are the entry. @param {string} path */
const folderOf = (path) => {
  const parts = relative(UI, path).split(sep);
  return parts.length === 1 ? '' : parts[0];
};

/**
 * The relative imports of a module: static ones and dynamic ones, leaving out those in comments and type
 * annotations (`{import('...').Type}`), which load nothing.
 * @param {string} text
 */
function importsOf(text) {
  const found = [];
  for (const [, spec] of text.matchAll(/^(?:import|export)\b[^;]*?\bfrom\s*['"]([^'"]+)['"]/gm)) found.push(spec);
  for (const [, spec] of text.matchAll(/^import\s*['"]([^'"]+)['"]/gm)) found.push(spec);
  for (const line of text.split('\n')) {
    const code = line.trimStart();
    if (code.startsWith('*') || code.startsWith('//')) continue;
    for (const match of line.matchAll(/import\(\s*['"]([^'"]+)['"]\s*\)/g)) {
      const before = line.slice(0, match.index);
      const inComment = before.lastIndexOf('/*') > before.lastIndexOf('*/');
      if (!inComment && !/[{<|]\s*$/.test(before)) found.push(match[1]);
    }
  }
  return found.filter((spec) => spec.startsWith('.'));
}

test('finds static, re-exported and dynamic imports, and skips type annotations', () => {
  const text = [
    "import { a } from '../core/a.js';",
    'import {',
    '  b,',
    "} from '../shared/b.js';",
    "export { c } from './c.js';",
    "import '../style/d.js';",
    "/** @type {import('../chat/e.js').E} */",
    "const f = await import('../live/f.js');",
    "const g = /** @type {import('../calls/g.js').G} */ (h);",
    "import { html } from 'lit-html';",
  ].join('\n');
  assert.deepEqual(importsOf(text).sort(), [
    '../core/a.js',
    '../live/f.js',
    '../shared/b.js',
    '../style/d.js',
    './c.js',
  ]);
});

test("every import of the page follows the folders' one direction", () => {
  const files = readdirSync(UI, { recursive: true, encoding: 'utf8' })
    .filter((name) => name.endsWith('.js'))
    .map((name) => join(UI, name));
  assert.ok(files.length > 100, 'the page was found');
  const wrong = [];
  for (const file of files) {
    const from = folderOf(file);
    if (!from) continue;
    assert.ok(Object.hasOwn(ALLOWED, from), `${relative(UI, file)}: the folder ${from} has no place in the table`);
    for (const spec of importsOf(readFileSync(file, 'utf8'))) {
      const to = folderOf(normalize(join(dirname(file), spec)));
      if (to !== from && !ALLOWED[from].includes(to)) wrong.push(`${relative(UI, file)} imports ${spec}`);
    }
  }
  assert.deepEqual(wrong, []);
});
