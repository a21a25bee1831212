// Runs the page's modules that talk to the shell without a window: the test says what each command answers.

import './globals.js';
import { readFile } from 'node:fs/promises';
import { initI18n } from '../../../ui/core/i18n.js';
import { S } from '../../../ui/core/state.js';

export { settle } from './clock.js';

export const identity = (digit) => digit.repeat(64);
export const ME = identity('0');

export const loadLocale = async (path) => JSON.parse(await readFile(new URL(`../../../ui/${path}`, import.meta.url)));

const toastArea = { textContent: '' };
export const lastToast = () => toastArea.textContent;
export const clearToast = () => (toastArea.textContent = '');

/** Conversation logs that page as the engine's do. */
function createLogs() {
  const logs = new Map();
  let count = 0;
  const rows = (conv) => logs.get(conv) ?? logs.set(conv, []).get(conv);
  return {
    rows,
    add(conv, body, fields = {}) {
      count += 1;
      const row = { id: `m${count}`, author: identity('a'), lamport: count, ts: count, state: '', ...fields };
      rows(conv).push({ ...row, mine: row.author === ME, body: JSON.stringify(body) });
      rows(conv).sort((a, b) => a.lamport - b.lamport);
      return row.id;
    },
    page({ conv, limit = 200, before }) {
      return rows(conv)
        .filter((row) => !before || row.lamport < before.lamport)
        .slice(-Math.min(limit, 1000));
    },
    forget({ conv, id, author }) {
      logs.set(
        conv,
        rows(conv).filter((row) => row.id !== id || (author !== undefined && row.author !== author)),
      );
      return { deleted: true };
    },
  };
}

/** @param answers engine methods and shell commands, by name; the result's `answers` can be changed later */
export async function startPage(answers = {}) {
  const logs = createLogs();
  const listeners = new Map();
  const calls = [];
  const page = {
    logs,
    answers: {
      info: () => S.info,
      contacts: () => S.contacts,
      groups: () => S.groups,
      messages: logs.page,
      send: ({ conv, body }) => ({ id: logs.add(conv, JSON.parse(body), { author: ME }), state: 'queued' }),
      'message.forget': logs.forget,
      'meta.put': () => ({}),
      ...answers,
    },
    /** The arguments of each call of that name, so far. */
    calls: (name) => calls.filter((call) => call.name === name).map((call) => call.args),
    order: () => calls.map((call) => call.name),
    emit: (event, payload) => listeners.get(event)?.(payload),
  };

  async function answer(name, args, options) {
    calls.push({ name, args });
    return page.answers[name](args, options);
  }

  globalThis.tavrinShell = {
    invoke: async (command, args, options) =>
      command === 'engine_request'
        ? JSON.stringify(await answer(args.method, args.params))
        : answer(command, args, options),
    listen: (event, handler) => listeners.set(event, handler),
    assetUrl: (path) => `asset:${path}`,
  };
  globalThis.document = { getElementById: () => toastArea, hasFocus: () => false };
  // Failures that a test provokes are logged by the page.
  console.warn = () => {};
  toastArea.textContent = '';
  Object.assign(S, {
    info: { identity: ME, name: 'Me', saved: null },
    contacts: [],
    groups: [],
    meta: {},
    current: null,
  });
  await initI18n('en', { load: loadLocale, preferred: [] });
  return page;
}
