// Which part of a long thread is in the document, and where it is scrolled to.
//
// Only a window of messages is drawn. It grows as the reader nears either edge; the browser's scroll anchoring
// keeps the text still meanwhile.

import { hasOlder, loadRows, rowsOf, threadOf } from '../core/conversations.js';
import { attempt, bodySent, chatSwitched } from '../core/events.js';
import { jumpRequested } from '../core/navigation.js';
import { S } from '../core/state.js';
import { debounce } from '../core/timing.js';
import { afterDraw, redraw, redrawNow } from '../core/view.js';
import { kindOf } from '../shared/bodies.js';
import { view } from './viewState.js';

/** @typedef {import('../shared/fold.js').Message} Message */

const STEP = 40;
const WINDOW_MAX = 600;
const AT_END_PX = 80;
const AWAY_PX = 300;
const EDGE_PX = 600;
const HIGHLIGHT_MS = 1800;

/** The ids at the window's two ends; no `last` means that it follows the newest message. */
let range = { first: '', last: '', size: STEP };
/** Whether the view keeps to the end as the thread grows. */
let following = true;
let lastTop = 0;
let readingBack = false;
/** @type {HTMLElement | null} */
let scroller = null;

const messages = () => (S.current ? threadOf(S.current).messages : []);

/** @param {Message[]} all */
function bounds(all) {
  const [first, last] = [range.first, range.last].map((id) =>
    id ? all.findIndex((message) => message.id === id) : -1,
  );
  let end = last + 1 || all.length;
  if (range.last && last < 0 && first >= 0) end = Math.min(all.length, first + range.size);
  const start = first >= 0 ? first : Math.max(0, end - Math.max(range.size, STEP));
  return following && end - start > WINDOW_MAX ? [end - STEP, end] : [start, end];
}

/** @param {Message[]} all @param {number} start @param {number} end */
function setBounds(all, start, end) {
  const first = all[Math.max(0, start)]?.id ?? '';
  range = {
    first,
    last: end < all.length ? all[end - 1].id : '',
    size: Math.min(end, all.length) - Math.max(0, start),
  };
}

/** The messages to draw, and the one just before them. @param {Message[]} all */
export function windowOf(all) {
  const [start, end] = bounds(all);
  setBounds(all, start, end);
  return { shown: all.slice(start, end), before: all[start - 1] };
}

function keepToEnd() {
  if (!scroller || !following) return;
  scroller.scrollTop = scroller.scrollHeight;
  lastTop = scroller.scrollTop;
}

/** The window follows the newest message again, from the next draw on. */
function followNewest() {
  if (range.last) range = { first: '', last: '', size: STEP };
  following = true;
  view.awayFrom = null;
}

export function goToNewest() {
  followNewest();
  redrawNow();
  keepToEnd();
}

/** @param {string} conv */
async function readFurtherBack(conv) {
  if (readingBack || !hasOlder(conv)) return;
  readingBack = true;
  const known = rowsOf(conv).length;
  await attempt(async () => {
    await loadRows(conv, (rows) => rows.length > known);
    redraw();
  });
  readingBack = false;
}

/** @param {HTMLElement} element */
function growAtEdges(element) {
  const all = messages();
  const [start, end] = bounds(all);
  const nearTop = element.scrollTop < EDGE_PX;
  if (nearTop && start > 0) {
    // The browser anchors nothing while scrolled to the very top.
    element.scrollTop ||= 1;
    setBounds(all, start - STEP, end);
    redraw();
  } else if (end < all.length && element.scrollHeight - element.scrollTop - element.clientHeight < EDGE_PX) {
    setBounds(all, start, end + STEP);
    redraw();
  } else if (nearTop && S.current) {
    readFurtherBack(S.current);
  }
}

export function onScroll() {
  if (!scroller) return;
  const { scrollTop, scrollHeight, clientHeight } = scroller;
  const distance = range.last ? Infinity : scrollHeight - scrollTop - clientHeight;
  // A picture that loads also moves the end away; only scrolling up leaves it.
  if (distance <= AT_END_PX) following = true;
  else if (scrollTop < lastTop) following = false;
  lastTop = scrollTop;

  const away = !following && distance > AWAY_PX;
  if (away !== Boolean(view.awayFrom)) {
    view.awayFrom = away
      ? (messages()
          .filter((message) => !message.sys)
          .at(-1)?.id ?? null)
      : null;
    redraw();
  }
  growAtEdges(scroller);
}

const endHighlight = debounce(HIGHLIGHT_MS, () => {
  view.highlight = null;
  redraw();
});

/** @param {string} id */
function showMessage(id) {
  const all = messages();
  const at = all.findIndex((message) => message.id === id);
  if (at < 0) return;
  const [start, end] = bounds(all);
  if (at < start || at >= end) setBounds(all, at - STEP, at + STEP);
  following = false;
  Object.assign(view, { highlight: id, dividerId: null });
  redrawNow();
  scroller?.querySelector('.highlight')?.scrollIntoView({ block: 'center' });
  onScroll();
  endHighlight();
}

export function installScroller() {
  const sizes = new ResizeObserver(keepToEnd);
  // Scrolled to the end after the next draw: a chat just opened, or one's own message just sent.
  let toEnd = false;
  chatSwitched.on(() => {
    toEnd = true;
    range = { first: '', last: '', size: STEP };
    following = true;
  });
  afterDraw.on(() => {
    const drawn = document.getElementById('thread');
    if (drawn !== scroller) {
      scroller = drawn;
      sizes.disconnect();
      for (const element of drawn ? [drawn, ...drawn.children] : []) sizes.observe(element);
    }
    if (toEnd) keepToEnd();
    toEnd = false;
    if (scroller) growAtEdges(scroller);
  });
  bodySent.on(({ conv, id, body }) => {
    if (conv !== S.current || !kindOf(body.t).counts || !threadOf(conv).byId.has(id)) return;
    Object.assign(view, { newId: id, dividerId: null });
    // The sender draws next; one draw shows the bubble.
    followNewest();
    toEnd = true;
    redraw();
  });
  jumpRequested.on(showMessage);
}
