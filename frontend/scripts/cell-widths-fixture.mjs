// Writes tests/fixtures/cell-widths.txt: the columns the agents' width library (the npm package
// string-width, as Node-based agents count) gives each text below. The width rule on both sides
// is held to these figures, taken from outside our code, so a mistake made the same way in the
// page and in the screen model cannot pass. Run again only to take a newer string-width:
//   node scripts/cell-widths-fixture.mjs > ../tests/fixtures/cell-widths.txt
import { readFileSync } from 'node:fs';
import process from 'node:process';
import stringWidth from 'string-width';

const CASES = [
  ['abc', 'ASCII'],
  ['±Ω·', 'East Asian ambiguous: narrow'],
  ['日本語', 'CJK'],
  ['ＡＢ', 'fullwidth Latin'],
  ['한국', 'Hangul syllables'],
  ['\u1100\u1161\u11a8', 'Hangul jamo: one syllable'],
  ['ｶﾞ', 'halfwidth katakana and its voiced mark'],
  ['e\u0301', 'a combining mark'],
  ['a\u0487b\u0487', 'Cyrillic marks'],
  ['क्षि', 'a Devanagari conjunct'],
  ['กำ', 'Thai with SARA AM'],
  ['a\u200bb', 'a zero-width space between letters'],
  ['a\u200db', 'a zero-width joiner between letters'],
  ['a\u202eb', 'a right-to-left override between letters'],
  ['a\u2060b', 'a word joiner between letters'],
  ['\u200d', 'a zero-width joiner alone'],
  ['\u200bab', 'a zero-width space at the start'],
  ['\u202eab', 'a right-to-left override at the start'],
  ['\u200d\u200bx', 'two zero-width characters at the start'],
  ['\u0301a', 'a combining mark at the start'],
  ['\ufe0fa', 'U+FE0F at the start'],
  ['soft\u00adhyphen', 'a soft hyphen'],
  ['a\u3164b', 'a Hangul filler between letters'],
  ['\u115f\u1161', 'a Hangul syllable block begun by a filler'],
  ['😀🚀', 'emoji'],
  ['✅', 'an emoji in the first plane'],
  ['🟢', 'a coloured circle'],
  ['🫠', 'an emoji of Unicode 14'],
  ['🪄', 'an emoji of Unicode 13'],
  ['🧠', 'an emoji of Unicode 10'],
  ['⚠', 'a symbol shown as text'],
  ['❤', 'a heart shown as text'],
  ['☺', 'a smiley shown as text'],
  ['©', 'copyright'],
  ['⚠️', 'a symbol made an emoji by U+FE0F'],
  ['❤️', 'a heart made an emoji by U+FE0F'],
  ['✔️', 'a check mark made an emoji by U+FE0F'],
  ['❤︎', 'a heart kept text by U+FE0E'],
  ['1️⃣', 'a keycap'],
  ['#️⃣', 'a number sign keycap'],
  ['*️⃣', 'an asterisk keycap'],
  ['1\u20e3', 'a keycap without U+FE0F'],
  ['👍🏽', 'a skin tone'],
  ['👋🏿', 'a waving hand, darkest tone'],
  ['☝🏾', 'a skin tone on a base shown as text'],
  ['✌🏻', 'victory hand with a skin tone'],
  ['🕵🏻', 'a detective with a skin tone'],
  ['⛹🏽', 'a ball player with a skin tone'],
  ['🏽', 'a skin tone alone'],
  ['a🏽', 'a skin tone after a letter'],
  ['🫠🏽', 'a skin tone after an emoji that takes none'],
  ['⚠🏽', 'a skin tone after a text symbol that takes none'],
  ['👍🏽🏽', 'a second skin tone'],
  ['👨‍👩‍👧', 'a family joined by ZWJ'],
  ['👨‍👩‍👧‍👦', 'a family of four'],
  ['👩🏽‍💻', 'a technologist with a skin tone'],
  ['🧑🏽‍🤝‍🧑🏿', 'people holding hands, two tones'],
  ['🏳️‍🌈', 'a rainbow flag'],
  ['❤️‍🔥', 'a heart on fire'],
  ['🏃‍➡️', 'a runner facing right'],
  ['👨\u200d', 'a trailing ZWJ'],
  ['🇩🇪', 'a flag'],
  ['🇺🇳', 'another flag'],
  ['🇩', 'a single regional indicator'],
  ['🇩🇪🇫', 'a flag and a single regional indicator'],
  ['🏴󠁧󠁢󠁳󠁣󠁴󠁿', 'a subdivision flag (tag sequence)'],
  ['🫩', 'an emoji of Unicode 16: face with bags under eyes'],
  ['🫆', 'an emoji of Unicode 16: fingerprint'],
  ['🪾', 'an emoji of Unicode 16: leafless tree'],
  ['🫜', 'an emoji of Unicode 16: root vegetable'],
  ['🪉', 'an emoji of Unicode 16: harp'],
  ['🪏', 'an emoji of Unicode 16: shovel'],
  ['🫟', 'an emoji of Unicode 16: splatter'],
  ['🇨🇶', 'a flag of Unicode 16: Sark'],
  ['☰', 'a trigram, wide since Unicode 16'],
  ['a日😀b', 'letters, CJK and an emoji'],
];

const version = (name) =>
  JSON.parse(readFileSync(new URL(`../node_modules/${name}/package.json`, import.meta.url)))
    .version;
const hex = (text) => [...text].map((c) => c.codePointAt(0).toString(16).toUpperCase()).join(' ');

console.log(`# Columns by string-width ${version('string-width')} (get-east-asian-width ${version('get-east-asian-width')}, Node ${process.versions.node}, ICU ${process.versions.icu}).
# Written by frontend/scripts/cell-widths-fixture.mjs; do not edit.
# columns<TAB>code points (hex)<TAB>what it is`);
for (const [text, what] of CASES) console.log(`${stringWidth(text)}\t${hex(text)}\t${what}`);
