// Reply shapes as plain data: 'text', 'number', 'boolean', 'null', 'object' (an object whose
// fields the caller checks),
// 'unknown', {list: shape}, {orNull: shape}, {record: {field: shape}} and, for a record's field
// the back end may leave out, {optional: shape}. reply-types.d.ts gives each its type.
/** @import { Shape } from './reply-types' */

/** What a back end holding nothing answers in `shape`: no items, empty texts, zeros. */
export function emptyOf(/** @type {Shape} */ shape) {
  if (shape === 'text') return '';
  if (shape === 'number') return 0;
  if (shape === 'boolean') return false;
  if (shape === 'object') return {};
  if (typeof shape !== 'object') return null;
  if ('list' in shape) return [];
  if ('record' in shape) {
    const out = {};
    for (const [field, s] of Object.entries(shape.record))
      if (typeof s !== 'object' || !('optional' in s)) out[field] = emptyOf(s);
    return out;
  }
  return null;
}

/** Where `value` leaves `shape` ("camera.zoom: not a number"), or null where it fits. */
export function mismatch(/** @type {Shape} */ shape, value, at = 'reply') {
  const kind = (want, ok) => (ok ? null : `${at}: not ${want}`);
  if (shape === 'text') return kind('a text', typeof value === 'string');
  if (shape === 'number') return kind('a number', typeof value === 'number');
  if (shape === 'boolean') return kind('true or false', typeof value === 'boolean');
  if (shape === 'null') return kind('null', value === null);
  if (shape === 'object') return kind('an object', typeof value === 'object' && value !== null);
  if (typeof shape !== 'object') return null;
  if ('orNull' in shape) return value === null ? null : mismatch(shape.orNull, value, at);
  if ('optional' in shape) return value === undefined ? null : mismatch(shape.optional, value, at);
  if ('list' in shape) {
    if (!Array.isArray(value)) return `${at}: not a list`;
    for (let i = 0; i < value.length; i++) {
      const m = mismatch(shape.list, value[i], `${at}[${i}]`);
      if (m) return m;
    }
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value))
    return `${at}: not a record`;
  for (const [field, s] of Object.entries(shape.record)) {
    const m = mismatch(s, value[field], `${at}.${field}`);
    if (m) return m;
  }
  return null;
}
