// Builds the folder that the shell embeds: node ui/build.js OUTPUT SETTINGS
// SETTINGS is a file of name=value lines, which the page reads as BUILD_SETTINGS.

import { build } from 'esbuild';
import { cp, readFile, readdir, rm } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { writePacks } from '../scripts/packs/index.js';

const source = dirname(fileURLToPath(import.meta.url));
const [output, settingsFile] = process.argv.slice(2).map((path) => resolve(path));
if (!settingsFile) throw new Error('usage: node ui/build.js OUTPUT SETTINGS');

/** Carried as they are. The index page comes last: the build system takes it as the sign of a finished page. */
const copied = ['locales', 'index.html'];

const assignments = (await readFile(settingsFile, 'utf8')).split('\n').filter(Boolean);
const settings = Object.fromEntries(assignments.map((text) => text.split(/=(.*)/s, 2)));
const ownThreads = (await readdir(source, { recursive: true })).filter((name) => /\.(worker|worklet)\.js$/.test(name));

await rm(output, { recursive: true, force: true });
await build({
  absWorkingDir: source,
  entryPoints: ['app.js', 'style/style.css', 'live/tap.js', ...ownThreads],
  outbase: source,
  outdir: output,
  bundle: true,
  splitting: true,
  format: 'esm',
  target: 'chrome102',
  minifyWhitespace: true,
  minifySyntax: true,
  charset: 'utf8',
  loader: { '.svg': 'file', '.wav': 'file' },
  define: { BUILD_SETTINGS: JSON.stringify(settings) },
  logLevel: 'warning',
});
writePacks(join(output, 'packs'));
for (const name of copied) await cp(join(source, name), join(output, name), { recursive: true });
