// Reads a QuickTime/MP4 file with mp4box.js and prints what it finds as JSON: the movie time scale and, per
// track, its handler, sample entry type, codec string, sample count and edit list.
// Usage: node mov_probe.js NODE_MODULES_DIR FILE
'use strict';
const fs = require('fs');
const path = require('path');

const MP4Box = require(path.join(process.argv[2], 'mp4box', 'dist', 'mp4box.all.cjs'));
const bytes = fs.readFileSync(process.argv[3]);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
buffer.fileStart = 0;

if (MP4Box.Log && MP4Box.Log.setLogLevel) MP4Box.Log.setLogLevel(MP4Box.Log.error);
const file = MP4Box.createFile();
let out = { error: 'not ready' };
file.onError = (e) => { out = { error: String(e) }; };
file.onReady = (info) => {
  const tracks = [];
  for (const trak of file.moov.traks) {
    const stsd = trak.mdia.minf.stbl.stsd;
    const entry = stsd.entries[0];
    const elst = trak.edts && trak.edts.elst ? trak.edts.elst.entries : [];
    const t = info.tracks.find((x) => x.id === trak.tkhd.track_id);
    tracks.push({
      id: trak.tkhd.track_id,
      handler: trak.mdia.hdlr.handler,
      sampleEntry: entry ? entry.type : '',
      codec: t ? t.codec : '',
      samples: trak.samples ? trak.samples.length : (t ? t.nb_samples : 0),
      edits: elst.map((e) => ({ duration: Number(e.segment_duration), mediaTime: Number(e.media_time) })),
    });
  }
  out = { timescale: file.moov.mvhd.timescale, tracks };
};
file.appendBuffer(buffer);
file.flush();
console.log(JSON.stringify(out));
