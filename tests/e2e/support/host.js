// A real engine with no window, driven by requests: it plays a phone, or one of many contacts.
// Everything here belongs under `scripts/isolated`.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { binaries } from './computer.js';
import { until } from './wait.js';

export class EngineHost {
  /** Every event so far, oldest first. @type {any[]} */
  events = [];
  identity = '';
  /** Called with each event as it comes. @type {Set<(event: any) => void>} */
  listeners = new Set();
  #process;
  #lastId = 0;
  /** @type {Map<number, {resolve: (value: any) => void, reject: (error: Error) => void}>} */
  #waiting = new Map();

  /** An engine of its own in a fresh folder. With a test context, it stops when that test ends. */
  static async start(context, config = {}) {
    const host = new EngineHost();
    context?.after(() => host.stop());
    await host.#spawn(config);
    return host;
  }

  constructor() {
    this.folder = mkdtempSync(join(process.env.XDG_RUNTIME_DIR ?? tmpdir(), 'engine-'));
  }

  async #spawn(config) {
    const key = randomBytes(32).toString('hex');
    const settings = JSON.stringify({ ipHideDefault: 'off', ...config });
    this.#process = spawn(join(binaries, 'engine-host'), [join(this.folder, 'store'), key, settings], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const ended = () => {
      for (const { reject } of this.#waiting.values()) reject(new Error('the engine has ended'));
      this.#waiting.clear();
    };
    this.#process.on('exit', ended);
    createInterface({ input: this.#process.stdout }).on('line', (line) => {
      const message = JSON.parse(line);
      if (message.event) {
        this.events.push(message.event);
        for (const listener of this.listeners) listener(message.event);
        return;
      }
      const waiting = this.#waiting.get(message.id);
      this.#waiting.delete(message.id);
      if ('error' in message) waiting?.reject(new Error(message.error));
      else waiting?.resolve(message.result);
    });
    this.identity = (await this.request('info')).identity;
  }

  /** Asks the engine; an error answer becomes an Error with its text. */
  request(method, params = {}) {
    const id = ++this.#lastId;
    return new Promise((resolve, reject) => {
      this.#waiting.set(id, { resolve, reject });
      this.#process.stdin.write(`${JSON.stringify({ id, method, params })}\n`);
    });
  }

  /** Waits for an event of this type whose members include these, and returns it. */
  event(type, members = {}, timeoutMs = 60_000) {
    const matches = (event) =>
      event.type === type && Object.entries(members).every(([name, value]) => event[name] === value);
    return until(`the event ${type}`, () => this.events.find(matches), timeoutMs);
  }

  /** The chat with this identity, once the engine lists it. */
  contactOf(identity, timeoutMs = 60_000) {
    return until(
      `the contact ${identity.slice(0, 8)}`,
      async () => (await this.request('contacts')).find((contact) => contact.identity === identity),
      timeoutMs,
    );
  }

  /** Ends the engine cleanly: the end of its input stops it. */
  async stop() {
    const running = this.#process;
    if (running && running.exitCode === null && running.signalCode === null) {
      running.stdin.end();
      const timer = setTimeout(() => running.kill('SIGKILL'), 20_000);
      await once(running, 'exit');
      clearTimeout(timer);
    }
    rmSync(this.folder, { recursive: true, force: true, maxRetries: 10 });
  }
}

/**
 * Contacts of the window's user, each a real engine: each invites, the window redeems, the engine takes the window in
 * and says who it is, and the chat list shows it. `before` runs for each just before that first message.
 * @param {import('node:test').TestContext} context
 * @param {import('./computer.js').Computer} computer
 * @param {string[]} names
 * @param {(host: EngineHost, at: number) => unknown} [before]
 */
export async function contactsOf(context, computer, names, before) {
  const hosts = await Promise.all(names.map(() => EngineHost.start(context)));
  const { identity } = await computer.request('info');
  for (const [at, host] of hosts.entries()) {
    await host.request('setName', { name: names[at] });
    await computer.request('invite.redeem', { link: (await host.request('invite.create', {})).link });
    host.chatId = (await host.contactOf(identity, 120_000)).chatId;
    await host.request('contact.accept', { identity });
    await before?.(host, at);
    await host.request('send', { conv: host.chatId, body: JSON.stringify({ t: 'text', text: `I am ${names[at]}` }) });
    await computer.page.waitForSelector(`#chat-list .row ::-p-text(${names[at]})`, { timeout: 60_000 });
  }
  return hosts;
}
