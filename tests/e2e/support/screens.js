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
