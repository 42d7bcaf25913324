// The receiving side of the floor of the frame hand-over into Node.js: the
// bare module (PONTIS_FLOOR_ADDON, bench/pontis_floor_addon.c) reads the
// frames of `bench_pontis_floor produce` from standard input in this thread
// and each is returned at once, as pontis_node_receiver.mjs returns the
// add-on's. Standard output is a socket to the benchmark: one packet "d"
// after every BURST frames returned.
// Usage: node pontis_floor_node_receiver.mjs BURST ANSWER_BYTES
import { writeSync } from 'node:fs';
import { createRequire } from 'node:module';

const floor = createRequire(import.meta.url)(process.env.PONTIS_FLOOR_ADDON);
const [burst, answerBytes] = process.argv.slice(2).map(Number);

let returned = 0;
floor.start((frame) => {
  if (!floor.release()) throw new Error(`frame ${frame} not answered`);
  if (++returned % burst === 0) writeSync(1, 'd');
}, answerBytes);
