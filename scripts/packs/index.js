// The built-in sticker packs: a short recipe for each sticker, drawn from the shared cast.
// `buildPacks()` gives the index and the packs; run directly it writes them: node scripts/packs/index.js FOLDER
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { C, caption } from './art.js';
import { CHARACTERS, PROPS } from './cast.js';
import { Scene, ellipse, fill, group, motion, painted } from './lottie.js';
import { BODY, PROP } from './motions.js';
import { RECIPES } from './recipes.js';

const FEET = [256, 440];

/**
 * One sticker's animation. A recipe names its character (`who`) and how it looks (`look`: eyes, mouth, clothes),
 * how its body moves (`body`), its props ([name, x, y, motion, size, colour, behind]), an optional caption (`say`)
 * and its length in frames (`op`). `who: 'pair'` draws two people, `a` and `b`; `who: 'none'` only props.
 */
export function animate(recipe) {
  const { who = 'none', look = {}, body = 'bounce', props = [], say, op = 120 } = recipe;
  const scene = new Scene(op);
  scene.add([painted(C.ink, ellipse(256, 448, who === 'pair' ? 400 : 260, 30))], motion([0, 0], { o: 12 }));
  const roomy = say ? scene.carrier(motion([256, 40], { size: 86 })) : undefined;
  const { pivot = FEET, ...moves } = BODY[body](op);
  const carrier = scene.carrier(motion(pivot, moves), roomy);
  const propLayer = ([name, x, y, move = 'pop', size = 100, colour]) =>
    scene.add([group(PROPS[name](colour), { at: [x, y], size })], motion([x, y], PROP[move](op)), carrier);
  // A scene of props alone stands on a soft round stage.
  if (who === 'none') scene.add([group([ellipse(256, 250, 440), fill(C.sky, 22)])], motion([0, 0]), carrier);
  props.filter((prop) => prop[6]).forEach(propLayer);
  if (who === 'pair') {
    for (const [side, person] of [
      [-1, recipe.a],
      [1, recipe.b],
    ]) {
      const spot = scene.carrier(motion(FEET, { move: [side * (recipe.apart ?? 100), 0], size: 70 }), carrier);
      CHARACTERS.person(scene, spot, { ...look, ...person }, op);
    }
  } else if (who !== 'none') CHARACTERS[who](scene, carrier, look, op);
  props.filter((prop) => !prop[6]).forEach(propLayer);
  if (say) scene.add(caption(say, { colour: recipe.sayColour ?? C.blue }), motion([256, 446], PROP.pop(op)));
  return scene.animation();
}

/** Every pack in index order, each a pack file's object. */
export function buildPacks() {
  return RECIPES.map(({ stickers, ...pack }) => ({
    v: 1,
    ...pack,
    author: 'Tavrin',
    stickers: stickers.map(([id, name, emoji, recipe]) => ({ id, name, emoji, l: animate(recipe) })),
  }));
}

/** Writes index.json and one file for each pack into `folder`. */
export function writePacks(folder) {
  mkdirSync(folder, { recursive: true });
  const packs = buildPacks();
  for (const pack of packs) writeFileSync(join(folder, `${pack.id}.json`), JSON.stringify(pack));
  writeFileSync(join(folder, 'index.json'), `${JSON.stringify(packs.map((pack) => pack.id))}\n`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  if (!process.argv[2]) throw new Error('usage: node scripts/packs/index.js FOLDER');
  writePacks(resolve(process.argv[2]));
}
