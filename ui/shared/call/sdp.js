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

/**
 * The addresses on which this machine's WebRTC stack listens for a media section: IPv4 before IPv6, each once,
 * then the engine's own private addresses and loopback. No link-local or mDNS name: the relay cannot reach them.
 * @param {string} localSdp
 * @param {string[]} localIps
 * @returns {string[]}
 */
export function relayAddresses(localSdp, localIps) {
  /** @type {string[]} */
  const found = [];
  for (const line of lines(localSdp)) {
    if (!line.startsWith('a=candidate:')) continue;
    const [, component, transport, , address, , typ, kind] = line.split(' ');
    if (component !== '1' || transport.toLowerCase() !== 'udp' || typ !== 'typ' || kind !== 'host') continue;
    if (/^fe80/i.test(address) || address.endsWith('.local') || found.includes(address)) continue;
    found.push(address);
  }
  const v4 = found.filter((address) => !address.includes(':'));
  const ordered = [...v4, ...found.filter((address) => address.includes(':'))];
  for (const address of [...localIps, LOOPBACK]) if (!ordered.includes(address)) ordered.push(address);
  return ordered;
}

/** @param {string} sdp */
const firstMid = (sdp) =>
  lines(sdp ?? '')
    .find((line) => line.startsWith('a=mid:'))
    ?.slice('a=mid:'.length);

/**
 * Gives the stack remote candidates that all lead to the engine's relay port on this machine.
 * @param {RTCPeerConnection} pc
 * @param {number} port
 * @param {string[]} localIps
 */
export async function addProxyCandidates(pc, port, localIps) {
  const local = pc.localDescription?.sdp ?? '';
  const sdpMid = firstMid(pc.remoteDescription?.sdp ?? '') ?? firstMid(local) ?? '0';
  let n = 0;
  for (const address of relayAddresses(local, localIps)) {
    n += 1;
    const candidate = `candidate:${9000 + n} 1 udp ${2122260223 - n} ${address} ${port} typ host`;
    // A family that the stack cannot use is refused; the others still serve.
    await pc.addIceCandidate({ candidate, sdpMid, sdpMLineIndex: 0 }).catch(() => undefined);
  }
}

/**
 * Resolves once candidate gathering is complete, or after `ms`.
 * @param {RTCPeerConnection} pc
 */
export function waitGathering(pc, ms = 2500) {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      pc.removeEventListener('icegatheringstatechange', check);
      resolve(undefined);
    };
    const check = () => pc.iceGatheringState === 'complete' && done();
    const timer = setTimeout(done, ms);
    pc.addEventListener('icegatheringstatechange', check);
  });
}

/** @param {string} sdp */
const fingerprintOf = (sdp) =>
  (
    lines(sdp)
      .find((line) => line.startsWith('a=fingerprint:'))
      ?.split(' ')[1] ?? ''
  ).toUpperCase();

/**
 * The five digits that both sides of a call show: they agree only when each side saw the other's own key.
 * @param {string} localSdp
 * @param {string} remoteSdp
 * @returns {Promise<string | null>}
 */
export async function securityCode(localSdp, remoteSdp) {
  const joined = [fingerprintOf(localSdp), fingerprintOf(remoteSdp)].sort().join('|');
  if (joined.length < 10) return null;
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(`tavrin-call-sas-v1|${joined}`));
  return String(new DataView(digest).getUint32(0) % 100_000).padStart(5, '0');
}

/** What a stream may be called in a description's "msid" lines. */
const STREAM_NAME = /^[0-9A-Za-z._-]{1,64}$/;

/**
 * Names each sent stream for the person whose media it is, so that a far end, however many relays down, can
 * tell whose tracks arrive. `ownerOf` gives the person for a local stream id, or null to keep the id.
 * @param {string} sdp
 * @param {(streamId: string) => string | null} ownerOf
 * @returns {string}
 */
export function nameStreams(sdp, ownerOf) {
  return sdp.replace(/^(a=(?:ssrc:\d+ )?msid:)(\S+)/gm, (line, head, id) => {
    const owner = id === '-' ? null : ownerOf(id);
    return owner && STREAM_NAME.test(owner) ? `${head}${owner}` : line;
  });
}
