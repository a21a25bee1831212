// Ways through a call that the tests and benchmarks of calls share.
import { openChat, press } from './people.js';
import { themed } from './screens.js';
import { until } from './wait.js';

/** A group with only this person in it, open on the screen; its id. */
export async function groupOfOne(computer, name) {
  // The page has no way yet to make a group; the engine makes a real one.
  const { id } = await computer.request('group.create', { name });
  const body = { t: 'text', text: 'Meet at ten', n: computer.name };
  await computer.request('send', { conv: id, body: JSON.stringify(body) });
  await computer.restart();
  await until('the group in the list', async () => (await computer.request('groups')).some((one) => one.id === id));
  await openChat(computer, name);
  return id;
}

/**
 * A group that the host makes and the guests join through the engines' invites, every two of them contacts, open on
 * every screen; its id.
 */
export async function groupOf(host, guests, name) {
  const { id } = await host.request('group.create', { name });
  for (const guest of guests) {
    const { link } = await host.request('invite.create', { kind: 'group', target: id });
    await guest.request('invite.redeem', { link });
  }
  const accept = async (from, to) => {
    const identity = (await from.request('info')).identity;
    await until(`${to.name} to get ${from.name}'s request`, async () =>
      (await to.request('contacts')).some((one) => one.identity === identity),
    );
    await to.request('contact.accept', { identity });
  };
  // Joining the group asks the host to be a contact; the guests meet each other through an invite of their own.
  for (const guest of guests) await accept(guest, host);
  for (const [i, one] of guests.entries()) {
    for (const other of guests.slice(i + 1)) {
      const { link } = await one.request('invite.create', {});
      await other.request('invite.redeem', { link });
      await accept(other, one);
    }
  }
  const everyone = [host, ...guests];
  for (const one of everyone) {
    await until(
      `${one.name} to see ${everyone.length} members`,
      async () => (await one.request('group.members', { conv: id })).total === everyone.length,
      120_000,
    );
  }
  await host.request('send', { conv: id, body: JSON.stringify({ t: 'text', text: 'Meet at ten', n: host.name }) });
  for (const one of everyone) {
    await until(`the group in ${one.name}'s list`, () => one.page.$(`#chat-list .row ::-p-text(${name})`));
    await openChat(one, name);
  }
  return id;
}

export const statusOf = (computer) =>
  computer.page.evaluate(() => document.querySelector('.call-overlay .call-status')?.textContent.trim() ?? '');

export const codeOf = (computer) =>
  computer.page.evaluate(() => document.querySelector('.call-overlay .call-code')?.textContent.match(/\d{5}/)?.[0]);

/**
 * How many video frames have arrived from the other side, and how loud its sound is now. Frames are counted as the
 * track delivers them, so a window that is covered or minimised, and paints nothing, still counts what it gets.
 */
export const received = (computer) =>
  computer.page.evaluate(async () => {
    const stream = document.querySelector('.call-overlay .call-remote')?.srcObject;
    if (!stream) return { frames: 0, level: 0 };
    // One probe for each call: a new call brings a new stream.
    if (window.callProbe?.stream !== stream) {
      window.callProbe?.stop();
      const context = new AudioContext();
      const analyser = context.createAnalyser();
      context.createMediaStreamSource(stream).connect(analyser);
      const probe = { context, analyser, stream, frames: 0, readers: [] };
      probe.stop = () => {
        context.close();
        for (const reader of probe.readers) reader.cancel();
      };
      for (const track of stream.getVideoTracks()) {
        const reader = new MediaStreamTrackProcessor({ track: track.clone() }).readable.getReader();
        probe.readers.push(reader);
        (async () => {
          for (;;) {
            const { value, done } = await reader.read();
            if (done) return;
            value.close();
            probe.frames += 1;
          }
        })();
      }
      window.callProbe = probe;
    }
    await window.callProbe.context.resume();
    const samples = new Float32Array(2048);
    window.callProbe.analyser.getFloatTimeDomainData(samples);
    return { frames: window.callProbe.frames, level: Math.max(...samples.map(Math.abs)) };
  });

/** Waits for the first frame from the other side, then for frames and sound to keep coming. */
export async function flowing(computer, since) {
  const first = await until(`${computer.name} to get frames`, async () => {
    const now = await received(computer);
    return now.frames > 0 && now;
  });
  computer.firstFrameMs = Date.now() - since;
  await until(`${computer.name}'s frames to advance and sound to arrive`, async () => {
    const now = await received(computer);
    return now.frames > first.frames + 10 && now.level > 0.01;
  });
}

/** With TAVRIN_SHOTS set, each window in both themes, for whoever looks at the screens. */
export async function pictures(computers, what) {
  const folder = process.env.TAVRIN_SHOTS;
  if (!folder) return;
  for (const { page, name } of computers) {
    for (const theme of ['light', 'dark']) {
      await themed(page, theme);
      await page.screenshot({ path: `${folder}/${what}-${name.toLowerCase()}-${theme}.png` });
    }
    await themed(page);
  }
}

export const phaseOf = (computer) =>
  computer.page.evaluate(() => document.querySelector('.call-overlay')?.dataset.phase ?? 'idle');

export async function call(from, to, video = true) {
  await from.page.locator(`.pane-head button[aria-label="${video ? 'Video call' : 'Voice call'}"]`).click();
  await until(`${to.name} to ring`, async () => (await phaseOf(to)) === 'incoming');
}

/** Chooses an item of the meeting bar's "More" menu. */
export async function moreItem(computer, label) {
  await press(computer.page, 'More', '.meet-controls');
  await press(computer.page, label, '.meet-menu');
}

/** Opens New with Ctrl+N, chooses "Meeting" and names the room; the sheet waits for "Start now" or "Schedule". */
export async function newRoom(computer, name) {
  await computer.page.keyboard.down('Control');
  await computer.page.keyboard.press('n');
  await computer.page.keyboard.up('Control');
  await press(computer.page, 'Meeting', '#sheet');
  await computer.page.locator('#sheet input[name=name]').fill(name);
}
