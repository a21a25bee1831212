// People who go from the welcome screen to their chats the way a user does: by clicks and keys in the real window.
import { Computer } from './computer.js';
import { until } from './wait.js';

/** Presses the visible button that shows this text: exactly, or else at its start, above a smaller line. */
export async function press(page, text, within = 'body') {
  const button = await until(`the button "${text}"`, async () => {
    const shown = [];
    for (const one of await page.$$(`${within} button`)) {
      if (await one.isVisible()) shown.push([one, await one.evaluate((it) => it.textContent.trim())]);
    }
    return (shown.find(([, words]) => words === text) ?? shown.find(([, words]) => words.startsWith(text)))?.[0];
  });
  await button.click();
}

/** Moves the keyboard focus on, or back with Shift held. */
export async function tab(page, back = false) {
  if (back) await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  if (back) await page.keyboard.up('Shift');
}

/** The texts of every element that matches, in order. */
export const textsOf = (page, selector) =>
  page.$$eval(selector, (elements) => elements.map((element) => element.textContent.trim()));

/** Types a message into the open chat and sends it with Enter. */
export async function say(computer, words) {
  await computer.page.locator('#composer').fill(words);
  await computer.page.keyboard.press('Enter');
}

/** Waits until a bubble in the open chat shows these words. */
export const shows = (computer, words) =>
  until(`${computer.name} to show "${words}"`, async () =>
    (await textsOf(computer.page, '.message .bubble')).some((text) => text.includes(words)),
  );

/**
 * A new installation whose user chooses to use it alone, under this name. The Recovery Key that Tavrin then offers
 * is put off for later, unless `keyOffer` is set: then the shell's password prompt is left for the test to answer.
 */
export async function newcomer(context, name, { keyOffer = false, start = {} } = {}) {
  const computer = await Computer.create();
  context.after(async () => {
    // What the window showed at the end, for whoever looks into a failure.
    const folder = process.env.TAVRIN_SHOTS;
    if (folder) await computer.page?.screenshot({ path: `${folder}/${name}.png` }).catch(() => {});
    await computer.remove();
  });
  await computer.start(start);
  const { page } = computer;
  await page.waitForSelector('.welcome-text');
  // The sheet to link a phone opens by itself.
  await page.waitForSelector('#sheet:not([hidden])');
  await page.keyboard.press('Escape');
  await press(page, 'Use only on this computer', '.welcome-text');
  await page.locator('input[name=name]').fill(name);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.side');
  computer.name = name;
  if (!keyOffer) await putOffKey(computer);
  return computer;
}

/** Cancels the shell's password prompt of the key offer, and leaves the key for later. */
async function putOffKey(computer) {
  const TITLE = '^Confirm it is you$';
  const LATER = '#sheet:not([hidden]) .actions button[data-close]';
  // Windows that open at once take the focus from each other, so another computer's Escape may already have
  // cancelled this prompt: then the sheet that offers the key again is there instead.
  const prompt = await until('the password prompt', async () => {
    const shown = await computer.findWindow(TITLE);
    return shown ?? ((await computer.page.$(LATER)) ? 'gone' : undefined);
  });
  await until('the prompt cancelled', async () => {
    if (prompt === 'gone' || (await computer.findWindow(TITLE)) !== prompt) return true;
    await computer.run('xdotool', 'windowactivate', '--sync', prompt).catch(() => {});
    await computer.run('xdotool', 'key', 'Escape');
    return false;
  });
  // A stray Escape may have closed that sheet too.
  const later = await computer.page.waitForSelector(LATER, { timeout: 5000 }).catch(() => null);
  await later?.click();
}

/** The chat row of this name in the list. */
export const rowOf = (computer, name) => computer.page.locator(`#chat-list .row ::-p-text(${JSON.stringify(name)})`);

/** Opens the chat of this name from the list, and waits for its composer. */
export async function openChat(computer, name) {
  await rowOf(computer, name).click();
  await computer.page.waitForSelector('.composer textarea, .composer [contenteditable]');
}

/** `host` shows an invite and copies its link, `guest` pastes it; both end in their chat with the other. */
export async function befriend(host, guest) {
  try {
    return await introduce(host, guest);
  } catch (error) {
    if (process.env.TAVRIN_SHOTS) {
      for (const { page, name } of [host, guest])
        await page.screenshot({ path: `${process.env.TAVRIN_SHOTS}/${name}.png` });
    }
    throw error;
  }
}

async function introduce(host, guest) {
  const copied = host.page.evaluate(
    () =>
      new Promise((resolve) => {
        const write = navigator.clipboard.writeText.bind(navigator.clipboard);
        navigator.clipboard.writeText = (text) => (resolve(text), write(text));
      }),
  );
  await host.page.keyboard.down('Control');
  await host.page.keyboard.press('n');
  await host.page.keyboard.up('Control');
  await press(host.page, 'Add a contact', '#sheet');
  await host.page.waitForSelector('#sheet .qr img');
  await press(host.page, 'Copy invite link', '#sheet');
  const link = await copied;

  await press(guest.page, 'New', '.side-top').catch(() => guest.page.click('.side-top button:last-of-type'));
  await press(guest.page, 'Add a contact', '#sheet');
  await guest.page.locator('#sheet input[name=link]').fill(link);
  await guest.page.keyboard.press('Enter');
  await until(`${guest.name} in the chat with ${host.name}`, () => guest.page.$('#composer'), 120_000);
  await host.page.locator('#sheet [data-close], #sheet button[aria-label=Close]').click();
  // The guest waits as a request until the host accepts.
  await rowOf(host, guest.name).click();
  await press(host.page, 'Accept', '.banner.request');
  await host.page.waitForSelector('#composer');
  await until('the request to go', async () => !(await host.page.$('.banner.request')));
  return link;
}

/** Chooses an item of the open chat's actions. */
export async function chatAction(computer, label) {
  await computer.page.locator('.pane-head button[aria-label="Chat actions"]').click();
  await press(computer.page, label, '#sheet .menu-list');
}

/** Answers yes to the question on the sheet. */
export const confirm = (computer) =>
  computer.page.locator('#sheet button.primary[data-focus], #sheet button.destructive[data-focus]').click();

/**
 * Sends these from the engine at once, as another program of the same person might: a string as a text, an object as
 * the body it is, and `{ raw }` as bytes that need not be a body at all.
 */
export async function flood(computer, texts) {
  const [{ chatId, identity }] = await computer.request('contacts');
  await computer.page.evaluate(
    async (conv, peer, all, n) => {
      for (const one of all) {
        const value = typeof one === 'string' ? { t: 'text', text: one, n } : one;
        const body = typeof value.raw === 'string' ? value.raw : JSON.stringify(value);
        await window.tavrinShell.invoke('engine_request', { method: 'send', params: { conv, peer, body } });
      }
    },
    chatId,
    identity,
    texts,
    computer.name,
  );
  return chatId;
}

/** The newest message of the open chat that shows these words, not in a quote, with the pointer over it. */
export async function messageWith(computer, words) {
  const handle = await until(`a message "${words}"`, async () => {
    const found = await computer.page.evaluateHandle(
      (text) =>
        [...document.querySelectorAll('.message')]
          .reverse()
          .find((one) => one.textContent.replace(one.querySelector('.quote')?.textContent ?? '', '').includes(text)),
      words,
    );
    return found.asElement();
  });
  await handle.hover();
  return handle;
}

/** Presses one of a message's own tools, by its label. */
export async function messageTool(computer, words, label) {
  const message = await messageWith(computer, words);
  await (await message.$(`button[aria-label="${label}"]`)).click();
}

/** Chooses an item of a message's menu. */
export async function messageAction(computer, words, label) {
  await messageTool(computer, words, 'More');
  await press(computer.page, label, '#sheet .menu-list');
}
