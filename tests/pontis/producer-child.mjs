// A producer process for the add-on's tests: loads the add-on, reads one JSON
// command per line on standard input and answers each with one JSON line on
// standard output; the producer's own events are written as {"event": ...}.
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';

const pontis = createRequire(import.meta.url)(process.env.PONTIS_ADDON);
let producer = null;
const write = (value) => process.stdout.write(JSON.stringify(value) + '\n');
const failure = (error) => ({ error: error.message });

async function frame({ width, height, frameId, metadata = '', fill = 0, latest = false }) {
  // Each frame acquires a surface; the client hands back an idle one when it has one.
  const surface = await pontis.producerCommand(producer.native, 0, width, height);
  await pontis.producerCommand(producer.native, 1, surface, Buffer.alloc(width * height * 4, fill), width * 4);
  await pontis.producerCommand(producer.native, latest ? 5 : 2, surface, frameId, metadata);
  return { submitted: frameId };
}

async function handle(command) {
  switch (command.op) {
    case 'connect':
      producer = pontis.createProducer(command.tx, command.queueLimit ?? 8, command.timeout ?? 10000,
                                       (event) => write({ event }));
      try {
        await producer.ready;
        return { ready: true, pid: process.pid };
      } catch (error) {
        return { readyError: error.message };
      }
    case 'frame':
      return frame(command).catch(failure);
    case 'control':
      return pontis.producerCommand(producer.native, 4, command.text).then(() => ({ sent: true }), failure);
    case 'acquire':
      return pontis.producerCommand(producer.native, 0, command.width, command.height)
        .then(() => ({ acquired: true }), failure);
    case 'close':
      pontis.closeProducer(producer.native);
      await producer.closed;
      return { closed: true };
    default:
      return { error: `unknown op ${command.op}` };
  }
}

for await (const line of createInterface({ input: process.stdin })) {
  write({ reply: await handle(JSON.parse(line)) });
}
