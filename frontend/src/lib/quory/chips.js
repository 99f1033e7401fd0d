// Tool-call chips: a call {name, input} shown as "name(argument)".

const PREFERRED_KEYS = ['name', 'terminal', 'terminal_name', 'note', 'note_name'];
const MAX_ARGUMENT = 40;

const isText = (v) => typeof v === 'string' && v !== '';

/** The argument a chip shows: a naming key first, else the first non-empty text value; '' without one. */
export function chipArgument(input) {
  if (!input || typeof input !== 'object' || Array.isArray(input)) return '';
  for (const key of PREFERRED_KEYS) if (isText(input[key])) return input[key];
  return Object.values(input).find(isText) ?? '';
}

/** The chip's short form; long arguments are cut by characters (code points), never mid-pair. */
export function chipLabel(call) {
  const name = typeof call?.name === 'string' ? call.name : '';
  const chars = [...chipArgument(call?.input)];
  const arg =
    chars.length > MAX_ARGUMENT ? chars.slice(0, MAX_ARGUMENT - 1).join('') + '…' : chars.join('');
  return `${name}(${arg})`;
}
