// What a window has and Node.js 18 lacks. Import it before any module that needs it.

import { webcrypto } from 'node:crypto';

globalThis.crypto ??= webcrypto;

/** Only the track list: enough for the rules that put captured tracks together. */
globalThis.MediaStream ??= class {
  #tracks = [];
  id = crypto.randomUUID();
  constructor(tracks = []) {
    this.#tracks = [...tracks];
  }
  addTrack(track) {
    this.#tracks.push(track);
  }
  removeTrack(track) {
    this.#tracks = this.#tracks.filter((one) => one !== track);
  }
  getTracks() {
    return [...this.#tracks];
  }
  getAudioTracks() {
    return this.#tracks.filter((one) => one.kind === 'audio');
  }
  getVideoTracks() {
    return this.#tracks.filter((one) => one.kind === 'video');
  }
};

/** A system in light mode that never changes. */
globalThis.matchMedia ??= () => ({ matches: false, addEventListener() {}, removeEventListener() {} });
