// Session descriptions that reveal no address of this machine: media runs through the engine's relay on loopback.

const LOOPBACK = '127.0.0.1';

/**
 * @param {string} sdp
 * @returns {string[]}
 */
function lines(sdp) {
  return sdp.split(/\r?\n/).filter((line) => line !== '');
}

/**
 * @param {string} line
 * @returns {boolean}
 */
function isCandidate(line) {
  return line.startsWith('a=candidate') || line === 'a=end-of-candidates';
}

/**
 * The connection lines name the address that the stack would use, so they are pointed at loopback as well.
 * @param {string} line
 * @returns {string}
 */
function hideConnection(line) {
  return line.startsWith('c=IN IP') ? `c=IN IP4 ${LOOPBACK}` : line;
}

/**
 * The description that goes on the wire: no candidates and no own address.
 * @param {string} sdp
 * @returns {string}
 */
export function stripCandidates(sdp) {
  const kept = lines(sdp)
    .filter((line) => !isCandidate(line))
    .map(hideConnection);
  return `${kept.join('\r\n')}\r\n`;
}

/**
 * The description whose only candidates are the local relay port, once after each media section line.
 * @param {string} sdp
 * @param {number} proxyPort
 * @returns {string}
 */
export function tunnelSdp(sdp, proxyPort) {
  /** @type {string[]} */
  const out = [];
  for (const line of lines(sdp)) {
    if (isCandidate(line)) continue;
    out.push(hideConnection(line));
    if (line.startsWith('m=')) {
      out.push(`a=candidate:1 1 udp 2130706431 ${LOOPBACK} ${proxyPort} typ host`, 'a=end-of-candidates');
    }
  }
  return `${out.join('\r\n')}\r\n`;
}

/**
 * @param {string} sdp
 * @returns {boolean} whether a candidate or connection line names an IPv4 address other than loopback
 */
export function sdpLeaksAddress(sdp) {
  const dotted = /\b\d{1,3}(?:\.\d{1,3}){3}\b/g;
  return lines(sdp).some((line) => {
    if (line.startsWith('a=candidate')) return (line.match(dotted) ?? []).some((address) => address !== LOOPBACK);
    if (line.startsWith('c=IN IP4')) return line.slice('c=IN IP4'.length).trim() !== LOOPBACK;
    return false;
  });
}
