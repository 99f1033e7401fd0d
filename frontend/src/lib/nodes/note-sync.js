// Loading and saving one note: a debounced save after edits, an immediate one on blur and on
// the switch to the preview, and never a write of text the store already has.
export const NOTE_SAVE_DELAY_MS = 600;

export class NoteSync {
  /** deps: {name: () => text, invoke, log, setTimeout, clearTimeout} */
  constructor(deps) {
    this.d = { setTimeout: globalThis.setTimeout.bind(globalThis), clearTimeout: globalThis.clearTimeout.bind(globalThis), ...deps };
    this.loaded = false;
    this.text = '';
    // What the notes store is known to hold: the loaded text, or the last text it accepted.
    // After a failed load this is the empty text shown, so leaving the editor writes nothing.
    this.synced = '';
    this.sending = null;
    this.timer = null;
  }

  async load() {
    try {
      const t = await this.d.invoke('note_get', { name: this.d.name() });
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

  send(content) {
    if (content === this.synced || content === this.sending) return Promise.resolve();
    this.sending = content;
    return this.d.invoke('note_set', { name: this.d.name(), content }).then(
      () => {
        this.synced = content;
        if (this.sending === content) this.sending = null;
      },
      (e) => {
        if (this.sending === content) this.sending = null;
        this.d.log('note_set', e);
      },
    );
  }
}
