// The welcome screen, the link sheet and a conversation in languages with long words, other scripts and right to
// left: no text may be cut off or run out of its box.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { befriend, newcomer, openChat, say, shows } from '../support/people.js';

const LANGUAGES = ['id', 'de', 'ja', 'ar'];

/** Every visible text whose box cuts it off, or that reaches out of the window or of a box that clips it. */
const overflows = () => {
  const found = [];
  const clips = (style) => style.overflowX !== 'visible' || style.overflowY !== 'visible';
  for (const element of document.body.querySelectorAll('*')) {
    const ownText = [...element.childNodes].some((node) => node.nodeType === 3 && node.textContent.trim());
    const style = getComputedStyle(element);
    if (!ownText || !element.getClientRects().length || style.visibility === 'hidden') continue;
    const name = `${element.tagName.toLowerCase()}.${[...element.classList].join('.')} "${element.textContent.trim().slice(0, 40)}"`;
    // A one-line ellipsis is how long names and previews are meant to end.
    const ellipsis = style.textOverflow === 'ellipsis' && style.whiteSpace === 'nowrap';
    if (clips(style) && !ellipsis && element.tagName !== 'TEXTAREA') {
      if (element.scrollWidth > element.clientWidth + 1) found.push(`${name} is cut off at the side`);
      if (element.scrollHeight > element.clientHeight + 1 && style.overflowY !== 'auto' && style.overflowY !== 'scroll')
        found.push(`${name} is cut off below`);
    }
    const range = document.createRange();
    range.selectNodeContents(element);
    const text = range.getBoundingClientRect();
    if (text.left < -1 || text.right > innerWidth + 1) found.push(`${name} runs out of the window`);
    for (let box = element.parentElement; box && box !== document.body; box = box.parentElement) {
      const boxStyle = getComputedStyle(box);
      if (!clips(boxStyle) || boxStyle.overflowX === 'auto' || boxStyle.overflowY === 'auto') continue;
      const edge = box.getBoundingClientRect();
      if (!ellipsis && (text.left < edge.left - 1 || text.right > edge.right + 1))
        found.push(`${name} runs out of its box`);
      break;
    }
  }
  return found;
};

/** Opens the page again in this language and waits until it is drawn in it. */
async function speak({ page }, code, ready) {
  await page.evaluate((it) => localStorage.setItem('tavrin.lang', it), code);
  await page.reload();
  await page.waitForFunction((it) => document.documentElement.lang === it, {}, code);
  await page.waitForSelector(ready);
  await page.mouse.move(1, 1);
  // The fonts of another script come in after the first drawing.
  await page.evaluate(() => document.fonts.ready);
}

async function look(computer, what) {
  const folder = process.env.TAVRIN_SHOTS;
  if (folder) await computer.page.screenshot({ path: `${folder}/${what}.png` });
  return (await computer.page.evaluate(overflows)).map((fault) => `${what}: ${fault}`);
}

test('the screens fit their texts in Indonesian, German, Japanese and Arabic', async (t) => {
  const faults = [];
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  await befriend(ann, ben);
  await say(ben, 'Hello Ann, are you there?');
  await shows(ann, 'Hello Ann, are you there?');
  await say(ann, 'Yes, straight from my computer to yours.');
  const fresh = await Computer.create(t);
  await fresh.start();

  for (const code of LANGUAGES) {
    await speak(fresh, code, '#sheet:not([hidden])');
    assert.equal(await fresh.page.evaluate(() => document.dir), code === 'ar' ? 'rtl' : 'ltr');
    faults.push(...(await look(fresh, `${code}-link`)));
    await fresh.page.keyboard.press('Escape');
    await fresh.page.waitForSelector('#sheet[hidden]');
    faults.push(...(await look(fresh, `${code}-welcome`)));

    await speak(ann, code, '#chat-list');
    await openChat(ann, 'Ben');
    await shows(ann, 'Yes, straight from my computer to yours.');
    faults.push(...(await look(ann, `${code}-chat`)));
  }
  assert.deepEqual(faults, []);
  assert.deepEqual([...fresh.pageErrors, ...ann.pageErrors], []);
});
