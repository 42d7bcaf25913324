// What the add-on's tests share: the add-on, a receiver that records its
// events, and a producer in a second process driven line by line.
import { spawn } from 'node:child_process';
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

export function receiver({ frameLimit = 4, channelBytes = 64 << 20, budgetBytes = 256 << 20, lifetime = 10000,
                           budget = pontis.createBudget(budgetBytes) } = {}) {
  const events = new Recorder();
  const made = pontis.create(frameLimit, channelBytes, (event) => events.push(event), budget, '', lifetime, false);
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
