// The invite card: a picture of an invite link with its QR code. `buildCard` lays it out as a list of drawing nodes,
// the same on every platform; `drawCard` paints those nodes on a canvas. Pure apart from the canvas it is handed.

/**
 * @typedef {object} Invite
 * @property {'contact' | 'group' | 'channel' | 'event' | 'meeting' | 'live' | 'circle'} kind
 * @property {string} link
 * @property {string} [name]
 * @property {string} [code] a short code shown on the card
 * @property {number} [until] expiry, Unix ms
 * @property {boolean} [once] works for one person
 * @property {string} [photoKey]
 * @property {string} [chatId]
 * @property {string} [copyText] replaces the caption that "Copy link" copies
 */

export const CARD_SIZE = { portrait: { w: 1080, h: 1350 }, square: { w: 1080, h: 1080 } };
export const BRAND = '#0866FF';
const QR_DARK = '#0F1419';
const WHITE = '#FFFFFF';
const PLACEHOLDER = '#EAF2FF';
export const PALETTES = {
  light: { bg: '#FFFFFF', ink: '#0F1419', muted: '#5B6573', hairline: '#E4E7EC' },
  dark: { bg: '#0B0F17', ink: '#EEF1F6', muted: '#9AA4B2', hairline: '#0B0F17' },
};
export const MARK_BUBBLE = 'M2 22V7.5A5.5 5.5 0 0 1 7.5 2h9A5.5 5.5 0 0 1 22 7.5v9a5.5 5.5 0 0 1-5.5 5.5H2z';
/** Our monogram inside the bubble, stroked. */
export const MARK_GLYPH = 'M7.5 8.5h9M12 8.5v8';
const QUIET = 4;
const WIDTH_FACTOR = { display: 0.56, uiBold: 0.55, ui: 0.52 };

/** @typedef {'display' | 'ui' | 'uiBold'} Font */
/** @typedef {{kind: 'rect', x: number, y: number, w: number, h: number, r: number[], fill: string, opacity?: number, stroke?: string, sw?: number}} RectNode */
/** @typedef {{kind: 'circle', cx: number, cy: number, r: number, fill: string}} CircleNode */
/** @typedef {{kind: 'text', x: number, y: number, size: number, font: Font, fill: string, anchor: 'start' | 'middle', text: string, opacity?: number}} TextNode */
/** @typedef {{kind: 'image', cx: number, cy: number, r: number, href: string}} ImageNode */
/** @typedef {{kind: 'mark', x: number, y: number, s: number, bubble: string, g: string, opacity?: number}} MarkNode */
/** @typedef {{kind: 'qr', x: number, y: number, m: number, n: number, quiet: number, runs: number[][], dark: string, light: string}} QrNode */
/** @typedef {RectNode | CircleNode | TextNode | ImageNode | MarkNode | QrNode} CardNode */

/** @param {string} text @param {number} size @param {Font} font */
const widthOf = (text, size, font) => [...text].length * size * WIDTH_FACTOR[font];

/** Cuts a line to a width, ending it with "…". @param {string} text @param {number} width @param {number} size @param {Font} font */
export function fit(text, width, size, font) {
  const chars = [...text];
  if (widthOf(text, size, font) <= width) return text;
  const room = Math.max(0, Math.floor(width / (size * WIDTH_FACTOR[font])) - 1);
  return `${chars.slice(0, room).join('').trimEnd()}…`;
}

/**
 * Fills words greedily into at most `lines` lines; what is left goes onto the last, which is then fitted.
 * @param {string} text @param {number} width @param {number} size @param {Font} font @param {number} lines
 */
export function wrap(text, width, size, font, lines) {
  const words = text.split(/\s+/).filter(Boolean);
  /** @type {string[]} */
  const out = [];
  let line = '';
  for (const [at, word] of words.entries()) {
    const longer = line ? `${line} ${word}` : word;
    if (!line || widthOf(longer, size, font) <= width) {
      line = longer;
    } else if (out.length < lines - 1) {
      out.push(line);
      line = word;
    } else {
      line = [line, ...words.slice(at)].join(' ');
      break;
    }
  }
  if (line) out.push(line);
  return out.map((one, at) => (at === out.length - 1 ? fit(one, width, size, font) : one));
}

/** "Arisan RT 05" gives "AR"; "?" when nothing is left. @param {string} name */
export function initialsOf(name) {
  const words = String(name ?? '')
    .trim()
    .split(/\s+/)
    .map((word) => word.replace(/^[^\p{L}\p{N}]+/u, ''))
    .filter(Boolean);
  const lettered = words.filter((word) => /^\p{L}/u.test(word));
  const pick = lettered.length ? lettered : words;
  if (!pick.length) return '?';
  const first = [...pick[0]][0];
  const last = pick.length > 1 ? [...pick[pick.length - 1]][0] : '';
  return (first + last).toUpperCase();
}

/** The dark runs of each row of a QR matrix given as "0" and "1": [row, start, length]. @param {number} n @param {string} bits */
export function qrRuns(n, bits) {
  const runs = [];
  for (let row = 0; row < n; row++) {
    for (let col = 0; col < n; col++) {
      if (bits[row * n + col] !== '1') continue;
      const start = col;
      while (col + 1 < n && bits[row * n + col + 1] === '1') col++;
      runs.push([row, start, col - start + 1]);
    }
  }
  return runs;
}

/** Whether the photo goes on the card. @param {Invite['kind']} kind @param {string} privacy @param {boolean} toggle */
export const mayShowPhoto = (kind, privacy, toggle) => toggle && (kind !== 'contact' || privacy === 'all');

/**
 * The card's texts.
 * @param {Record<string, string>} words the "card" section of the card's language
 * @param {{kind: Invite['kind'], name?: string, members?: number | null, until?: number, once?: boolean, code?: string,
 *   date: (ms: number) => string, lang: string, storeLink?: string}} info
 * @param {string} link the invite's code when it has one, else its link
 */
export function cardCopy(words, info, link) {
  const say = (/** @type {string} */ key, /** @type {Record<string, string | number>} */ values = {}) =>
    String(words[key] ?? key).replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
  const kindName = say(`kind.${info.kind}`);
  const n = Number(info.members) || 0;
  let sub = kindName;
  if (info.kind === 'contact') sub = say('sub.contact');
  else if (n > 0 && info.kind !== 'live' && info.kind !== 'circle')
    sub = say(n === 1 && info.lang === 'en' ? 'sub.members.one' : 'sub.members.other', { kind: kindName, n });
  const until = info.until ? say('validUntil', { date: info.date(info.until) }) : '';
  const validity = [until, info.once ? say('once') : ''].filter(Boolean).join(' · ');
  const tagline = say(info.kind === 'channel' || info.kind === 'live' ? 'tagline.public' : 'tagline.private');
  // Without a store to point to, the card asks nobody to install anything.
  const install = info.storeLink ? say('install', { link: info.storeLink }) : '';
  const caption = [say(`lead.${info.kind}`, { name: info.name ?? '' }), link, until, install]
    .filter(Boolean)
    .join('\n');
  return {
    sub,
    validity,
    code: info.code ? say('code', { code: info.code }) : '',
    tagline,
    scan: say('scan'),
    caption,
  };
}

/** @param {number} x @param {number} y @param {number} s @param {string} bubble @param {string} g @returns {MarkNode} */
const mark = (x, y, s, bubble, g, opacity = 0) => ({
  kind: 'mark',
  x,
  y,
  s,
  bubble,
  g,
  ...(opacity ? { opacity } : {}),
});

/**
 * @param {number} x @param {number} y @param {number} size @param {Font} font @param {string} fill
 * @param {'start' | 'middle'} anchor @param {string} words
 * @returns {TextNode}
 */
const text = (x, y, size, font, fill, anchor, words, opacity = 0) => ({
  kind: 'text',
  x,
  y,
  size,
  font,
  fill,
  anchor,
  text: words,
  ...(opacity ? { opacity } : {}),
});

/** @param {number} x @param {number} y @returns {CardNode[]} */
const brandRow = (x, y) => [
  mark(x, y, 64, WHITE, BRAND),
  text(x + 84, y + 48, 46, 'display', WHITE, 'start', 'Tavrin'),
];

/** @param {number} cx @param {number} cy @param {string} name @param {string | null} photo @returns {CardNode[]} */
function avatarNodes(cx, cy, name, photo) {
  const r = 66;
  /** @type {CardNode[]} */
  const nodes = [{ kind: 'circle', cx, cy, r: 72, fill: WHITE }];
  if (photo) return [...nodes, { kind: 'image', cx, cy, r, href: photo }];
  nodes.push({ kind: 'circle', cx, cy, r, fill: PLACEHOLDER });
  nodes.push(text(cx, cy + r * 0.3, Math.round(r * 0.82), 'display', BRAND, 'middle', initialsOf(name)));
  return nodes;
}

/** @typedef {{x: number, y: number, w: number, h: number}} Box */

/** Faint marks over a blue area, kept clear of the plate. @param {Box} area @param {Box} plate */
function texture(area, plate) {
  /** @type {CardNode[]} */
  const nodes = [];
  const size = 44;
  for (let row = 0, y = area.y + 20; y + size <= area.y + area.h - 8; row++, y += 99) {
    for (let x = area.x + 20 + (row % 2 ? 66 : 0); x + size <= area.x + area.w - 8; x += 132) {
      const clear =
        x + size < plate.x - 8 || x > plate.x + plate.w + 8 || y + size < plate.y - 8 || y > plate.y + plate.h + 8;
      if (clear) nodes.push(mark(x, y, size, WHITE, '', 0.06));
    }
  }
  return nodes;
}

/**
 * The white plate and the code centred on it.
 * @param {Box} plate @param {number} box @param {{n: number, bits: string}} matrix @param {boolean} light
 */
function plateNodes(plate, box, matrix, light) {
  const { n, bits } = matrix;
  const m = Math.max(1, Math.floor(box / (n + 2 * QUIET)));
  const side = m * (n + 2 * QUIET);
  const x = Math.round(plate.x + (plate.w - side) / 2 + QUIET * m);
  const y = Math.round(plate.y + (plate.h - side) / 2 + QUIET * m);
  /** @type {RectNode} */
  const rect = { kind: 'rect', ...plate, r: [44, 44, 44, 0], fill: WHITE };
  if (light) Object.assign(rect, { stroke: PALETTES.light.hairline, sw: 2 });
  /** @type {QrNode} */
  const qr = { kind: 'qr', x, y, m, n, quiet: QUIET, runs: qrRuns(n, bits), dark: QR_DARK, light: '' };
  return { nodes: [rect, qr], qr: { x, y, size: m * n } };
}

/**
 * @param {{format: 'portrait' | 'square', theme: 'light' | 'dark', title: string, photo: string | null,
 *   copy: ReturnType<typeof cardCopy>, matrix: {n: number, bits: string}}} input
 */
export function buildCard({ format, theme, title, photo, copy, matrix }) {
  const { w, h } = CARD_SIZE[format];
  const palette = PALETTES[theme];
  const light = theme === 'light';
  /** @type {CardNode[]} */
  const nodes = [{ kind: 'rect', x: 0, y: 0, w, h, r: [0, 0, 0, 0], fill: palette.bg }];
  /**
   * @param {string[]} all @param {number} x @param {number} y @param {number} step @param {number} size
   * @param {Font} font @param {string} fill @param {'start' | 'middle'} anchor
   */
  const lines = (all, x, y, step, size, font, fill, anchor, opacity = 0) =>
    all.map((one, at) => text(x, y + at * step, size, font, fill, anchor, one, opacity));
  if (format === 'portrait') {
    const plate = { x: 230, y: 372, w: 620, h: 620 };
    const panel = { x: 0, y: 0, w, h: 660 };
    nodes.push({ kind: 'rect', ...panel, r: [0, 0, 0, 0], fill: BRAND }, ...texture(panel, plate));
    nodes.push(...brandRow(72, 64), ...avatarNodes(144, 252, title, photo));
    nodes.push(text(244, 248, 56, 'display', WHITE, 'start', fit(title, 772, 56, 'display')));
    nodes.push(text(244, 300, 32, 'ui', WHITE, 'start', fit(copy.sub, 772, 32, 'ui'), 0.9));
    const drawn = plateNodes(plate, 580, matrix, light);
    nodes.push(...drawn.nodes);
    let y = 1066;
    const mid = w / 2;
    if (copy.validity) {
      nodes.push(text(mid, y, 32, 'uiBold', palette.ink, 'middle', fit(copy.validity, 952, 32, 'uiBold')));
      y += 48;
    }
    if (copy.code) {
      nodes.push(text(mid, y, 28, 'ui', palette.muted, 'middle', fit(copy.code, 952, 28, 'ui')));
      y += 44;
    }
    y = Math.max(y + 34, 1218);
    const tagline = wrap(copy.tagline, 936, 34, 'display', 2);
    nodes.push(...lines(tagline, mid, y, 46, 34, 'display', palette.ink, 'middle'));
    // One line step below the tagline, and 6 more.
    y += tagline.length * 46 + 6;
    nodes.push(text(mid, y, 26, 'ui', palette.muted, 'middle', fit(copy.scan, 952, 26, 'ui')));
    return { w, h, nodes, qr: drawn.qr };
  }
  const plate = { x: 470, y: 110, w: 580, h: 580 };
  const column = { x: 0, y: 0, w: 440, h };
  nodes.push({ kind: 'rect', ...column, r: [0, 0, 0, 0], fill: BRAND }, ...texture(column, plate));
  nodes.push(...brandRow(64, 64), ...avatarNodes(130, 300, title, photo));
  const titleLines = wrap(title, 312, 48, 'display', 2);
  nodes.push(...lines(titleLines, 64, 450, 58, 48, 'display', WHITE, 'start'));
  const subTop = 450 + (titleLines.length - 1) * 58 + 4 + 38;
  nodes.push(...lines(wrap(copy.sub, 312, 28, 'ui', 2), 64, subTop, 38, 28, 'ui', WHITE, 'start', 0.9));
  const tagline = wrap(copy.tagline, 320, 28, 'display', 4);
  nodes.push(...lines(tagline, 64, h - 64 - tagline.length * 38 + 28, 38, 28, 'display', WHITE, 'start'));
  const drawn = plateNodes(plate, 568, matrix, light);
  nodes.push(...drawn.nodes);
  const mid = plate.x + plate.w / 2;
  let y = 770;
  if (copy.validity) {
    const validity = wrap(copy.validity, 580, 30, 'uiBold', 2);
    nodes.push(...lines(validity, mid, y, 42, 30, 'uiBold', palette.ink, 'middle'));
    y += validity.length * 42;
  }
  if (copy.code) {
    nodes.push(text(mid, y + 4, 26, 'ui', palette.muted, 'middle', copy.code));
    y += 4 + 46;
  }
  nodes.push(...lines(wrap(copy.scan, 580, 25, 'ui', 3), mid, y + 24, 36, 25, 'ui', palette.muted, 'middle'));
  return { w, h, nodes, qr: drawn.qr };
}

/**
 * Paints a card. `fonts` maps each font to a CSS font family list; `images` maps a photo's href to a bitmap.
 * @param {CanvasRenderingContext2D} ctx
 * @param {ReturnType<typeof buildCard>} card
 * @param {Record<Font, string>} fonts
 * @param {(d: string) => Path2D} path2d
 * @param {Map<string, CanvasImageSource>} images
 */
export function drawCard(ctx, card, fonts, path2d, images) {
  const weight = { display: 600, ui: 400, uiBold: 600 };
  for (const node of card.nodes) {
    ctx.save();
    if ('opacity' in node && node.opacity !== undefined) ctx.globalAlpha = node.opacity;
    if (node.kind === 'rect') {
      const [tl, tr, br, bl] = node.r;
      const { x, y, w, h } = node;
      ctx.beginPath();
      ctx.moveTo(x + tl, y);
      ctx.lineTo(x + w - tr, y);
      ctx.arcTo(x + w, y, x + w, y + tr, tr);
      ctx.lineTo(x + w, y + h - br);
      ctx.arcTo(x + w, y + h, x + w - br, y + h, br);
      ctx.lineTo(x + bl, y + h);
      ctx.arcTo(x, y + h, x, y + h - bl, bl);
      ctx.lineTo(x, y + tl);
      ctx.arcTo(x, y, x + tl, y, tl);
      ctx.closePath();
      ctx.fillStyle = node.fill;
      ctx.fill();
      if (node.stroke) {
        ctx.strokeStyle = node.stroke;
        ctx.lineWidth = node.sw ?? 1;
        ctx.stroke();
      }
    } else if (node.kind === 'circle') {
      ctx.beginPath();
      ctx.arc(node.cx, node.cy, node.r, 0, 2 * Math.PI);
      ctx.fillStyle = node.fill;
      ctx.fill();
    } else if (node.kind === 'mark') {
      ctx.translate(node.x, node.y);
      ctx.scale(node.s / 24, node.s / 24);
      ctx.scale(1.2, 1.2);
      ctx.translate(-2, -2);
      ctx.fillStyle = node.bubble;
      ctx.fill(path2d(MARK_BUBBLE));
      if (node.g) {
        Object.assign(ctx, { strokeStyle: node.g, lineWidth: 2.2, lineCap: 'round', lineJoin: 'round' });
        ctx.stroke(path2d(MARK_GLYPH));
      }
    } else if (node.kind === 'qr') {
      ctx.fillStyle = node.dark;
      for (const [row, start, length] of node.runs)
        ctx.fillRect(node.x + start * node.m, node.y + row * node.m, length * node.m, node.m);
    } else if (node.kind === 'text') {
      ctx.font = `${weight[node.font]} ${node.size}px ${fonts[node.font]}`;
      Object.assign(ctx, { fillStyle: node.fill, textBaseline: 'alphabetic' });
      ctx.textAlign = node.anchor === 'middle' ? 'center' : 'left';
      ctx.fillText(node.text, node.x, node.y);
    } else if (node.kind === 'image') {
      const picture = images.get(node.href);
      if (picture) {
        ctx.beginPath();
        ctx.arc(node.cx, node.cy, node.r, 0, 2 * Math.PI);
        ctx.clip();
        ctx.drawImage(picture, node.cx - node.r, node.cy - node.r, 2 * node.r, 2 * node.r);
      }
    }
    ctx.restore();
  }
}
