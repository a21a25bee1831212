// Many sessions in one process (a test of a thousand members, a relay that sits in several cores) would each keep
// their own copy of the same large roster and plan. With sharing on, a session that has verified a roster or
// taken a plan gets the copy another session already holds, when it is the same to the byte. Sessions never
// change a roster or plan they hold, so one copy serves them all. Off by default.

const KEPT = 64;

let sharing = false;
/** Rosters by signature: the signed roster and its body as read. @type {Map<string, {signed: any, roster: any}>} */
const rosters = new Map();
/** Plans by their JSON text with keys in order: plans that came whole and by delta list them differently. @type {Map<string, any>} */
const plans = new Map();

/** Turns sharing on or off; turning it off forgets what was shared. @param {boolean} on */
export function setIntern(on) {
  sharing = on === true;
  if (!sharing) {
    rosters.clear();
    plans.clear();
  }
}

/** @param {string} _key @param {any} value */
const sortedKeys = (_key, value) =>
  value && typeof value === 'object' && !Array.isArray(value)
    ? Object.fromEntries(
        Object.keys(value)
          .sort()
          .map((key) => [key, value[key]]),
      )
    : value;

/** @param {Map<string, any>} store @param {string} key @param {any} value */
function keep(store, key, value) {
  store.set(key, value);
  const oldest = store.keys().next().value;
  if (store.size > KEPT && oldest !== undefined) store.delete(oldest);
}

/**
 * The shared copy of a roster that this session has just verified; the same pair when sharing is off or no
 * session holds this one yet.
 * @param {any} signed @param {any} roster @returns {[any, any]}
 */
export function internRoster(signed, roster) {
  if (!sharing) return [signed, roster];
  const held = rosters.get(signed.sig);
  if (held && held.signed.body === signed.body && held.signed.signer === signed.signer) {
    return [held.signed, held.roster];
  }
  keep(rosters, signed.sig, { signed, roster });
  return [signed, roster];
}

/** The shared copy of a plan that this session takes. @param {any} plan */
export function internPlan(plan) {
  if (!sharing || !plan) return plan;
  const text = JSON.stringify(plan, sortedKeys);
  const held = plans.get(text);
  if (held) return held;
  keep(plans, text, plan);
  return plan;
}
