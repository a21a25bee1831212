// What a window has and Node.js 18 lacks. Import it before any module that needs it.

import { webcrypto } from 'node:crypto';

globalThis.crypto ??= webcrypto;
