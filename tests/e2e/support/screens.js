// Ways through the page that many tests take.

/** Makes a profile of one's own through the welcome screen and waits for the chat list. */
export async function enter(computer, name) {
  const { page } = computer;
  const alone = '.welcome-text button:nth-of-type(2)';
  await page.waitForSelector(alone);
  await page.keyboard.press('Escape');
  await page.click(alone);
  await page.waitForSelector('input[name=name]');
  await page.type('input[name=name]', name);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#chat-list');
}

/** The text of the element, once it is there. */
export async function textOf(page, selector) {
  const element = await page.waitForSelector(selector);
  return element.evaluate((node) => node.textContent.trim());
}

/** Shows the page in the light or dark theme, or as the desktop has it, once its colour transitions have ended. */
export async function themed(page, theme) {
  await page.emulateMediaFeatures(theme ? [{ name: 'prefers-color-scheme', value: theme }] : []);
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => Number.isFinite(animation.effect?.getComputedTiming().endTime))
        .map((animation) => animation.finished),
    ),
  );
}

/** Resolves with the next text that the page copies. */
export const nextCopy = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const write = navigator.clipboard.writeText.bind(navigator.clipboard);
        navigator.clipboard.writeText = (text) => (resolve(text), write(text));
      }),
  );
