// How a meeting is passed on: its link, and its calendar entry.

/** @param {string} chatId @param {string} meetingId @param {boolean} passcode */
export const meetingLink = (chatId, meetingId, passcode) =>
  `tavrin://meet/${encodeURIComponent(chatId)}/${meetingId}${passcode ? '?pc=1' : ''}`;

/** @param {string} text */
export function parseMeetingLink(text) {
  const match = /^tavrin:\/\/meet\/([^/?#]+)\/([0-9a-f]{8,64})(\?pc=1)?$/.exec(String(text).trim());
  if (!match) return null;
  try {
    return { chatId: decodeURIComponent(match[1]), meetingId: match[2], passcode: Boolean(match[3]) };
  } catch {
    return null;
  }
}

const encoder = new TextEncoder();

/** Cuts a calendar line into pieces of at most 75 octets, then 74 after the folding blank, never inside a character. @param {string} line */
export function icsFold(line) {
  const pieces = [];
  let piece = '';
  let octets = 0;
  let limit = 75;
  for (const char of line) {
    const size = encoder.encode(char).length;
    if (octets + size > limit) {
      pieces.push(piece);
      piece = '';
      octets = 0;
      limit = 74;
    }
    piece += char;
    octets += size;
  }
  pieces.push(piece);
  return pieces.join('\r\n ');
}

/** @param {string} text */
const icsText = (text) => text.replace(/[\\;,]/g, (char) => `\\${char}`).replace(/\r\n|\r|\n/g, '\\n');

/** @param {number} ms */
const icsTime = (ms) =>
  new Date(ms)
    .toISOString()
    .replace(/[-:]/g, '')
    .replace(/\.\d{3}/, '');

/**
 * @param {{uid: string, title: string, start: number, minutes: number, link: string, note?: string, joinLabel?: string}} event
 * @param {number} [now]
 */
export function meetingIcs({ uid, title, start, minutes, link, note, joinLabel }, now = Date.now()) {
  const bare = (/** @type {string} */ text) => text.replace(/[\r\n]/g, '');
  const join = joinLabel || `Join in Tavrin: ${bare(link)}`;
  const lines = [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//Tavrin//Meeting//EN',
    'BEGIN:VEVENT',
    `UID:${bare(uid)}@tavrin`,
    `DTSTAMP:${icsTime(now)}`,
    `DTSTART:${icsTime(start)}`,
    `DTEND:${icsTime(start + minutes * 60_000)}`,
    `SUMMARY:${icsText(title)}`,
    `DESCRIPTION:${icsText(note ? `${note}\n${join}` : join)}`,
    `URL:${bare(link)}`,
    'END:VEVENT',
    'END:VCALENDAR',
  ];
  return `${lines.map(icsFold).join('\r\n')}\r\n`;
}
