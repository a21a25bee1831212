// Finding people and moving among rows in the "New" sheet.

/** Lower case and without accents, for comparing. @param {string} text */
export const foldText = (text) => text.normalize('NFKD').replace(/\p{M}/gu, '').toLowerCase().trim();

/** @param {string} name @param {string} query both folded */
function score(name, query) {
  if (!query) return 1;
  if (name.startsWith(query)) return 3;
  if (name.split(/\s+/).some((word) => word.startsWith(query))) return 2;
  return name.includes(query) ? 1 : 0;
}

/**
 * The matching people: best match first, then the most recent chat, then who is online.
 * @template {{name: string, online?: boolean, last?: {ts: number}}} T
 * @param {T[]} people
 * @param {string} query
 */
export function filterContacts(people, query) {
  const wanted = foldText(query);
  return people
    .map((person) => ({ person, match: score(foldText(person.name), wanted) }))
    .filter(({ match }) => match > 0)
    .sort(
      ({ person: a, match: matchA }, { person: b, match: matchB }) =>
        matchB - matchA ||
        (b.last?.ts ?? 0) - (a.last?.ts ?? 0) ||
        Number(!a.online) - Number(!b.online) ||
        a.name.localeCompare(b.name),
    )
    .map(({ person }) => person);
}

/** The row after an arrow key, wrapping at both ends; -1 is no row. @param {number} at @param {1 | -1} step @param {number} count */
export function moveSelection(at, step, count) {
  if (count === 0) return -1;
  if (at < 0) return step > 0 ? 0 : count - 1;
  return (at + step + count) % count;
}
