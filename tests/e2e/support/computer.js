// One person's computer: folders, a session bus and a keyring of its own, and the real program on it.
// Everything here belongs under `scripts/isolated --desktop`.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { networkInterfaces } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import puppeteer from 'puppeteer-core';
import { WebSocket } from 'ws';

import { until } from './wait.js';

export const root = fileURLToPath(new URL('../../..', import.meta.url));
export const binaries = process.env.TAVRIN_BIN ?? join(root, 'build/release/bin');

if (!networkInterfaces().eth0?.some(({ address }) => address === '10.77.0.2')) {
  throw new Error('the real program contacts public hosts: run this under scripts/isolated');
}

async function freePort() {
  const server = createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  await promisify(server.close).call(server);
  return port;
}

export class Computer {
  /** The page in the window, for Puppeteer. @type {import('puppeteer-core').Page} */
  page;
  /** What the page threw and nothing caught. @type {Error[]} */
  pageErrors = [];
  /** @type {import('node:child_process').ChildProcess | undefined} */
  process;
  #browser;
  #session;
  #debugPort;
  #debugHost = '127.0.0.1';

  /** A computer with nothing running on it yet. With a test context, it is removed when that test ends. */
  static async create(context) {
    const computer = new Computer();
    context?.after(() => computer.remove());
    await computer.#startSession();
    return computer;
  }

  /** A computer with the program open and its engine running. */
  static async launch(context) {
    const computer = await Computer.create(context);
    await computer.start();
    await computer.invoke('engine_start');
    return computer;
  }

  constructor() {
    // This folder ends with the private network, even when the test is killed.
    this.home = mkdtempSync(join(process.env.XDG_RUNTIME_DIR, 'home-'));
    this.appData = join(this.home, 'data/id.tavrin.desktop');
    this.profile = join(this.appData, 'profiles/default');
    this.cache = join(this.home, 'cache/id.tavrin.desktop/default');
    this.env = {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, 'data'),
      XDG_CACHE_HOME: join(this.home, 'cache'),
      XDG_CONFIG_HOME: join(this.home, 'config'),
      XDG_RUNTIME_DIR: join(this.home, 'runtime'),
    };
    mkdirSync(this.env.XDG_RUNTIME_DIR, { mode: 0o700 });
  }

  /** The bus and the keyring last until this process closes their standard input. */
  async #startSession() {
    this.#session = spawn(
      join(root, 'scripts/private-keyring'),
      [join(this.home, 'keyring'), 'sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat'],
      {
        env: { ...this.env, DBUS_SESSION_BUS_ADDRESS: '', TAVRIN_KEYRING_PASSWORD: 'throw-away' },
        stdio: ['pipe', 'pipe', 'ignore'],
      },
    );
    const [address] = await once(this.#session.stdout, 'data');
    this.env.DBUS_SESSION_BUS_ADDRESS = String(address).trim();
  }

  /** Runs another program on this computer and returns what it printed. */
  async run(program, ...args) {
    return (await promisify(execFile)(program, args, { env: this.env })).stdout.trim();
  }

  /** Writes a file below the home folder and returns its path. */
  write(name, contents) {
    const path = join(this.home, name);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, contents);
    return path;
  }

  /** Starts the program as a user would, with no way in for a test. `through` is a command to run it under. */
  open({ args = [], env = {}, through = [] } = {}) {
    const [program, ...rest] = [...through, join(binaries, 'tavrin'), ...args];
    const output = process.env.TAVRIN_VERBOSE ? 'inherit' : 'ignore';
    return spawn(program, rest, { env: { ...this.env, ...env }, stdio: ['ignore', output, output] });
  }

  /**
   * Starts the program with a fake camera and microphone, and attaches to its page. `debugHost` is an address of
   * the program's own network at which this process reaches it, when `through` puts it in a namespace of its own.
   */
  async start({ args = [], env = {}, flags = '', through = [], debugHost = '127.0.0.1' } = {}) {
    this.#debugPort = await freePort();
    this.#debugHost = debugHost;
    const debugging = {
      QTWEBENGINE_REMOTE_DEBUGGING: `${debugHost}:${this.#debugPort}`,
      QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --ignore-gpu-blocklist ${flags}`,
    };
    this.process = this.open({ args, through, env: { ...debugging, ...env } });
    await this.attach();
  }

  async attach() {
    const browserURL = `http://${this.#debugHost}:${this.#debugPort}`;
    // Attaching while the first page is still on its way can leave Puppeteer waiting on a frame that is gone.
    await until('the page', async () => {
      const targets = await (await fetch(`${browserURL}/json`, { signal: AbortSignal.timeout(5000) })).json();
      return targets.some(({ url, title }) => url.startsWith('tavrin-app:') && title.includes('Tavrin'));
    });
    this.#browser = await puppeteer.connect({ browserURL, defaultViewport: null });
    [this.page] = await this.#browser.pages();
    this.page.setDefaultTimeout(60_000);
    this.page.on('pageerror', (error) => this.pageErrors.push(error));
    await until('the bridge', () => this.page.evaluate(() => 'tavrinShell' in window));
  }

  /** The addresses of every page that the program shows or keeps. */
  async pageUrls() {
    const targets = await (await fetch(`http://${this.#debugHost}:${this.#debugPort}/json`)).json();
    return targets.filter(({ type }) => type === 'page').map(({ url }) => url);
  }

  /**
   * Runs an expression in the page with Puppeteer let go, and returns its value. Puppeteer holds up a page
   * that tries to open a window, waiting on a window that the program never makes.
   */
  async evaluateAlone(expression) {
    await this.#browser.disconnect();
    const targets = await (await fetch(`http://${this.#debugHost}:${this.#debugPort}/json`)).json();
    const { webSocketDebuggerUrl } = targets.find(({ url }) => url.startsWith('tavrin-app:'));
    const socket = new WebSocket(webSocketDebuggerUrl);
    try {
      await once(socket, 'open');
      socket.send(
        JSON.stringify({
          id: 1,
          method: 'Runtime.evaluate',
          params: { expression, awaitPromise: true, returnByValue: true },
        }),
      );
      const [reply] = await once(socket, 'message');
      const { result } = JSON.parse(String(reply));
      if (result.exceptionDetails) throw new Error(result.exceptionDetails.exception?.description);
      return result.result.value;
    } finally {
      socket.close();
      await this.attach();
    }
  }

  /** Calls a shell command as the page would. A refusal becomes an Error with its text. */
  async invoke(command, args = {}) {
    const outcome = await this.page.evaluate(
      (name, values) =>
        window.tavrinShell.invoke(name, values).then(
          (value) => ({ value }),
          (error) => ({ error }),
        ),
      command,
      args,
    );
    if ('error' in outcome) throw new Error(outcome.error);
    return outcome.value;
  }

  /** Asks the engine as the page would. */
  async request(method, params = {}) {
    return JSON.parse(await this.invoke('engine_request', { method, params }));
  }

  /** The id of the program's visible window whose title matches, or undefined. */
  async findWindow(title = 'Tavrin$') {
    const search = ['search', '--all', '--onlyvisible', '--pid', String(this.process.pid), '--name', title];
    return (await this.run('xdotool', ...search).catch(() => '')).split('\n')[0] || undefined;
  }

  /** Types into a native dialog from outside, presses a key, and waits for the dialog to go. */
  async answerDialog(title, text, key = 'Return') {
    const id = await until(`the dialog ${title}`, () => this.findWindow(title));
    await this.run('xdotool', 'windowactivate', '--sync', id);
    if (text) await this.run('xdotool', 'key', 'ctrl+a', 'type', '--delay', '1', text);
    await this.run('xdotool', 'key', key);
    await until(`the dialog ${title} to close`, async () => (await this.findWindow(title)) !== id);
  }

  /** Answers the dialog that opens a file. */
  pickFile = (path) => this.answerDialog('^Open$', path);

  /** Answers the dialog that saves a file. */
  saveAs = (path) => this.answerDialog('^Save As$', path);

  /** Ends the program, in good order unless the signal is SIGKILL, and returns its exit code. */
  async stop(signal = 'SIGTERM') {
    const running = this.process;
    await this.#browser?.disconnect().catch(() => {});
    if (running && running.exitCode === null && running.signalCode === null) {
      running.kill(signal);
      await once(running, 'exit');
    }
    return running?.exitCode;
  }

  async restart(options) {
    await this.stop();
    await this.start(options);
  }

  async remove() {
    await this.stop('SIGKILL');
    this.#session?.stdin.end();
    rmSync(this.home, { recursive: true, force: true, maxRetries: 10 });
  }
}
