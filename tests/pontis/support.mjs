// What the add-on's tests share: the add-on, a receiver that records its
// events, and a producer in a second process driven line by line.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const pontis = createRequire(import.meta.url)(process.env.PONTIS_ADDON);

// Waits for the first recorded value that `match` accepts.
class Recorder {
  constructor() {
    this.values = [];
    this.waiters = [];
  }
  push(value) {
    this.values.push(value);
    this.waiters = this.waiters.filter(({ match, resolve }) => !(match(value) && (resolve(value), true)));
  }
  next(match) {
    const found = this.values.find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve) => this.waiters.push({ match, resolve }));
  }
}

// With `releaseFrames`, onEvent releases each frame as it takes it (the
// frame records release's answer as `released`).
export function receiver({ frameLimit = 4, channelBytes = 64 << 20, budgetBytes = 256 << 20, lifetime = 10000,
                           budget = pontis.createBudget(budgetBytes), releaseFrames = false } = {}) {
  const events = new Recorder();
  const made = pontis.create(frameLimit, channelBytes, (event) => {
    if (releaseFrames && event.type === 'frame') event.released = pontis.release(made.native, event.deliveryId);
    events.push(event);
  }, budget, '', lifetime, false);
  return { ...made, budget, events, next: (match) => events.next(match) };
}

export function ofType(type, extra = () => true) {
  return (event) => event.type === type && extra(event);
}

export function producerProcess() {
  const child = spawn(process.execPath, [fileURLToPath(new URL('./producer-child.mjs', import.meta.url))], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: process.env,
  });
  const replies = [];
  const events = new Recorder();
  let pending = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    const value = JSON.parse(line);
    if (value.event) events.push(value.event);
    else if (pending) {
      const resolve = pending;
      pending = null;
      resolve(value.reply);
    } else replies.push(value.reply);
  });
  return {
    pid: child.pid,
    events,
    ask(command) {
      return new Promise((resolve) => {
        pending = resolve;
        child.stdin.write(JSON.stringify(command) + '\n');
      });
    },
    exited: new Promise((resolve) => child.on('exit', resolve)),
    kill() {
      child.kill('SIGKILL');
    },
    end() {
      child.stdin.end();
    },
  };
}

// A producer over the flat client library (flat_producer.cpp) that does each
// step when told, and reads its socket only while acquiring.
export function flatProducer() {
  const child = spawn(process.env.PONTIS_FLAT_PRODUCER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const expected = [];  // per command sent, in order: who takes its answer (null: nobody)
  createInterface({ input: child.stdout }).on('line', (line) => expected.shift()?.(line));
  return {
    // Sends one command; resolves with its answer ("ok" or "error: ...").
    ask(command) {
      child.stdin.write(command + '\n');
      return new Promise((resolve) => expected.push(resolve));
    },
    // Sends commands without waiting for their answers.
    tell(commands) {
      for (const command of commands) {
        child.stdin.write(command + '\n');
        expected.push(null);
      }
    },
    kill() {
      child.kill('SIGKILL');
    },
  };
}

// Holds this thread, and with it every read of the receivers' sockets, until
// `file` exists and then `moreMs` longer.
export function holdThreadUntil(file, moreMs = 0) {
  const cell = new Int32Array(new SharedArrayBuffer(4));
  const limit = performance.now() + 60000;
  while (!existsSync(file)) {
    if (performance.now() > limit) throw new Error(`${file} did not appear`);
    Atomics.wait(cell, 0, 0, 5);
  }
  const until = performance.now() + moreMs;
  while (performance.now() < until) Atomics.wait(cell, 0, 0, until - performance.now());
}
