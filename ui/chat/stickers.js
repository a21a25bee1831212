// The twelve built-in static stickers: the brand bubble with a face, drawn as SVG of our own making.

import { html, svg } from 'lit-html';

export const STICKERS = [
  ['hi', 'Hi'],
  ['thanks', 'Thank you'],
  ['ok', 'OK'],
  ['haha', 'Haha'],
  ['love', 'Love'],
  ['wow', 'Wow'],
  ['sad', 'Sad'],
  ['sleepy', 'Good night'],
  ['go', 'On my way'],
  ['think', 'Hmm'],
  ['secret', 'Just between us'],
  ['party', 'Congrats'],
].map(([id, name]) => ({ id, name }));

const BLUE = '#0866FF';
const INK = '#0B1B3A';
const BLUSH = '#FF8FA3';

/** @param {string} id */
export const stickerName = (id) => STICKERS.find((sticker) => sticker.id === id)?.name ?? id;

// The bubble: a rounded rectangle whose bottom-left corner is square, the tail of a speech bubble.
const BUBBLE = 'M28 14h64a18 18 0 0 1 18 18v50a18 18 0 0 1-18 18H10V32a18 18 0 0 1 18-18z';

const eyes = {
  open: svg`<circle cx="47" cy="52" r="5" fill="${INK}"/><circle cx="73" cy="52" r="5" fill="${INK}"/>`,
  happy: svg`<path d="M41 54q6-8 12 0M67 54q6-8 12 0" fill="none" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`,
  closed: svg`<path d="M41 52q6 6 12 0M67 52q6 6 12 0" fill="none" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`,
  wide: svg`<circle cx="47" cy="51" r="7" fill="${INK}"/><circle cx="73" cy="51" r="7" fill="${INK}"/><circle cx="49" cy="49" r="2" fill="#fff"/><circle cx="75" cy="49" r="2" fill="#fff"/>`,
  wink: svg`<circle cx="47" cy="52" r="5" fill="${INK}"/><path d="M67 53q6-6 12 0" fill="none" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`,
  side: svg`<circle cx="50" cy="51" r="5" fill="${INK}"/><circle cx="76" cy="51" r="5" fill="${INK}"/>`,
};

const mouths = {
  smile: svg`<path d="M50 64q10 10 20 0" fill="none" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`,
  grin: svg`<path d="M47 62h26q-2 13-13 13t-13-13z" fill="${INK}"/><path d="M52 69q8 5 16 0" fill="${BLUSH}"/>`,
  o: svg`<ellipse cx="60" cy="68" rx="6" ry="7" fill="${INK}"/>`,
  sad: svg`<path d="M50 71q10-9 20 0" fill="none" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`,
  flat: svg`<path d="M52 68h16" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`,
  hush: svg`<path d="M52 68h16" stroke="${INK}" stroke-width="4" stroke-linecap="round"/><rect x="57" y="58" width="6" height="20" rx="3" fill="${BLUE}"/>`,
};

const blush = svg`<ellipse cx="39" cy="63" rx="5" ry="3" fill="${BLUSH}" opacity=".8"/><ellipse cx="81" cy="63" rx="5" ry="3" fill="${BLUSH}" opacity=".8"/>`;

/** Each sticker's face and its small symbol. @type {Record<string, import('lit-html').SVGTemplateResult>} */
const FEATURES = {
  hi: svg`${eyes.happy}${mouths.smile}${blush}<path d="M96 8l4 8M106 14l-6 4M88 10l2 8" stroke="${BLUE}" stroke-width="3" stroke-linecap="round"/>`,
  thanks: svg`${eyes.closed}${mouths.smile}${blush}<path d="M98 10c3-5 10-2 8 3l-8 8-8-8c-2-5 5-8 8-3z" fill="${BLUSH}"/>`,
  ok: svg`${eyes.wink}${mouths.smile}<circle cx="102" cy="14" r="9" fill="#14804A"/><path d="M97 14l4 4 6-7" fill="none" stroke="#fff" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>`,
  haha: svg`${eyes.happy}${mouths.grin}<path d="M33 44l-6-3M87 44l6-3" stroke="${BLUE}" stroke-width="3" stroke-linecap="round"/>`,
  love: svg`${eyes.happy}${mouths.smile}${blush}<path d="M100 6c4-6 13-2 10 4l-10 10-10-10c-3-6 6-10 10-4z" fill="#E5322D"/>`,
  wow: svg`${eyes.wide}${mouths.o}<path d="M102 4v12M102 21v2" stroke="#F5A623" stroke-width="4" stroke-linecap="round"/>`,
  sad: svg`${eyes.open}${mouths.sad}<path d="M44 60q-3 6 0 8q3-2 0-8z" fill="#5AA2FF"/>`,
  sleepy: svg`${eyes.closed}${mouths.flat}<text x="92" y="18" font-family="sans-serif" font-size="14" font-weight="700" fill="${INK}">z</text><text x="102" y="10" font-family="sans-serif" font-size="10" font-weight="700" fill="${INK}">z</text>`,
  go: svg`${eyes.side}${mouths.smile}<path d="M92 10h14l-4-4M106 10l-4 4M90 18h10" fill="none" stroke="${BLUE}" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>`,
  think: svg`${eyes.side}${mouths.flat}<circle cx="98" cy="14" r="3" fill="${INK}"/><circle cx="106" cy="7" r="4" fill="${INK}"/>`,
  secret: svg`${eyes.wink}${mouths.hush}`,
  party: svg`${eyes.happy}${mouths.grin}<path d="M92 4l4 10M104 4l-2 10M110 12l-8 4" stroke="#F5A623" stroke-width="3" stroke-linecap="round"/><circle cx="90" cy="18" r="2" fill="#E5322D"/><circle cx="110" cy="4" r="2" fill="#14804A"/>`,
};

const UNKNOWN = svg`<text x="60" y="72" text-anchor="middle" font-family="sans-serif" font-size="34" font-weight="700" fill="${BLUE}">?</text>`;

/**
 * The drawing of a built-in sticker, or the bubble with a question mark for any other id.
 * @param {string} id @param {number} [size]
 */
export function stickerSvg(id, size = 120) {
  const features = Object.hasOwn(FEATURES, id) ? FEATURES[id] : UNKNOWN;
  return html`<svg width=${size} height=${size} viewBox="0 0 120 120" aria-hidden="true">
    <path d=${BUBBLE} transform="translate(3 4)" fill=${BLUE} opacity=".18" />
    <path d=${BUBBLE} fill=${BLUE} />
    <path d="M24 30a14 14 0 0 1 12-9" fill="none" stroke="#fff" stroke-width="4" stroke-linecap="round" opacity=".35" />
    <rect x="24" y="30" width="72" height="56" rx="22" fill="#fff" />
    ${features}
  </svg>`;
}
