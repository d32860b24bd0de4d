// Reads a HEIF file with a current libheif (the npm build, run by node) and prints what it finds as JSON:
// the items with their types and hidden flags, item references, entity groups, the tmap item's bytes and the
// decoded primary image's size and centre pixel. Usage: node heif_probe.js NODE_MODULES_DIR FILE
'use strict';
const fs = require('fs');
const path = require('path');

const lib = require(path.join(process.argv[2], 'libheif-js', 'wasm-bundle'));
const file = fs.readFileSync(process.argv[3]);

const fourcc = (v) => String.fromCharCode((v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255);
const u32 = (ptr) => lib.HEAPU32[ptr >>> 2];
const errorOf = (sret) => lib.HEAP32[sret >>> 2];

const out = { version: lib.heif_get_version ? lib.heif_get_version() : '', items: [], references: [], groups: [] };
const sret = lib._malloc(16);
const ctx = lib._heif_context_alloc();
const data = lib._malloc(file.length);
lib.HEAPU8.set(file, data);
lib._heif_context_read_from_memory(sret, ctx, data, file.length, 0);
if (errorOf(sret) !== 0) {
  console.log(JSON.stringify({ error: 'read failed' }));
  process.exit(0);
}

const count = lib._heif_context_get_number_of_items(ctx);
const ids = lib._malloc(4 * count);
lib._heif_context_get_list_of_item_IDs(ctx, ids, count);
const typeOut = lib._malloc(4);
const listOut = lib._malloc(4);
for (let i = 0; i < count; ++i) {
  const id = u32(ids + 4 * i);
  const type = fourcc(lib._heif_item_get_item_type(ctx, id));
  out.items.push({ id, type, hidden: lib._heif_item_is_item_hidden(ctx, id) !== 0 });
  for (let k = 0; ; ++k) {
    const n = lib._heif_context_get_item_references(ctx, id, k, typeOut, listOut);
    if (!n) break;
    const list = u32(listOut);
    const to = [];
    for (let j = 0; j < n; ++j) to.push(u32(list + 4 * j));
    out.references.push({ from: id, type: fourcc(u32(typeOut)), to });
  }
  if (type === 'tmap') {
    const bytesOut = lib._malloc(8);
    lib._heif_item_get_item_data(sret, ctx, id, 0, bytesOut, bytesOut + 4);
    if (errorOf(sret) === 0) {
      const ptr = u32(bytesOut), size = u32(bytesOut + 4);
      out.tmap = Buffer.from(lib.HEAPU8.subarray(ptr, ptr + size)).toString('hex');
    }
  }
}

const numGroups = lib._malloc(4);
const groups = lib._heif_context_get_entity_groups(ctx, 0, 0, numGroups);
for (let g = 0; g < lib.HEAP32[numGroups >>> 2]; ++g) {
  const base = groups + 16 * g;
  const entities = [];
  for (let j = 0; j < u32(base + 12); ++j) entities.push(u32(u32(base + 8) + 4 * j));
  out.groups.push({ id: u32(base), type: fourcc(u32(base + 4)), entities });
}

// The primary through the library's own decoder.
const decoder = new lib.HeifDecoder();
const images = decoder.decode(file);
out.topLevelImages = images.length;
const primary = images.find((im) => im.is_primary ? im.is_primary() : true) || images[0];
if (primary) {
  const w = primary.get_width(), h = primary.get_height();
  out.primary = { width: w, height: h };
  const pixels = { data: new Uint8ClampedArray(w * h * 4), width: w, height: h };
  primary.display(pixels, (result) => {
    if (result) {
      const at = 4 * (Math.floor(h / 2) * w + Math.floor(w / 2));
      out.primary.centre = [pixels.data[at], pixels.data[at + 1], pixels.data[at + 2]];
    }
    console.log(JSON.stringify(out));
  });
} else {
  console.log(JSON.stringify(out));
}
