// What the skills banner shows for a skills status, and the status checks it makes.

/** The banner is shown while a status is known whose version the user has not acknowledged. */
export function bannerVisible(status, acknowledgedVersion) {
  return status != null && status.version !== acknowledgedVersion;
}

/**
 * The message as pieces: plain texts and {code} pieces shown in code type.
 * @param {string} state "current", "outdated" or anything else (missing)
 */
export function messageParts(state) {
  if (state === 'current')
    return [
      'QuorVane has set up skills for your CLI agents (Claude, Codex, OpenCode, Antigravity).',
    ];
  if (state === 'outdated')
    return [
      'QuorVane can update the skills for your CLI agents (Claude, Codex, OpenCode, Antigravity) so they know the current ',
      { code: 'quorvane' },
      ' CLI.',
    ];
  return [
    'QuorVane can set up skills for your CLI agents (Claude, Codex, OpenCode, Antigravity) so they know the ',
    { code: 'quorvane' },
    ' CLI.',
  ];
}

export const INSTALLED_HINT = [
  'Skills set up — please restart any already running terminal agents (e.g. ',
  { code: 'claude' },
  ') so they load the skills; new ones pick them up automatically.',
];

/**
 * The buttons between "Details" and the close button, in order: {label, name, action}, where
 * `name` is the accessible name and action one of "install", "uninstall", "acknowledge".
 */
export function actionButtons(state) {
  if (state === 'current')
    return [
      { label: 'Set up again', name: 'Set up again', action: 'install' },
      { label: 'Undo', name: 'Undo', action: 'uninstall' },
      { label: 'OK', name: 'Got it', action: 'acknowledge' },
    ];
  const install = state === 'outdated' ? 'Update' : 'Set up';
  return [
    { label: install, name: install, action: 'install' },
    { label: 'Later', name: 'Later', action: 'acknowledge' },
  ];
}

/** A `SkillsStatus` answer in the shape the banner reads, or null when it is not one. */
export function readStatus(answer) {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) return null;
  const targets = Array.isArray(answer.targets) ? answer.targets : [];
  return {
    version: typeof answer.version === 'string' ? answer.version : '',
    state: typeof answer.state === 'string' ? answer.state : 'missing',
    targets: targets
      .filter((t) => typeof t === 'object' && t !== null)
      .map((t) => ({ path: String(t.path ?? ''), state: String(t.state ?? '') })),
  };
}
