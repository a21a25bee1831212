// A loopback UDP socket that the shell lends the page, towards one of the engine's ports. Datagrams go out in
// batches, so that a video frame cut into many datagrams costs one command call.

const FLUSH_MS = 5;
const FULL_BATCH = 48 * 1024;

/**
 * @typedef {object} ShellDoor
 * @property {(command: string, args?: object | Uint8Array, options?: object) => Promise<any>} invoke
 * @property {(onMessage: (bytes: ArrayBuffer) => void) => object} channel
 */

export class Bridge {
  /** @param {ShellDoor} shell */
  constructor(shell) {
    this.shell = shell;
    /** @type {number | null} */
    this.id = null;
    /** @type {Uint8Array[]} */
    this.q = [];
    this.n = 0;
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.timer = null;
  }

  /** @param {number} port @param {boolean} hello @param {(datagram: Uint8Array) => void} onRx */
  async open(port, hello, onRx) {
    const onMessage = (/** @type {ArrayBuffer} */ bytes) => onRx(new Uint8Array(bytes));
    this.id = await this.shell.invoke('udp_open', { port, hello, onRx: this.shell.channel(onMessage) });
    return this.id;
  }

  /** Datagrams offered before `open` has answered are dropped. @param {Uint8Array} datagram */
  send(datagram) {
    if (this.id === null) return;
    this.q.push(datagram);
    this.n += datagram.length + 2;
    if (this.n > FULL_BATCH) this.flush();
    else if (!this.timer) this.timer = setTimeout(() => this.flush(), FLUSH_MS);
  }

  flush() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (!this.q.length || this.id === null) return;
    const body = new Uint8Array(this.n);
    let at = 0;
    for (const datagram of this.q) {
      body[at] = datagram.length >> 8;
      body[at + 1] = datagram.length & 0xff;
      body.set(datagram, at + 2);
      at += datagram.length + 2;
    }
    this.q = [];
    this.n = 0;
    this.shell.invoke('udp_send', body, { headers: { 'x-id': String(this.id) } }).catch(() => {});
  }

  close() {
    this.flush();
    if (this.id !== null) this.shell.invoke('udp_close', { id: this.id }).catch(() => {});
    this.id = null;
  }
}
