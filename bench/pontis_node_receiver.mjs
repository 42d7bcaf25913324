// The receiving side of the frame-sharing comparison, in the bundled Node.js
// as a front end runs it: the add-on (PONTIS_ADDON) makes a receiver whose
// events come to this thread; each frame is taken and returned at once.
// Standard output is a socket to the benchmark: the first packet is the
// receiver's endpoint text, then one packet "d" after every BURST frames
// returned. Written with writeSync, so that nothing waits in Node's streams.
// Usage: node pontis_node_receiver.mjs BURST FRAME_LIMIT CHANNEL_BYTES
import { writeSync } from 'node:fs';
import { createRequire } from 'node:module';

const pontis = createRequire(import.meta.url)(process.env.PONTIS_ADDON);
const [burst, frameLimit, channelBytes] = process.argv.slice(2).map(Number);

let returned = 0;
const made = pontis.create(frameLimit, channelBytes, (event) => {
  if (event.type === 'frame') {
    if (!pontis.release(made.native, event.deliveryId)) throw new Error(`frame ${event.deliveryId} not released`);
    if (++returned % burst === 0) writeSync(1, 'd');
  } else if (event.type === 'failed' || event.type === 'rejected') {
    throw new Error(`pontis receiver: ${event.text}`);
  }
}, pontis.createBudget(channelBytes), '', 30000, false);
writeSync(1, made.tx);
