// The producer's exports: admission checks, the order of its promises and
// events, and its waits.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ofType, pontis, receiver } from './support.mjs';

function collectingProducer(tx, queueLimit = 8, timeout = 10000) {
  const events = [];
  const made = pontis.createProducer(tx, queueLimit, timeout, (event) => events.push(event));
  return { ...made, events };
}

test('createProducer and producerCommand refuse bad arguments with TypeErrors', async (t) => {
  const options = { name: 'TypeError', message: 'Invalid native producer options' };
  for (const args of [['1|1|x|y', 1, 1], ['x'.repeat(4096), 1, 1, () => {}], ['a\0b', 1, 1, () => {}],
                      ['tx', 0, 1, () => {}], ['tx', 65537, 1, () => {}], ['tx', 1.5, 1, () => {}],
                      ['tx', NaN, 1, () => {}], ['tx', 1, 4294967296, () => {}], ['tx', 1, 1, 'callback']]) {
    assert.throws(() => pontis.createProducer(...args), options);
  }
  const r = receiver();
  const a = collectingProducer(r.tx);
  const b = collectingProducer('x'.repeat(4095), 65536, 4294967295);
  b.ready.catch(() => {});  // accepted, though no receiver has that endpoint
  t.after(() => {
    [a, b].forEach((p) => pontis.closeProducer(p.native));
    return pontis.close(r.native).catch(() => {});
  });
  await a.ready;
  const command = { name: 'TypeError', message: 'Invalid native producer command' };
  assert.throws(() => pontis.producerCommand(a.native), { name: 'TypeError', message: 'Expected native producer command' });
  for (const code of [6, -1, 2.5]) assert.throws(() => pontis.producerCommand(a.native, code), command);
  assert.throws(() => pontis.producerCommand(r.native, 0, 1, 1), command);  // a receiver is not a producer
  assert.throws(() => pontis.producerCommand(a.native, 0, 16385, 1),
                { name: 'TypeError', message: 'Invalid native surface dimensions' });
  assert.throws(() => pontis.producerCommand(a.native, 4),
                { name: 'TypeError', message: 'Native control JSON exceeds the UTF-8 limit' });
  assert.throws(() => pontis.producerCommand(a.native, 4, 'x'.repeat(16384)),
                { name: 'TypeError', message: 'Native control JSON exceeds the UTF-8 limit' });

  const surface = await pontis.producerCommand(a.native, 0, 4, 2);
  const pixels = { name: 'TypeError', message: 'CPU pixels require a Buffer with valid stride and byte length' };
  assert.throws(() => pontis.producerCommand(a.native, 1, surface, Buffer.alloc(32), 15), pixels);
  assert.throws(() => pontis.producerCommand(a.native, 1, surface, Buffer.alloc(16 + 16 - 1), 16), pixels);
  assert.throws(() => pontis.producerCommand(a.native, 1, surface, Buffer.alloc(32), 16, 0), pixels);
  const frameRule = { name: 'TypeError', message: 'Invalid native frame ID or metadata' };
  assert.throws(() => pontis.producerCommand(a.native, 2, surface, 0, ''), frameRule);
  assert.throws(() => pontis.producerCommand(a.native, 2, surface, 2 ** 53, ''), frameRule);
  assert.throws(() => pontis.producerCommand(a.native, 2, surface, 1, 'x'.repeat(16384)), frameRule);
  assert.throws(() => pontis.producerCommand(b.native, 3, surface),
                { name: 'TypeError', message: 'Native surface does not belong to this producer' });

  await pontis.producerCommand(a.native, 1, surface, Buffer.alloc(32), 16);  // exactly long enough
  const submitted = pontis.producerCommand(a.native, 2, surface, 1, 'x'.repeat(16383));
  const busy = { name: 'TypeError', message: 'Native surface is busy or already consumed' };
  assert.throws(() => pontis.producerCommand(a.native, 2, surface, 2, ''), busy);
  assert.throws(() => pontis.producerCommand(a.native, 3, surface), busy);
  await submitted;
  const frame = await r.next(ofType('frame'));
  assert.equal(frame.metadata.length, 16383);
  pontis.closeProducer(a.native);
  assert.throws(() => pontis.producerCommand(a.native, 0, 1, 1), { name: 'TypeError', message: 'Native producer closed' });
  await a.closed;
});

test('closeProducer at once: ready rejects, then error and closed events, then closed resolves', async () => {
  const r = receiver();
  const order = [];
  const p = pontis.createProducer(r.tx, 4, 10000, (event) => order.push(event.type));
  pontis.closeProducer(p.native);
  pontis.closeProducer(p.native);  // no further effect
  const readyFailure = await p.ready.then(() => null, (error) => error);
  order.push('ready-rejected');
  await p.closed;
  order.push('closed-resolved');
  assert.ok(readyFailure instanceof Error);
  assert.match(readyFailure.message, /^(Native producer closed|Pontis connection cancelled or timed out)$/);
  assert.deepEqual(order, ['ready-rejected', 'error', 'closed', 'closed-resolved']);
  await pontis.close(r.native);
});

test('an unreachable endpoint rejects ready with the client message', async () => {
  const p = collectingProducer('2|1|x|y');
  await assert.rejects(p.ready, { message: 'Unsupported pontis endpoint' });
  await p.closed;
  assert.deepEqual(p.events, [{ type: 'error', text: 'Unsupported pontis endpoint' }, { type: 'closed' }]);
});

test('an acquire the shared budget cannot grant times out; the queue limit admits discards only', async () => {
  // Two receivers share a budget of one 32 x 32 surface.
  const budget = pontis.createBudget(4096);
  const first = receiver({ budget, channelBytes: 4096 });
  const second = receiver({ budget, channelBytes: 4096 });
  const a = collectingProducer(first.tx, 1);
  const b = collectingProducer(second.tx, 1, 300);
  await Promise.all([a.ready, b.ready]);
  const surface = await pontis.producerCommand(a.native, 0, 32, 32);
  const waiting = pontis.producerCommand(b.native, 0, 32, 32);
  assert.throws(() => pontis.producerCommand(b.native, 0, 32, 32),
                { name: 'TypeError', message: 'Native producer operation queue is full' });
  await assert.rejects(waiting, { message: /^Native (surface acquisition|producer operation) timed out$/ });
  // a discard is admitted even when the queue is full
  const full = pontis.producerCommand(a.native, 4, '{}');
  await pontis.producerCommand(a.native, 3, surface);
  await full;
  for (const p of [a, b]) pontis.closeProducer(p.native);
  await Promise.all([a.closed, b.closed]);
  await Promise.all([pontis.close(first.native), pontis.close(second.native)]);
});
