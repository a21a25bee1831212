// The chat page in the real window with 200 chats, one of 5,000 messages: opening that chat, and Enter to one's own
// bubble in it. Targets: under 200 ms and under 50 ms. Every contact is a real engine of its own that the window
// befriends, kept running until the figures are taken. Run by scripts/bench under `scripts/isolated --desktop`.
import { Computer } from '../tests/e2e/support/computer.js';
import { EngineHost } from '../tests/e2e/support/host.js';
import { enter } from '../tests/e2e/support/screens.js';
import { until } from '../tests/e2e/support/wait.js';

const CONTACTS = Number(process.env.BENCH_CONTACTS ?? 200);
const MESSAGES = Number(process.env.BENCH_MESSAGES ?? 5000);
const RECEIVED = Math.min(500, MESSAGES / 10);
const RUNS = 10;
const BIG = 'Big chat';

/** Runs `job` over `items`, `width` at a time. */
async function inTurns(items, width, job) {
  const queue = [...items.entries()];
  const workers = Array.from({ length: width }, async () => {
    for (let next; (next = queue.shift());) await job(next[1], next[0]);
  });
  await Promise.all(workers);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

const computer = await Computer.create();
/** @type {EngineHost[]} */
const hosts = [];
try {
  await computer.start();
  await enter(computer, 'Bench');
  const { identity: me } = await computer.request('info');

  // Each contact invites the window, the window redeems, the contact takes the window in and says hello.
  const began = performance.now();
  await inTurns(Array.from({ length: CONTACTS }), 12, async (_, index) => {
    const host = await EngineHost.start();
    hosts[index] = host;
    await host.request('setName', { name: index === 0 ? BIG : `Contact ${String(index).padStart(3, '0')}` });
    const { link } = await host.request('invite.create', {});
    await computer.request('invite.redeem', { link });
    const { chatId } = await host.contactOf(me, 120_000);
    await host.request('contact.accept', { identity: me });
    host.chatId = chatId;
    if (index > 0) await host.request('send', { conv: chatId, body: JSON.stringify({ t: 'text', text: 'hello' }) });
  });
  console.error(`${CONTACTS} contacts made in ${((performance.now() - began) / 1000).toFixed(0)} s`);
  const chatOf = async (host) =>
    (await computer.request('contacts')).find((contact) => contact.identity === host.identity)?.chatId;
  await until(
    `${CONTACTS} chats with their first message`,
    async () => {
      const contacts = await computer.request('contacts');
      if (contacts.length < CONTACTS) return false;
      const heard = await Promise.all(
        contacts.map(async ({ chatId }) => (await computer.request('messages', { conv: chatId, limit: 1 })).length),
      );
      return heard.filter(Boolean).length >= CONTACTS - 1;
    },
    600_000,
  );

  // The big chat: messages from the contact, then the window's own, all through the engines.
  const [big] = hosts;
  for (let n = 0; n < RECEIVED; n++)
    await big.request('send', { conv: big.chatId, body: JSON.stringify({ t: 'text', text: `from them ${n}` }) });
  const bigChat = await chatOf(big);
  // In batches: one long evaluation would outlast the debugging protocol's patience.
  for (let sent = 0; sent < MESSAGES - RECEIVED; sent += 250) {
    await computer.page.evaluate(
      async (conv, peer, from, to) => {
        for (let n = from; n < to; n++) {
          const body = JSON.stringify({ t: 'text', text: `from me ${n}` });
          await window.tavrinShell.invoke('engine_request', { method: 'send', params: { conv, peer, body } });
        }
      },
      bigChat,
      big.identity,
      sent,
      Math.min(sent + 250, MESSAGES - RECEIVED),
    );
  }
  const count = async () => {
    let total = 0;
    let before;
    for (;;) {
      const page = await computer.request('messages', { conv: bigChat, limit: 1000, ...(before && { before }) });
      total += page.length;
      if (page.length < 1000) return total;
      before = page[0];
    }
  };
  await until(`${MESSAGES} messages in the big chat`, async () => (await count()) >= MESSAGES, 600_000);
  const seeded = (performance.now() - began) / 1000;
  console.error(`seeded in ${seeded.toFixed(0)} s`);

  // A fresh start, as a user would have it, then the list of every chat.
  const startAt = performance.now();
  await computer.restart();
  await until(
    'the full chat list',
    () => computer.page.evaluate((n) => document.querySelectorAll('#chat-list .row').length >= n, CONTACTS),
    120_000,
  );
  const listed = performance.now() - startAt;
  console.error(`listed after ${listed.toFixed(0)} ms`);
  // How long the page stays busy once the list is there.
  for (let probe = 0; probe < 3; probe++) {
    const asked = performance.now();
    await computer.page.evaluate(() => 1);
    console.error(`page answers in ${(performance.now() - asked).toFixed(0)} ms`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }

  /** Opens a chat by its row, and times the click to the frame that shows its newest message. */
  const open = (name, newest) =>
    computer.page.evaluate(
      (title, words) =>
        new Promise((resolve, reject) => {
          const row = [...document.querySelectorAll('#chat-list .row')].find((one) => one.textContent.includes(title));
          if (!row) return reject(new Error(`no row ${title}`));
          const start = performance.now();
          const shown = () =>
            document.querySelector('.pane-head')?.textContent.includes(title) &&
            [...document.querySelectorAll('.message .bubble')].some((bubble) => bubble.textContent.includes(words));
          const look = () => {
            if (shown()) return requestAnimationFrame(() => resolve(performance.now() - start));
            if (performance.now() - start > 30_000) {
              const bubbles = [...document.querySelectorAll('.message .bubble')].map((one) => one.textContent);
              return reject(new Error(`${title} did not show "${words}"; last bubbles: ${bubbles.slice(-3)}`));
            }
            requestAnimationFrame(look);
          };
          /** @type {HTMLElement} */ (row).click();
          requestAnimationFrame(look);
        }),
      name,
      newest,
    );

  const opening = [];
  for (let run = 0; run < RUNS; run++) {
    opening.push(await open(BIG, `from me ${MESSAGES - RECEIVED - 1}`));
    console.error(`open ${run}: ${ms(opening.at(-1))}`);
    await open('Contact 001', 'hello');
  }

  await open(BIG, `from me ${MESSAGES - RECEIVED - 1}`);
  const sending = [];
  for (let run = 0; run < RUNS; run++) {
    const words = `timed ${run}`;
    await computer.page.locator('#composer').fill(words);
    // The listener is in place before the key goes down.
    await computer.page.evaluate((text) => {
      window.benchTimed = new Promise((resolve, reject) => {
        let start = 0;
        const onKey = (/** @type {KeyboardEvent} */ event) => {
          if (event.key !== 'Enter') return;
          start = performance.now();
          removeEventListener('keydown', onKey, true);
        };
        addEventListener('keydown', onKey, true);
        const began = performance.now();
        const look = () => {
          const shown = [...document.querySelectorAll('.message.mine .bubble')].some((bubble) =>
            bubble.textContent.includes(text),
          );
          if (start && shown) return requestAnimationFrame(() => resolve(performance.now() - start));
          if (performance.now() - began > 30_000) {
            const bubbles = [...document.querySelectorAll('.message.mine .bubble')].map((one) => one.textContent);
            const typed = /** @type {HTMLTextAreaElement | null} */ (document.querySelector('#composer'))?.value;
            return reject(
              new Error(
                `no bubble "${text}" (Enter seen: ${Boolean(start)}, composer "${typed}"); last: ${bubbles.slice(-2)}`,
              ),
            );
          }
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
    }, words);
    await computer.page.keyboard.press('Enter');
    sending.push(await computer.page.evaluate(() => window.benchTimed));
    console.error(`Enter ${run}: ${ms(sending.at(-1))}`);
  }

  // The feed: a post to every contact, and a reaction to a contact's post.
  await big.request('send', {
    conv: big.chatId,
    body: JSON.stringify({ t: 'feed', o: 'post', p: 'benchpost01', x: 'A post to react to', au: 'f' }),
  });
  await computer.page.click('button[aria-label=Feed]');
  await computer.page.waitForSelector('.feed-post ::-p-text(A post to react to)', { timeout: 60_000 });
  await computer.page.evaluate(() => {
    window.benchListChanges = 0;
    new MutationObserver(() => (window.benchListChanges += 1)).observe(document.querySelector('#chat-list'), {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
  await computer.page.locator('.feed-composer textarea').fill('To all of you');
  const postStart = performance.now();
  await computer.page.click('.feed-composer button.primary');
  await computer.page.waitForSelector('.feed-post ::-p-text(To all of you)', { timeout: 120_000 });
  const posted = performance.now() - postStart;
  const { chats: reached } = JSON.parse(
    Object.values(await computer.request('meta.all', { prefix: 'verev.sent.' }))[0] ?? '{"chats":[]}',
  );
  const listChanges = await computer.page.evaluate(() => window.benchListChanges);
  const reaction = await computer.page.evaluate(
    () =>
      new Promise((resolve) => {
        const card = /** @type {HTMLElement} */ (
          [...document.querySelectorAll('.feed-post')].find((one) => one.textContent.includes('A post to react to'))
        );
        const start = performance.now();
        const look = () =>
          card.querySelector('button.chip[aria-pressed="true"]')
            ? requestAnimationFrame(() => resolve(performance.now() - start))
            : requestAnimationFrame(look);
        /** @type {HTMLElement} */ (card.querySelector('.feed-reactions button.chip')).click();
        requestAnimationFrame(look);
      }),
  );

  console.log(`chat page, ${CONTACTS} chats, one of ${MESSAGES} messages (real window; ${RUNS} runs)`);
  console.log(`  seeding through the engines: ${seeded.toFixed(0)} s`);
  console.log(`  start to the full chat list: ${ms(listed)}`);
  console.log(
    `  open the big chat: first ${ms(opening[0])}, median ${ms(median(opening))}, worst ${ms(Math.max(...opening))} (target 200 ms)`,
  );
  console.log(`  Enter to own bubble: median ${ms(median(sending))}, worst ${ms(Math.max(...sending))} (target 50 ms)`);
  console.log(
    `  feed post to every contact: ${(posted / 1000).toFixed(1)} s, reached ${reached.length} chats, ` +
      `${listChanges} changes to the chat list's elements meanwhile`,
  );
  console.log(`  a reaction, click to the pressed button: ${ms(reaction)}`);
  if (computer.pageErrors.length) console.log(`  page errors: ${computer.pageErrors.map(String).join('; ')}`);
} finally {
  await inTurns(hosts.filter(Boolean), 20, (host) => host.stop());
  await computer.remove();
}
