// Loading and saving one note: a debounced save after edits, an immediate one on blur and on
// the switch to the preview, and never a write of text the store already has. Agents write
// notes too: the node follows the store while it holds no unsaved text, and a save never
// overwrites a change made since the page last loaded the note; then the back end keeps both
// (the page's text goes to a new note it names, a conflict's detail) and the store's text comes
// back into the node. Meanwhile each edit is handed to the back end within moments, for the end
// of the run.
import { createHandOver } from '$lib/stores/hand-over.js';
/** @import { Backend } from '$lib/backend/api.js' */

export const NOTE_SAVE_DELAY_MS = 600;
export const NOTE_FOLLOW_MS = 1000;

export class NoteSync {
  /**
   * deps: {name: () => text, backend (the commands of backend/api.js), log, setTimeout,
   * clearTimeout, onConflict({copy, text})}
   */
  constructor(deps) {
    /** @type {{ backend: Backend, setTimeout: Function, clearTimeout: Function } & Record<string, any>} */
    this.d = {
      setTimeout: globalThis.setTimeout.bind(globalThis),
      clearTimeout: globalThis.clearTimeout.bind(globalThis),
      ...deps,
    };
    this.loaded = false;
    this.text = '';
    // What the notes store is known to hold: the loaded text, or the last text it accepted.
    // After a failed load this is the empty text shown, so leaving the editor writes nothing.
    this.synced = '';
    this.sending = null;
    this.inflight = null; // the save on its way, answered or not
    this.timer = null;
    this.resolving = false; // a refused save is being kept as a copy
    this.handOver = createHandOver((args) => this.d.backend.holdNote(args).catch(() => {}), this.d);
  }

  /** What the back end is to write at the end, or null when the store has (or is getting) the text. */
  unsaved() {
    const known = this.sending ?? this.synced;
    if (this.resolving || this.text === known) return null;
    return { name: this.d.name(), content: this.text, expected: known };
  }

  /** Nothing of the page's is unsaved or on its way: the store's text may replace it. */
  idle() {
    return (
      this.loaded &&
      !this.timer &&
      this.sending === null &&
      !this.resolving &&
      this.text === this.synced
    );
  }

  /** Follows the store: resolves with its new text when it changed and the page had nothing unsaved, else null. */
  async refresh() {
    if (!this.idle()) return null;
    let t;
    try {
      t = await this.d.backend.noteGet({ name: this.d.name() });
    } catch {
      return null; // the next round asks again
    }
    if (typeof t !== 'string' || t === this.synced || !this.idle()) return null;
    this.text = this.synced = t;
    return t;
  }

  async load() {
    try {
      const t = await this.d.backend.noteGet({ name: this.d.name() });
      this.text = typeof t === 'string' ? t : '';
    } catch (e) {
      this.d.log('note_get', e);
      this.text = '';
    }
    this.synced = this.text;
    this.loaded = true;
    return this.text;
  }

  edited(text) {
    this.text = text;
    if (!this.loaded) return;
    this.handOver.changed(() => this.unsaved());
    this.cancel();
    this.timer = this.d.setTimeout(() => {
      this.timer = null;
      this.send(text);
    }, NOTE_SAVE_DELAY_MS);
  }

  /** Blur and mode switch: writes the current text at once when it differs from the store's. */
  saveNow() {
    if (!this.loaded) return Promise.resolve();
    this.cancel();
    return this.send(this.text);
  }

  /** Window close: only a save still waiting for its delay is sent. */
  flush() {
    if (!this.timer) return Promise.resolve();
    return this.saveNow();
  }

  cancel() {
    if (this.timer) this.d.clearTimeout(this.timer);
    this.timer = null;
  }

  /** The node is gone (its note deleted): nothing more is sent. */
  dispose() {
    this.cancel();
    this.handOver.cancel();
  }

  send(content) {
    if (this.resolving || content === this.synced || content === this.sending)
      return this.inflight ?? Promise.resolve();
    // One save at a time: a save sent while another is on its way would expect the text from
    // before that one, and the store would refuse it as someone else's change. The next save
    // goes once the one before has been answered, with whatever the editor holds by then.
    if (this.inflight) return this.inflight.then(() => this.send(this.text));
    this.sending = content;
    const expected = this.synced;
    const saved = this.d.backend
      .noteSet({ name: this.d.name(), content, expected })
      .then(
        () => {
          this.synced = content;
          if (this.sending === content) this.sending = null;
        },
        (e) => {
          if (this.sending === content) this.sending = null;
          if (e?.kind === 'conflict') return this.keptBoth(content, e.detail);
          this.d.log('note_set', e);
        },
      )
      .finally(() => {
        if (this.inflight === saved) this.inflight = null;
      });
    this.inflight = saved;
    return saved;
  }

  /**
   * The store changed since the page loaded the note: the back end kept `content` in the note
   * `copy`; what was typed since goes there too, and the store's text comes back here.
   */
  async keptBoth(content, copy) {
    this.resolving = true;
    this.cancel();
    try {
      if (this.text !== content)
        await this.d.backend.noteSet({ name: copy, content: this.text, expected: content });
      const current = await this.d.backend.noteGet({ name: this.d.name() });
      this.text = this.synced = typeof current === 'string' ? current : '';
      this.d.onConflict?.({ copy, text: this.text });
    } catch (e) {
      // The page's text stays in the editor, unsaved; the next edit tries again.
      this.d.log('note_set', e);
    } finally {
      this.resolving = false;
    }
  }
}
