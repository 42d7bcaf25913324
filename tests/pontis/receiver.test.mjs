// The receiver's exports, with producers running in a second process.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { Worker } from 'node:worker_threads';

import { flatProducer, holdThreadUntil, ofType, pontis, producerProcess, receiver } from './support.mjs';

const MAX_SAFE = 2 ** 53 - 1;

// Closes a receiver that a failed test may have left open (a second close throws).
const closeQuietly = (r) => {
  try {
    return pontis.close(r.native);
  } catch {
    return undefined;
  }
};

test('createBudget accepts whole numbers from 1 to 2^53 - 1 only', () => {
  for (const bad of [0, 1.5, 2 ** 53, -1, NaN, Infinity, '5']) {
    assert.throws(() => pontis.createBudget(bad), { message: 'Invalid shared pontis byte budget' }, String(bad));
  }
  assert.throws(() => pontis.createBudget(), { message: 'Invalid shared pontis byte budget' });
  assert.equal(typeof pontis.createBudget(MAX_SAFE), 'object');
});

test('create refuses bad options before looking at the budget', () => {
  const budget = pontis.createBudget(1000);
  const ok = [4, 100, () => {}, budget, '', 1000, false];
  const withArg = (index, value) => ok.map((v, i) => (i === index ? value : v));
  const bad = [
    ok.slice(0, 6), [...ok, 1], withArg(0, 0), withArg(0, 1025), withArg(0, 2.5), withArg(5, 4294967296),
    withArg(4, 'x'.repeat(31)), withArg(6, 'yes'), withArg(2, 'not a function'),
    // option errors win over budget errors
    [0, 100, () => {}, 'not a budget', '', 1000, false],
  ];
  for (const args of bad) {
    assert.throws(() => pontis.create(...args), { message: 'Invalid native receiver options' });
  }
  assert.throws(() => pontis.create(...withArg(1, 1001)), { message: 'Channel budget exceeds shared pontis budget' });
  const edge = pontis.create(1024, 1000, () => {}, budget, 'x'.repeat(30), 4294967295, true);
  assert.match(edge.tx, /^1\|\d+\|[0-9a-f]{64}\|velmora-render-[0-9a-f]{64}$/);
  const other = pontis.create(1, 1000, () => {}, budget, '', 1, false);
  const [, , credential, name] = edge.tx.split('|');
  assert.notEqual(other.tx.split('|')[2], credential);
  assert.notEqual(other.tx.split('|')[3], name);
  return Promise.all([pontis.close(edge.native), pontis.close(other.native)]);
});

test('externals are read back only as what made them', async () => {
  const budget = pontis.createBudget(1000);
  const made = pontis.create(1, 1000, () => {}, budget, '', 1000, false);
  // a receiver handle is not a budget, and a budget is not a receiver
  assert.throws(() => pontis.create(1, 1000, () => {}, made.native, '', 1000, false),
                { message: 'Invalid pontis budget' });
  for (const call of [() => pontis.release(budget, 1), () => pontis.send(budget, 1, '{}'), () => pontis.close(budget)]) {
    assert.throws(call, { name: 'TypeError', message: 'Invalid native receiver' });
  }
  await pontis.close(made.native);
});

test('argument errors of getAdapter, send, release and close', async () => {
  for (const handle of [Buffer.alloc(7), Buffer.alloc(9), 'abcdefgh', undefined]) {
    assert.throws(() => pontis.getAdapter(handle), { message: 'Expected an eight-byte native texture handle' });
  }
  assert.equal(pontis.getAdapter(Buffer.alloc(8)), '');
  const r = receiver();
  assert.throws(() => pontis.send(r.native, 1), { message: 'Expected receiver, connection ID and control JSON' });
  assert.throws(() => pontis.send(r.native, 0, '{}'), { message: 'Invalid pontis connection ID' });
  assert.throws(() => pontis.send(r.native, 1, 'x'.repeat(16384)), { message: 'Control message exceeds pontis limit' });
  assert.throws(() => pontis.send(r.native, 1, 42), { message: 'Control message exceeds pontis limit' });
  assert.throws(() => pontis.send(r.native, 1, 'x'.repeat(16383)), { message: 'Pontis connection is not active' });
  assert.throws(() => pontis.release(r.native), { message: 'Expected receiver and delivery ID' });
  assert.throws(() => pontis.release(r.native, 2 ** 53), { message: 'Invalid delivery ID' });
  assert.equal(pontis.release(r.native, 1), false);
  assert.throws(() => pontis.close(), { message: 'Expected receiver' });
  const closing = pontis.close(r.native);
  assert.throws(() => pontis.close(r.native), { message: 'Native receiver close already requested' });
  assert.equal(await closing, undefined);
});

test('a memfd frame from another process arrives, is released once and its surface is reused', async (t) => {
  const r = receiver({ frameLimit: 1 });  // one surface: the next frame must wait for its return
  t.after(() => closeQuietly(r));
  const producer = producerProcess();
  t.after(() => producer.kill());
  assert.deepEqual(await producer.ask({ op: 'connect', tx: r.tx }), { ready: true, pid: producer.pid });
  const connected = await r.next(ofType('connected'));
  assert.deepEqual(connected, { type: 'connected', connectionId: 1, pid: producer.pid });

  assert.deepEqual(await producer.ask({ op: 'frame', width: 64, height: 32, frameId: 7, metadata: '{"n":1}', fill: 9 }),
                   { submitted: 7 });
  const frame = await r.next(ofType('frame'));
  // Every frame's object has the same 13 properties in this order, plain
  // data properties of an ordinary object.
  assert.deepEqual(Object.keys(frame), ['type', 'connectionId', 'frameId', 'deliveryId', 'width', 'height', 'stride',
                                        'metadata', 'transport', 'sourceKeyedMutex', 'handle',
                                        'presentationAdapterId', 'adapterId']);
  assert.equal(Object.getPrototypeOf(frame), Object.prototype);
  assert.ok(Object.values(Object.getOwnPropertyDescriptors(frame))
    .every((property) => property.writable && property.enumerable && property.configurable));
  assert.equal(frame.type, 'frame');
  assert.ok(Buffer.isBuffer(frame.handle));
  assert.equal(frame.handle.length, 8);
  assert.equal(frame.connectionId, 1);
  assert.equal(frame.frameId, 7);
  assert.equal(frame.width, 64);
  assert.equal(frame.height, 32);
  assert.equal(frame.stride, 256);
  assert.equal(frame.metadata, '{"n":1}');
  assert.equal(frame.transport, 'shared-texture');
  assert.equal(frame.adapterId, 'memfd');
  assert.equal(frame.presentationAdapterId, null);
  assert.equal(frame.sourceKeyedMutex, false);
  assert.equal(pontis.getAdapter(frame.handle), 'memfd');

  // Until the frame is released its only surface is busy: the producer's
  // next frame needs it back, and may reuse the frame id once it is back.
  assert.equal(pontis.release(r.native, frame.deliveryId), true);
  assert.equal(pontis.release(r.native, frame.deliveryId), false);
  assert.deepEqual(await producer.ask({ op: 'frame', width: 64, height: 32, frameId: 7, fill: 1 }), { submitted: 7 });
  const second = await r.next(ofType('frame', (event) => event.deliveryId !== frame.deliveryId));
  assert.equal(second.frameId, 7);
  assert.equal(second.metadata, '');
  assert.deepEqual(Object.keys(second), Object.keys(frame));
  assert.equal(pontis.release(r.native, second.deliveryId), true);
  // The third frame is read into the buffer the first frame's event gave
  // back: it carries its own packet and surface only.
  assert.deepEqual(await producer.ask({ op: 'frame', width: 64, height: 32, frameId: 8, metadata: 'x', fill: 2 }),
                   { submitted: 8 });
  const third = await r.next(ofType('frame', (event) => event.frameId === 8));
  assert.equal(third.metadata, 'x');
  assert.equal(pontis.getAdapter(third.handle), 'memfd');
  assert.equal(pontis.release(r.native, third.deliveryId), true);

  // control text both ways
  assert.deepEqual(await producer.ask({ op: 'control', text: '{"hello":"receiver"}' }), { sent: true });
  assert.deepEqual(await r.next(ofType('message')), { type: 'message', connectionId: 1, text: '{"hello":"receiver"}' });
  pontis.send(r.native, 1, '{"hello":"producer"}');
  assert.deepEqual(await producer.events.next(ofType('message')), { type: 'message', text: '{"hello":"producer"}' });

  assert.deepEqual(await producer.ask({ op: 'close' }), { closed: true });
  assert.equal((await r.next(ofType('disconnected'))).connectionId, 1);
  await r.next(ofType('drained'));
  assert.throws(() => pontis.send(r.native, 1, '{}'), { message: 'Pontis connection is not active' });
  await pontis.close(r.native);
});

test('a tampered credential is rejected on both sides', async (t) => {
  const r = receiver();
  t.after(() => closeQuietly(r));
  const [version, pid, credential, name] = r.tx.split('|');
  const last = credential.at(-1) === '0' ? '1' : '0';
  const tampered = [version, pid, credential.slice(0, -1) + last, name].join('|');
  const producer = producerProcess();
  t.after(() => producer.kill());
  assert.deepEqual(await producer.ask({ op: 'connect', tx: tampered }),
                   { readyError: 'Pontis TX credential was rejected' });
  assert.deepEqual(await r.next(ofType('rejected')), { type: 'rejected', text: 'invalid-credential' });
  assert.deepEqual(await producer.events.next(ofType('error')),
                   { type: 'error', text: 'Pontis TX credential was rejected' });
  await producer.events.next(ofType('closed'));
  await pontis.close(r.native);
});

test('one producer at a time: a second is busy, a successor waits until the first has drained', async (t) => {
  const r = receiver();
  t.after(() => closeQuietly(r));
  const first = producerProcess();
  const second = producerProcess();
  const third = producerProcess();
  t.after(() => [first, second, third].forEach((p) => p.kill()));
  await first.ask({ op: 'connect', tx: r.tx });
  await first.ask({ op: 'frame', width: 16, height: 16, frameId: 1 });
  const held = await r.next(ofType('frame'));
  assert.deepEqual(await second.ask({ op: 'connect', tx: r.tx }), {
    readyError: 'channel-busy: the pontis channel already has a producer or a waiting successor',
  });
  assert.deepEqual(await r.next(ofType('rejected')), { type: 'rejected', text: 'channel-busy' });

  // The first producer dies holding a frame in JavaScript's hands.
  first.kill();
  assert.deepEqual(await r.next(ofType('disconnected')),
                   { type: 'disconnected', connectionId: 1, text: 'Pontis producer connection lost' });
  const successor = third.ask({ op: 'connect', tx: r.tx });
  // Not admitted while the frame is held; admitted once it is released.
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(r.events.values.filter(ofType('connected')).length, 1);
  assert.equal(pontis.release(r.native, held.deliveryId), true);
  await r.next(ofType('drained'));
  assert.deepEqual(await successor, { ready: true, pid: third.pid });
  assert.deepEqual(await r.next(ofType('connected', (event) => event.connectionId === 2)),
                   { type: 'connected', connectionId: 2, pid: third.pid });
  await pontis.close(r.native);
  await third.events.next(ofType('closed'));
});

// Frames are read and handed to onEvent on the receiver's own thread, from
// its event loop: there an exception thrown by onEvent is uncaught like any
// callback's, and the thread's teardown ends the producer's connection.
test('in a worker, onEvent throwing for a frame is uncaught there, and the worker\'s end closes the producer', async (t) => {
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const pontis = require(workerData.addon);
    const r = pontis.create(4, 1 << 20, (event) => {
      if (event.type === 'frame') throw new Error('thrown for frame ' + event.frameId);
      parentPort.postMessage(event.type);
    }, pontis.createBudget(1 << 20), '', 10000, false);
    parentPort.postMessage(r.tx);
  `, { eval: true, workerData: { addon: process.env.PONTIS_ADDON } });
  t.after(() => worker.terminate());
  const [tx] = await once(worker, 'message');
  const producer = producerProcess();
  t.after(() => producer.kill());
  assert.deepEqual(await producer.ask({ op: 'connect', tx }), { ready: true, pid: producer.pid });
  assert.deepEqual(await once(worker, 'message'), ['connected']);
  // Both listened for before the frame goes: when the worker ends before
  // this thread has read its error, Node emits 'error' and 'exit' in one go.
  // (once() would reject the exit's promise on the error.)
  const failed = once(worker, 'error');
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  assert.deepEqual(await producer.ask({ op: 'frame', width: 16, height: 16, frameId: 5 }), { submitted: 5 });
  assert.equal((await failed)[0].message, 'thrown for frame 5');
  await exited;
  await producer.events.next(ofType('closed'));
});

// A folder of the test's own for the flat producer's marks.
const markFolder = (t) => {
  const folder = mkdtempSync(join(tmpdir(), 'pontis-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
};

// The producer sends its last frames and closes while this thread is busy,
// so they wait in the socket in front of its close packet. Every one of them
// is delivered (and released on delivery), then the connection ends without
// a failure text: when the producer closed with a return of ours unread (its
// socket then reports a reset ahead of its last packets), and when releasing
// a frame finds the producer gone (the return cannot be sent).
test('frames sent before an orderly close are all delivered, and the close is not a failure', async (t) => {
  const cases = [
    { name: 'a return left unread by the producer', early: [1], late: [2, 3] },
    { name: 'returns that find the producer gone', early: [], late: [1, 2] },
  ];
  for (const { name, early, late } of cases) {
    await t.test(name, async (t) => {
      const r = receiver({ frameLimit: 4, releaseFrames: true });
      t.after(() => closeQuietly(r));
      const producer = flatProducer();
      t.after(() => producer.kill());
      assert.equal(await producer.ask(`connect ${r.tx}`), 'ok');
      await r.next(ofType('connected'));
      assert.equal(await producer.ask(`acquire ${early.length + late.length}`), 'ok');
      for (const frameId of early) {
        assert.equal(await producer.ask(`submit ${frameId}`), 'ok');
        await r.next(ofType('frame', (event) => event.frameId === frameId));
      }
      const mark = join(markFolder(t), 'closed');
      producer.tell([...late.map((frameId) => `submit ${frameId}`), 'close', `mark ${mark}`]);
      holdThreadUntil(mark);

      assert.deepEqual(await r.next(ofType('disconnected')), { type: 'disconnected', connectionId: 1 });
      await r.next(ofType('drained'));
      const seen = r.events.values.filter((event) => event.type === 'frame' || event.type === 'disconnected');
      assert.deepEqual(seen.map((event) => event.frameId ?? event.type), [...early, ...late, 'disconnected']);
      assert.ok(seen.slice(0, -1).every((frame) => frame.released === true));
      await pontis.close(r.native);
    });
  }
});

// A frame's lifetime runs from its arrival at the receiver, not from when
// this thread got round to reading it.
test('a frame that waited unread longer than its lifetime is not delivered', async (t) => {
  const lifetime = 1000;
  const r = receiver({ lifetime });
  t.after(() => closeQuietly(r));
  const producer = flatProducer();
  t.after(() => producer.kill());
  assert.equal(await producer.ask(`connect ${r.tx}`), 'ok');
  await r.next(ofType('connected'));
  assert.equal(await producer.ask('acquire 1'), 'ok');
  const mark = join(markFolder(t), 'sent');
  producer.tell(['submit 1', `mark ${mark}`]);
  holdThreadUntil(mark, lifetime + 200);

  assert.deepEqual(await r.next((event) => event.type === 'frame' || event.type === 'disconnected'),
                   { type: 'disconnected', connectionId: 1, text: 'Pontis frame expired in GPU queue' });
  await r.next(ofType('drained'));
  await pontis.close(r.native);
});
