import { describe, expect, it } from 'vitest';
import { installLabel, progressFollower, readUpdate } from './update-banner.js';

describe('update banner', () => {
  it('reads 30, 60, 90 and 100 % for a 1,000-byte download in chunks of 300, 300, 300, 100', () => {
    const seen = [];
    const follow = progressFollower((p) => seen.push(installLabel(true, p)));
    follow({ event: 'Started', data: { contentLength: 1000 } });
    for (const n of [300, 300, 300, 100]) follow({ event: 'Progress', data: { chunkLength: n } });
    follow({ event: 'Finished' });
    expect(seen).toEqual(['Installing 30%', 'Installing 60%', 'Installing 90%', 'Installing 100%']);
  });

  it('shows "Installing…" throughout a download of unknown length', () => {
    const seen = [];
    const follow = progressFollower((p) => seen.push(p));
    follow({ event: 'Started', data: {} });
    follow({ event: 'Progress', data: { chunkLength: 500 } });
    expect(seen).toEqual([]);
    expect(installLabel(true, null)).toBe('Installing…');
    expect(installLabel(false, 0.5)).toBe('Install & restart');
  });

  it('never reads past 100 % when more arrives than announced', () => {
    let last;
    const follow = progressFollower((p) => (last = p));
    follow({ event: 'Started', data: { contentLength: 10 } });
    follow({ event: 'Progress', data: { chunkLength: 25 } });
    expect(last).toBe(1);
  });

  it('takes an update only from an answer that names a version and a resource', () => {
    expect(readUpdate(null)).toBe(null);
    expect(readUpdate({ version: '0.2.0' })).toBe(null);
    expect(readUpdate({ rid: 1, version: '0.2.0' })).toEqual({ rid: 1, version: '0.2.0' });
  });
});
