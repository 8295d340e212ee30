// Reference results from ECMAScript's RegExp (with the "u" flag, so it works on code points)
// for the differential regular-expression test. Input: one case per line, the pattern, the
// flags, the text and the replacement template, each as hex of its UTF-8 bytes. Output: one
// line per case in the format the test builds from our engine.
'use strict';
const fs = require('fs');

const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
const unhex = (h) => Buffer.from(h, 'hex').toString('utf8');
const bytes = (text, index) => Buffer.byteLength(text.slice(0, index), 'utf8');

const out = [];
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (!line) continue;
  const [p, f, t, r] = line.split(' ').map((h) => (h === '-' ? '' : unhex(h)));
  let re;
  try {
    re = new RegExp(p, f + 'u');
  } catch (e) {
    out.push('error');
    continue;
  }
  const full = new RegExp('(?:' + p + ')(?![\\s\\S])', f + 'uy').test(t) ? 1 : 0;
  const contains = re.test(t) ? 1 : 0;
  const m = new RegExp(p, f + 'du').exec(t);
  let found = '-';
  if (m) {
    found = m.indices.map((span) => (span ? `${bytes(t, span[0])},${bytes(t, span[1])}` : '~'))
        .join(',');
  }
  const replaced = t.replace(new RegExp(p, f + 'gu'), r);
  const parts = t.split(new RegExp(p, f + 'u'));
  // V8 can stop between the two halves of a surrogate pair (an empty match there, or a split
  // piece ending there). We never split a code point, so such a result is no reference.
  const lone = /[\uD800-\uDFFF]/u;
  const midPair = (i) => i > 0 && i < t.length && /[\uDC00-\uDFFF]/.test(t[i]) &&
      /[\uD800-\uDBFF]/.test(t[i - 1]);
  if ((m && m.indices.some((s) => s && (midPair(s[0]) || midPair(s[1])))) || lone.test(replaced) ||
      parts.some((s) => s !== undefined && lone.test(s))) {
    out.push('skip');
    continue;
  }
  const pieces = parts.map((s) => (s === undefined ? '~' : hex(s) || '.')).join(',');
  out.push(`${full} ${contains} ${found} ${hex(replaced) || '.'} ${pieces || '-'}`);
}
process.stdout.write(out.join('\n') + '\n');
