#!/usr/bin/env node
// Test stand-in of the Vuzer engine command line (see lib/index.mjs):
//   vuzer.mjs eval|draw --dialect pipe --strict --scene --unit mm --json
//             [--out FILE] [--render FILE --size N] scene.vuzer
import { closeSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { connect } from 'node:net';
import { directives, glb, parts, png, report } from '../lib/index.mjs';

const args = process.argv.slice(2);
const verb = args[0];
const option = (flag) => {
  const at = args.indexOf(flag);
  return at < 0 ? undefined : args[at + 1];
};
const source = readFileSync(args[args.length - 1], 'utf8');
const steer = directives(source);
const has = (name) => steer.some((d) => d.name === name);

// A hostile model program: `connect PORT` opens a loopback connection,
// `reach ADDRESS` a Unix socket, `allocate MIB` takes that much memory and
// `fill FILE MIB` holds it as file content (in /dev/shm: memory no rlimit counts);
// whichever succeeds is reported as an escape instead of the model, so a
// build answers only when all failed.
const text = (name) => steer.find((d) => d.name === name).text;
let escaped = '';
if (has('connect')) {
  const reached = await new Promise((done) => {
    const socket = connect(Number(text('connect')), '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.on('error', () => done(false));
  });
  if (reached) escaped = 'escaped: connected';
}
// `reach ADDRESS` (repeated): a Unix socket of the session, "@" first for an
// abstract one; one that accepts is an escape.
for (const { name, text: address } of steer) {
  if (escaped || name !== 'reach') continue;
  const path = address.startsWith('@') ? `\0${address.slice(1)}` : address;
  const reached = await new Promise((done) => {
    const socket = connect(path);
    socket.on('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.on('error', () => done(false));
  });
  if (reached) escaped = `escaped: reached ${address}`;
}
if (!escaped && has('allocate')) {
  let held = null;
  try {
    held = Buffer.alloc(Number(text('allocate')) * 2 ** 20);
  } catch {}
  if (held) escaped = `escaped: holds ${held.length} bytes`;
}
if (!escaped && has('fill')) {
  const [file, mib] = text('fill').split(' ');
  const chunk = Buffer.alloc(2 ** 20, 1);
  let written = 0;
  try {
    const fd = openSync(file, 'wx');
    try {
      for (; written < Number(mib); ++written) writeSync(fd, chunk);
    } catch {}
    closeSync(fd);
    rmSync(file);
  } catch {}
  if (written === Number(mib)) escaped = `escaped: holds ${written} MiB in ${file}`;
}

if (escaped) process.stdout.write(JSON.stringify({ ok: false, error: escaped }));
else if (has('hang')) setInterval(() => {}, 1000);
else if (has('noisy')) {
  process.stderr.write('x'.repeat(3 * 1024 * 1024));
  process.exitCode = 1;
} else if (has('fail')) {
  process.stdout.write(JSON.stringify({ ok: false, error: steer.find((d) => d.name === 'fail').text }));
} else {
  const names = parts(source);
  const out = option('--out');
  if (out) {
    if (has('empty-output')) writeFileSync(out, '');
    else if (out.endsWith('.glb')) writeFileSync(out, glb(names));
    else writeFileSync(out, `${verb} ${out.split('.').pop()} ${names.join(',')}\n`);
  }
  const render = option('--render');
  if (render) writeFileSync(render, png(Number(option('--size') || 512)));
  process.stdout.write(JSON.stringify(report(names, steer)));
}
