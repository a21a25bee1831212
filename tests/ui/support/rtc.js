// A peer connection as the meeting code uses it, for Node.js: descriptions name the certificate's fingerprint and
// the tracks sent, and setting a description of the far end hands its tracks over. No media flows.

let serial = 0;
/** Every track ever sent, by id, so that the far end can receive it. */
const sent = new Map();

export class FakeCertificate {
  constructor() {
    serial += 1;
    this.fp = `${serial.toString(16).padStart(2, '0')}:AB:CD`;
  }
  getFingerprints() {
    return [{ algorithm: 'sha-256', value: this.fp }];
  }
}

export class FakePeerConnection extends EventTarget {
  /** @type {FakePeerConnection[]} */
  static all = [];
  /** @type {FakeCertificate[]} */
  static certificates = [];
  static async generateCertificate() {
    const certificate = new FakeCertificate();
    FakePeerConnection.certificates.push(certificate);
    return certificate;
  }
  static reset() {
    FakePeerConnection.all = [];
    FakePeerConnection.certificates = [];
  }

  constructor(config = {}) {
    super();
    this.certificate = config.certificates?.[0] ?? new FakeCertificate();
    /** The fingerprint a far end put in its description: set by a test to play someone in the middle. */
    this.fpOverride = null;
    this.transceivers = [];
    this.localDescription = null;
    this.remoteDescription = null;
    this.signalingState = 'stable';
    this.connectionState = 'new';
    /** @type {Map<string, MediaStream>} the far end's streams, by the names its descriptions give them */
    this.received = new Map();
    FakePeerConnection.all.push(this);
  }

  addTransceiver(trackOrKind, { direction = 'sendrecv', streams = [] } = {}) {
    const track = typeof trackOrKind === 'string' ? null : trackOrKind;
    const kind = track ? track.kind : trackOrKind;
    const transceiver = {
      direction,
      /** @type {string | null} the direction last agreed with the far end */
      currentDirection: null,
      receiver: { track: { kind } },
      sender: {
        track,
        streams,
        replaceTrack: async (next) => void (transceiver.sender.track = next),
        setStreams: (...next) => void (transceiver.sender.streams = next),
      },
    };
    this.transceivers.push(transceiver);
    return transceiver;
  }
  addTrack(track, ...streams) {
    return this.addTransceiver(track, { streams }).sender;
  }
  getTransceivers() {
    return [...this.transceivers];
  }
  /** The tracks going out, with their streams. */
  sending() {
    return this.transceivers.filter((one) => one.sender.track).map((one) => one.sender);
  }
  /** The tracks that reach the far end: only a line agreed to send carries its track there. */
  reaching() {
    return this.transceivers
      .filter((one) => one.sender.track && /send/.test(one.currentDirection ?? ''))
      .map((one) => one.sender.track);
  }
  /** A finished offer and answer fix each line's direction. */
  agree() {
    for (const one of this.transceivers) one.currentDirection = one.direction;
  }

  describe(type) {
    const lines = ['v=0', `a=fingerprint:sha-256 ${this.fpOverride ?? this.certificate.fp}`];
    for (const { track, streams } of this.sending()) {
      const stream = streams[0];
      track.id ??= `t${(serial += 1)}`;
      sent.set(track.id, { track });
      lines.push(`m=${track.kind}`, `a=msid:${stream?.id ?? '-'} ${track.id}`);
    }
    return { type, sdp: `${lines.join('\r\n')}\r\n` };
  }
  async createOffer() {
    return this.describe('offer');
  }
  async createAnswer() {
    return this.describe('answer');
  }
  async setLocalDescription(description) {
    this.localDescription = description;
    this.signalingState = description.type === 'offer' ? 'have-local-offer' : 'stable';
    if (description.type === 'answer') this.agree();
    this.connectIfReady();
  }
  async setRemoteDescription(description) {
    this.remoteDescription = description;
    this.signalingState = description.type === 'offer' ? 'have-remote-offer' : 'stable';
    // As in a web view, a received stream takes the id that the far end's description gives it.
    for (const [, name, id] of description.sdp.matchAll(/^a=msid:(\S+) (\S+)\r?$/gm)) {
      const { track } = sent.get(id) ?? {};
      if (!track) continue;
      let stream;
      if (name !== '-') {
        stream = this.received.get(name) ?? Object.assign(new MediaStream(), { id: name });
        stream.addTrack(track);
        this.received.set(name, stream);
      }
      const event = new Event('track');
      Object.assign(event, { track, streams: stream ? [stream] : [] });
      this.dispatchEvent(event);
    }
    if (description.type === 'offer') {
      // The offer's own lines, on which the answering side puts its tracks.
      for (const kind of ['audio', 'video']) this.addTransceiver(kind, { direction: 'recvonly' });
    } else this.agree();
    this.connectIfReady();
  }
  connectIfReady() {
    if (this.localDescription && this.remoteDescription && this.signalingState === 'stable') this.setState('connected');
  }
  /** @param {string} next */
  setState(next) {
    if (this.connectionState === next) return;
    this.connectionState = next;
    queueMicrotask(() => this.dispatchEvent(new Event('connectionstatechange')));
  }
  /** The fingerprint of the far end's description. */
  remoteFp() {
    return /a=fingerprint:\S+ (\S+)/.exec(this.remoteDescription?.sdp ?? '')?.[1] ?? null;
  }
  close() {
    this.connectionState = 'closed';
  }
}
