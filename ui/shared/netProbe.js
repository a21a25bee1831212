// Whether the internet answers: several check addresses at different operators are asked at once, and the first
// answer settles it. HTTPS keeps a captive portal from answering in their place.

export const PROBE_TIMEOUT_MS = 4000;

/**
 * @param {typeof fetch} fetcher
 * @param {{hosts: string[], timeoutMs?: number, noCors?: boolean}} options
 * @returns {Promise<'ok' | 'fail'>} never rejects
 */
export function probeInternet(fetcher, { hosts, timeoutMs = PROBE_TIMEOUT_MS, noCors = false }) {
  if (hosts.length === 0) return Promise.resolve('fail');
  const controllers = hosts.map(() => new AbortController());
  return new Promise((resolve) => {
    let left = hosts.length;
    const failed = () => {
      left -= 1;
      if (left === 0) resolve('fail');
    };
    hosts.forEach((host, at) => {
      const controller = controllers[at];
      const timer = setTimeout(() => controller.abort(), timeoutMs);
      const url = `${host}${host.includes('?') ? '&' : '?'}t=${Date.now()}`;
      Promise.resolve()
        .then(() => fetcher(url, { cache: 'no-store', mode: noCors ? 'no-cors' : 'cors', signal: controller.signal }))
        .then((response) => {
          if (response.type === 'opaque' || (response.status >= 200 && response.status < 400)) {
            resolve('ok');
            controllers.forEach((other) => other !== controller && other.abort());
          } else {
            failed();
          }
        }, failed)
        .finally(() => clearTimeout(timer));
    });
  });
}
