import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/**
 * Gives this namespace's user a known login password, as a person at the computer would have: the shell checks it
 * with the system before it shows the Recovery Key. The password file is replaced in this mount namespace only.
 * Where the system's file cannot be read (the tests run without root), the new one holds the user alone.
 */
export function giveLoginPassword(folder, password) {
  const user = execFileSync('id', ['-un']).toString().trim();
  const hash = execFileSync('openssl', ['passwd', '-6', password]).toString().trim();
  const system = (() => {
    try {
      return readFileSync('/etc/shadow', 'utf8');
    } catch {
      return '';
    }
  })();
  const lines = system.split('\n').filter(Boolean);
  const others = lines.filter((line) => !line.startsWith(`${user}:`));
  const shadow = join(folder, 'shadow');
  writeFileSync(shadow, [...others, `${user}:${hash}:19000:0:99999:7:::`, ''].join('\n'), { mode: 0o600 });
  execFileSync('mount', ['--bind', shadow, '/etc/shadow']);
}
