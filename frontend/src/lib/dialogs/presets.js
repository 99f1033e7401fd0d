// Quick-start presets and the preset kind of a command.

export const BUILTIN_PRESETS = [
  { id: 'claude', label: 'Claude Code', command: 'claude' },
  { id: 'codex', label: 'Codex', command: 'codex' },
  { id: 'antigravity', label: 'Antigravity', command: 'antigravity' },
  { id: 'opencode', label: 'OpenCode', command: 'opencode' },
  { id: 'shell', label: 'Shell', command: '' },
];

const KINDS = ['claude', 'codex', 'antigravity', 'opencode'];

export function presetKind(command) {
  const c = String(command ?? '')
    .trim()
    .toLowerCase();
  return KINDS.find((k) => c.startsWith(k)) ?? 'shell';
}

/** The New terminal dialog's tiles: the first five named agent presets, else the built-in five. */
export function quickStartTiles(agentPresets) {
  const named = (Array.isArray(agentPresets) ? agentPresets : [])
    .filter((p) => String(p?.name ?? '').trim() !== '')
    .slice(0, 5)
    .map((p) => ({ name: p.name, command: String(p.command ?? '') }));
  if (named.length) return named;
  return BUILTIN_PRESETS.map((p) => ({ name: p.label, command: p.command }));
}

/** Roles filtered by a search text (both lower-cased). */
export function filterRoles(roles, search) {
  const s = String(search ?? '').toLowerCase();
  return (roles ?? []).filter((r) =>
    String(r.name ?? '')
      .toLowerCase()
      .includes(s),
  );
}

/** Adds a role unless its id is there, sorted by name with the locale-aware comparison. */
export function addRole(roles, role) {
  const list = (roles ?? []).some((r) => r.id === role.id) ? [...roles] : [...(roles ?? []), role];
  return list.sort((a, b) => String(a.name).localeCompare(String(b.name)));
}

/** The dialogs' result from their fields. */
export function dialogResult({ name, command, master, role }) {
  return {
    name: String(name ?? '').trim(),
    command: String(command ?? '').trim(),
    master: !!master,
    role: role ? { id: role.id, name: role.name } : null,
  };
}
