#!/usr/bin/env node
// Gathers the page into its folder: index.html, pelocades.js and .wasm, the manifest,
// the icons drawn by the icon tool (their image data deflated, which the tool leaves
// stored, so that hosts that do not compress images send them small), and the service
// worker with this build's name and each file's integrity hash written into it.
//   node gather.mjs OUT SW ICONS_DIR FILE...
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { deflateSync, inflateSync } from 'node:zlib';

const [out, swSource, icons, ...files] = process.argv.slice(2);

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The same PNG with its image data in one IDAT chunk, deflated at the best level.
function deflatePng(png) {
  const chunks = [];
  const idat = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IDAT') {
      if (!idat.length) chunks.push(null);  // where the image data goes
      idat.push(data);
    } else {
      chunks.push([type, data]);
    }
    at += 12 + length;
  }
  const image = deflateSync(inflateSync(Buffer.concat(idat)), { level: 9 });
  const parts = [png.subarray(0, 8)];
  for (const chunk of chunks) {
    const [type, data] = chunk || ['IDAT', image];
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    parts.push(head, data, crc);
  }
  return Buffer.concat(parts);
}

const page = new Map();  // name in the page's folder -> bytes
// The licence is served as LICENSE.txt, so that a browser shows it as text.
for (const file of files)
  page.set(basename(file) === 'LICENSE' ? 'LICENSE.txt' : basename(file), readFileSync(file));
for (const size of [192, 512])
  page.set(`icon-${size}.png`, deflatePng(readFileSync(join(icons, String(size), 'pelocades.png'))));

const integrity = {};
const build = createHash('sha256');
for (const [name, bytes] of [...page].sort(([a], [b]) => (a < b ? -1 : 1))) {
  integrity[name] = 'sha256-' + createHash('sha256').update(bytes).digest('base64');
  build.update(name).update('\0').update(bytes);
}
const sw = readFileSync(swSource, 'utf8')
  .replace("'@BUILD@'", JSON.stringify(build.digest('hex').slice(0, 16)))
  .replace("'@FILES@'", JSON.stringify(integrity, null, 2));
page.set('sw.js', Buffer.from(sw));

mkdirSync(out, { recursive: true });
for (const [name, bytes] of page) {
  let same = false;
  try {
    same = readFileSync(join(out, name)).equals(bytes);
  } catch {}
  if (!same) writeFileSync(join(out, name), bytes);
}
