// Standard MIDI Files for the browser tests' pieces and takes: 480 ticks a beat, at the default
// tempo of 120 a minute (a beat is 500 ms).
import fs from "node:fs";

const varlen = (n) => {
  const bytes = [n & 0x7f];
  while ((n >>= 7)) bytes.unshift((n & 0x7f) | 0x80);
  return bytes;
};

const chunk = (id, bytes) => {
  const n = bytes.length;
  return [...Buffer.from(id), (n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff, ...bytes];
};

// Effects: writes file, of format (1: a track a part; 0: one track alone), with tracks, each
// {name, events: [[tick, ...bytes]]} in tick order; a track whose name is empty is not named.
export function writeMidi(file, tracks, format = 1) {
  const chunks = tracks.map(({ name, events }) => {
    const bytes = name ? [0, 0xff, 0x03, name.length, ...Buffer.from(name)] : [];
    let at = 0;
    for (const [tick, ...message] of events) {
      bytes.push(...varlen(tick - at), ...message);
      at = tick;
    }
    bytes.push(0, 0xff, 0x2f, 0);
    return chunk("MTrk", bytes);
  });
  const header = chunk("MThd", [0, format, 0, tracks.length, 480 >> 8, 480 & 0xff]);
  fs.writeFileSync(file, Buffer.from([...header, ...chunks.flat()]));
}

// Returns: a track of name on channel (from 1) playing notes in turn, one a beat held for 400
// ticks, for beats beats.
export function noteTrack(name, channel, notes, beats) {
  const events = [];
  for (let beat = 0; beat < beats; ++beat) {
    const note = notes[beat % notes.length];
    events.push([beat * 480, 0x90 | (channel - 1), note, 100], [beat * 480 + 400, 0x80 | (channel - 1), note, 0]);
  }
  return { name, events };
}
