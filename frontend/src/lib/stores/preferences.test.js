import { describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_AGENT_PRESETS,
  PREFERENCE_DEFAULTS,
  validatePreferences,
} from './preferences.svelte.js';

describe('validatePreferences', () => {
  it('gives the defaults for anything that is not an object', () => {
    for (const raw of [null, undefined, 5, 'x', []])
      expect(validatePreferences(raw)).toEqual(PREFERENCE_DEFAULTS);
  });

  it.each([
    // key, loaded value, kept value
    ['terminalFontSize', 99, 32],
    ['terminalFontSize', 2, 8],
    ['terminalFontSize', 12.5, 12.5],
    ['terminalFontSize', '14', 13],
    ['appearance', 'Blue', 'System'],
    ['appearance', 'Dunkel', 'Dunkel'],
    ['canvasBackground', 'dots', 'dots'],
    ['canvasBackground', 'stripes', 'grid'],
    ['connectionStyle', 'avoidNodes', 'avoidNodes'],
    ['connectionStyle', 'zigzag', 'rope'],
    ['defaultNoteColor', 'green', 'green'],
    ['defaultNoteColor', 'red', 'yellow'],
    ['defaultTerminalSize', [100, 5000], [200, 4000]],
    ['defaultTerminalSize', [300, 'x'], [800, 500]],
    ['defaultTerminalSize', [300, 400, 500], [800, 500]],
    ['defaultTerminalSize', 'big', [800, 500]],
    ['defaultNoteSize', [50, 3000], [100, 2000]],
    ['terminalTheme', 'light', 'light'],
    ['terminalTheme', 'Light', 'system'],
    ['terminalFont', '', ''],
    ['terminalFont', 7, 'SF Mono'],
    ['optionAsMeta', false, false],
    ['optionAsMeta', 'no', true],
    ['autoSaveIntervalSeconds', 1, 5],
    ['autoSaveIntervalSeconds', 10000, 600],
    ['autoSaveIntervalSeconds', 45, 45],
    ['skillsOnboarding', { acknowledgedVersion: '1.2' }, { acknowledgedVersion: '1.2' }],
    ['skillsOnboarding', { acknowledgedVersion: 3 }, { acknowledgedVersion: '' }],
    ['skillsOnboarding', null, { acknowledgedVersion: '' }],
    ['agentPresets', 'none', DEFAULT_AGENT_PRESETS],
    ['agentPresets', [], []],
    ['agentPresets', [null, 5, { name: 1 }], [{ name: '', command: '' }]],
    ['agentPresets', [{ name: 'A', command: 'a', extra: 1 }], [{ name: 'A', command: 'a' }]],
  ])('%s = %j is kept as %j', (key, value, kept) => {
    expect(validatePreferences({ [key]: value })[key]).toEqual(kept);
  });

  it('keeps exactly the known keys', () => {
    const v = validatePreferences({ onlyInTheFile: 1, appearance: 'Hell' });
    expect(Object.keys(v).sort()).toEqual(Object.keys(PREFERENCE_DEFAULTS).sort());
    expect(v.appearance).toBe('Hell');
  });

  it('never shares the defaults between results', () => {
    const a = validatePreferences({});
    a.agentPresets.push({ name: 'x', command: '' });
    a.defaultTerminalSize[0] = 1;
    expect(validatePreferences({}).agentPresets).toHaveLength(5);
    expect(validatePreferences({}).defaultTerminalSize).toEqual([800, 500]);
  });
});

describe('loading and saving', () => {
  it('saves nothing before the load, then one snapshot 250 ms after the last change', async () => {
    vi.useFakeTimers();
    const calls = [];
    /** @type {(value: unknown) => void} */
    let answer = () => expect.unreachable('answered before it was asked');
    const backend = await import('$lib/backend');
    vi.spyOn(backend, 'invoke').mockImplementation((cmd, args) => {
      calls.push({ cmd, args });
      return cmd === 'get_preferences' ? new Promise((r) => (answer = r)) : Promise.resolve(null);
    });
    const prefs = await import('./preferences.svelte.js');
    const loading = prefs.fetchPreferences();
    prefs.preferences.terminalFontSize = 20;
    prefs.schedulePreferencesSave();
    vi.advanceTimersByTime(1000);
    expect(calls.map((c) => c.cmd)).toEqual(['get_preferences']);

    answer({ terminalFontSize: 14, onlyInTheFile: true });
    await loading;
    expect(prefs.preferencesStatus.loaded).toBe(true);
    expect(prefs.preferences.terminalFontSize).toBe(14);
    const saves = () => calls.filter((c) => c.cmd === 'set_preferences').map((c) => c.args.value);
    const holds = () =>
      calls.filter((c) => c.cmd === 'hold_preferences').map((c) => c.args.value.terminalFontSize);
    prefs.preferences.terminalFontSize = 15;
    prefs.schedulePreferencesSave();
    vi.advanceTimersByTime(100);
    prefs.preferences.terminalFontSize = 16;
    prefs.schedulePreferencesSave();
    vi.advanceTimersByTime(249);
    expect(saves()).toHaveLength(0);
    // Handed over for the end of the run within 50 ms of each change, before the save.
    expect(holds()).toEqual([15, 16]);
    vi.advanceTimersByTime(1);
    expect(saves()).toHaveLength(1);
    expect(saves()[0].terminalFontSize).toBe(16);
    expect('onlyInTheFile' in saves()[0]).toBe(false);

    prefs.preferences.terminalFontSize = 17;
    prefs.schedulePreferencesSave();
    await prefs.flushPreferencesSave();
    expect(saves()[1].terminalFontSize).toBe(17);
    vi.advanceTimersByTime(1000);
    expect(saves()).toHaveLength(2);
    expect(holds(), 'nothing is handed over once it is saved').toEqual([15, 16]);
    expect(calls.map((c) => c.cmd).filter((c) => c !== 'hold_preferences')).toEqual([
      'get_preferences',
      'set_preferences',
      'set_preferences',
    ]);
    vi.useRealTimers();
  });

  it('after a failed load saves nothing, not even at close, until a load succeeds', async () => {
    vi.resetModules();
    vi.useFakeTimers();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const calls = [];
    let stored = null; // the load fails while null
    const backend = await import('$lib/backend');
    vi.spyOn(backend, 'invoke').mockImplementation(async (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd !== 'get_preferences') return null;
      if (stored === null) throw 'read preferences: Too many open files';
      return stored;
    });
    const prefs = await import('./preferences.svelte.js');
    const saves = () => calls.filter((c) => c.cmd === 'set_preferences');

    await prefs.fetchPreferences();
    expect(err).toHaveBeenCalledWith(
      '[Quorvane] get_preferences failed:',
      'read preferences: Too many open files',
    );
    expect(prefs.preferencesStatus.loaded).toBe(false);
    expect(prefs.preferences.appearance).toBe('System');
    prefs.preferences.terminalFontSize = 20;
    prefs.schedulePreferencesSave();
    vi.advanceTimersByTime(1000);
    await prefs.flushPreferencesSave();
    expect(saves()).toEqual([]);

    stored = { appearance: 'Dunkel' };
    await prefs.fetchPreferences();
    expect(prefs.preferencesStatus.loaded).toBe(true);
    expect(prefs.preferences.appearance).toBe('Dunkel');
    prefs.schedulePreferencesSave();
    vi.advanceTimersByTime(250);
    expect(saves()).toHaveLength(1);
    expect(saves()[0].args.value.appearance).toBe('Dunkel');
    err.mockRestore();
    vi.useRealTimers();
  });
});
