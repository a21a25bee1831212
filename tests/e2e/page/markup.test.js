import assert from 'node:assert/strict';
import { test } from 'node:test';

import { befriend, flood, newcomer, shows, textsOf } from '../support/people.js';

const attack = '<img src=x onerror="window.attacked=1"><b>bold</b>';
// A file's name loses everything up to its last slash.
const fileName = '<img src=x onerror="window.attacked=3">.pdf';

test('markup in a name, a text, a file name or a poll stays text, and malformed bodies break nothing', async (t) => {
  const name = '<i>Ben</i>';
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, name)]);
  await befriend(ann, ben);
  await flood(ben, [
    attack,
    { t: 'file', name: fileName, mime: 'text/html', size: 10 },
    { t: 'poll', q: attack, o: [attack, '<script>window.attacked=2</script>'] },
    { raw: 'not a body {' },
    { raw: '{"t":"text","text":{"toString":"x"}}' },
    { raw: '{"t":"poll","q":7,"o":"ab"}' },
    { raw: `{"t":"text","text":"${'['.repeat(10_000)}"}` },
    { raw: '[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[' },
    'still here',
  ]);
  await shows(ann, 'still here');

  const page = ann.page;
  const { attacked, markup, texts, head } = await page.evaluate(() => ({
    attacked: window.attacked,
    markup: [...document.querySelectorAll('img[src=x], [onerror], b, i, script')]
      .filter((element) => element.matches('img, [onerror]') || ['bold', 'Ben'].includes(element.textContent))
      .map((element) => element.outerHTML),
    texts: [...document.querySelectorAll('.message .bubble')].map((bubble) => bubble.textContent),
    head: document.querySelector('.pane-head .pane-title')?.textContent,
  }));
  assert.equal(attacked, undefined);
  assert.deepEqual(markup, []);
  assert.equal(head, name);
  for (const shown of [attack, fileName])
    assert.ok(
      texts.some((text) => text.includes(shown)),
      shown,
    );
  assert.ok(
    texts.some((text) => text.includes('<script>window.attacked=2</script>')),
    'the poll option',
  );
  assert.ok((await textsOf(page, '#chat-list .row-name')).includes(name));
  assert.deepEqual(ann.pageErrors, []);
});
