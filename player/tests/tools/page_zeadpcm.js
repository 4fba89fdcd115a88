// Runs the listening page's ZE-ADPCM decoder (the <script id="zeadpcm">
// block of index.html) over recorded blocks.
// Usage: node page_zeadpcm.js index.html blocks.bin decoded.bin
// blocks.bin: per block a u32 channel count, a u32 length and the block;
// decoded.bin: every block's samples as little-endian i16, one after another.
'use strict';
const fs = require('fs');
const vm = require('vm');
const [page, blocksPath, outPath] = process.argv.slice(2);
const html = fs.readFileSync(page, 'utf8');
const found = /<script id="zeadpcm">([\s\S]*?)<\/script>/.exec(html);
if (!found) {
  console.error('no decoder script in ' + page);
  process.exit(2);
}
const sandbox = {};
vm.runInNewContext(found[1] + '\nthis.ZeAdpcm = ZeAdpcm;', sandbox);
const blocks = fs.readFileSync(blocksPath);
const parts = [];
for (let at = 0; at + 8 <= blocks.length;) {
  const channels = blocks.readUInt32LE(at);
  const length = blocks.readUInt32LE(at + 4);
  const block = new Uint8Array(blocks.buffer, blocks.byteOffset + at + 8, length);
  at += 8 + length;
  const samples = sandbox.ZeAdpcm.decode(block, channels);
  if (samples) parts.push(Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
}
fs.writeFileSync(outPath, Buffer.concat(parts));
