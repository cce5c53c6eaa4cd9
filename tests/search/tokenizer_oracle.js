// The reference tokenizer (Hugging Face `tokenizers`, the npm build fetched by setup.sh), run by the
// search tokenizer's tests and benchmark:
//   node tokenizer_oracle.js MODULE encode IN.json OUT.txt
//     IN.json: {"files": [path…], "texts": [text…]}. OUT.txt: per file a line "# path", then either
//     "! error text" or, per text, one line of its ids with the special tokens and one without
//     (comma-separated; "! error text" where the encoding fails).
//   node tokenizer_oracle.js MODULE bench FILE QUERIES.json
//     Loads FILE, then encodes every query one after the other; prints
//     {"load_s": …, "rss_growth_bytes": …, "encode_s": …} on standard output.
'use strict';
const fs = require('fs');
const [moduleDir, mode, ...args] = process.argv.slice(2);
const { Tokenizer } = require(moduleDir);

function line(result) {
  return result.error !== undefined ? '! ' + String(result.error).replace(/\n/g, ' ') : result.ids.join(',');
}

// One batch where the file pads to fixed sizes or not at all; one text at a time where it pads to
// the longest of a batch, which must be the text itself here.
async function encodeAll(tok, texts, addSpecialTokens, batchable) {
  if (batchable) {
    try {
      const batch = await tok.encodeBatch(texts, { addSpecialTokens });
      return batch.map((e) => ({ ids: e.getIds() }));
    } catch (err) {
      // Some text fails: find which one by encoding them one by one.
    }
  }
  const out = [];
  for (const t of texts) {
    out.push(await tok.encode(t, null, { addSpecialTokens }).then((e) => ({ ids: e.getIds() }), (err) => ({ error: err })));
  }
  return out;
}

async function encodeMode(inPath, outPath) {
  const { files, texts } = JSON.parse(fs.readFileSync(inPath, 'utf8'));
  const out = [];
  for (const file of files) {
    out.push('# ' + file);
    let tok;
    try {
      tok = Tokenizer.fromFile(file);
    } catch (err) {
      out.push('! ' + String(err).replace(/\n/g, ' '));
      continue;
    }
    const padding = JSON.parse(fs.readFileSync(file, 'utf8')).padding;
    const batchable = !padding || typeof padding.strategy === 'object';
    const withSpecial = await encodeAll(tok, texts, true, batchable);
    const without = await encodeAll(tok, texts, false, batchable);
    for (let i = 0; i < texts.length; i++) out.push(line(withSpecial[i]), line(without[i]));
  }
  fs.writeFileSync(outPath, out.join('\n') + '\n');
}

// Peak resident memory from /proc (VmHWM), in bytes.
function peakRss() {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'));
  return Number(m[1]) * 1024;
}

async function benchMode(file, queriesPath) {
  const queries = JSON.parse(fs.readFileSync(queriesPath, 'utf8'));
  const before = peakRss();
  let t0 = process.hrtime.bigint();
  const tok = Tokenizer.fromFile(file);
  const loadS = Number(process.hrtime.bigint() - t0) / 1e9;
  const growth = peakRss() - before;
  t0 = process.hrtime.bigint();
  for (const q of queries) await tok.encode(q, null, { addSpecialTokens: true });
  const encodeS = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(JSON.stringify({ load_s: loadS, rss_growth_bytes: growth, encode_s: encodeS }));
}

(mode === 'encode' ? encodeMode(args[0], args[1]) : benchMode(args[0], args[1])).catch((err) => {
  console.error(String(err));
  process.exit(1);
});
