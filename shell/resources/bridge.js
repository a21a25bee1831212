// Runs in the main frame before the page does, after Qt's own channel script. See docs/shell.md.
/* global QWebChannel, qt */
(() => {
  if (location.protocol !== 'tavrin-app:') return;

  // The channel carries only text, and slows down badly on very long texts.
  const PIECE = 1 << 20;

  const toBase64 = (bytes) => {
    let text = '';
    for (let at = 0; at < bytes.length; at += 8192)
      text += String.fromCharCode.apply(null, bytes.subarray(at, at + 8192));
    return btoa(text);
  };

  const fromBase64 = (encoded) => {
    const text = atob(encoded);
    const bytes = new Uint8Array(text.length);
    for (let at = 0; at < text.length; at++) bytes[at] = text.charCodeAt(at);
    return bytes;
  };

  // From a random start, so that a late answer to the page before a reload is not taken for one to this.
  let lastId = Math.floor(Math.random() * 2 ** 30);
  const calls = new Map();
  const channels = new Map();
  const listeners = new Map();

  /** One listener's failure must not cost the others their turn. */
  const deliver = (handler, value) => {
    try {
      handler(value);
    } catch (error) {
      reportError(error);
    }
  };

  const settle = (id, how, value) => {
    calls.get(id)?.[how](value);
    calls.delete(id);
  };

  const onEvent = (name, json) => {
    for (const handler of [...(listeners.get(name) ?? [])]) deliver(handler, JSON.parse(json));
  };

  const onBatch = (id, encoded) => {
    const onMessage = channels.get(id);
    const batch = fromBase64(encoded);
    for (let at = 0; onMessage && at < batch.length;) {
      const end = at + 2 + ((batch[at] << 8) | batch[at + 1]);
      deliver(onMessage, batch.buffer.slice(at + 2, end));
      at = end;
    }
  };

  const connected = new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, ({ objects: { shell } }) => {
      shell.answered.connect((id, json) => settle(id, 'resolve', JSON.parse(json)));
      shell.answered_raw.connect((id, encoded) => settle(id, 'resolve', fromBase64(encoded).buffer));
      shell.refused.connect((id, text) => settle(id, 'reject', text));
      shell.happened.connect(onEvent);
      shell.streamed.connect(onBatch);
      resolve(shell);
    });
  });

  /** JSON.stringify writes half a surrogate pair, as cutting a text can leave it, as an escape that is no character. */
  const stringify = (value) =>
    JSON.stringify(value).replace(/\\(?:\\|ud[89a-f][0-9a-f]{2})/g, (escape) =>
      escape === '\\\\' ? escape : '\ufffd',
    );

  async function invoke(command, args = {}, { headers = {} } = {}) {
    const shell = await connected;
    const id = ++lastId;
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
      let rest = args instanceof Uint8Array ? args : new Uint8Array(args);
      for (; rest.length > PIECE; rest = rest.subarray(PIECE)) shell.add_piece(toBase64(rest.subarray(0, PIECE)));
      shell.call_raw(id, command, toBase64(rest), stringify(headers));
    } else {
      shell.call(id, command, stringify(args), stringify(headers));
    }
    return new Promise((resolve, reject) => calls.set(id, { resolve, reject }));
  }

  function listen(name, handler) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return () => void listeners.get(name).delete(handler);
  }

  function channel(onMessage) {
    channels.set(++lastId, onMessage);
    return lastId;
  }

  const assetUrl = (path) => `tavrin-asset://cache${path.split('/').map(encodeURIComponent).join('/')}`;

  Object.defineProperty(window, 'tavrinShell', { value: Object.freeze({ invoke, listen, channel, assetUrl }) });
})();
