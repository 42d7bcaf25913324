// The "run" operation of the stand-in local-tools script: one command line
// run by /bin/sh in a folder inside the root, with a time limit and capped
// output. The command stays in this process's group, so whatever it leaves
// running ends with the group when the desktop side drops it or goes.
import { spawn } from 'node:child_process';

export const DEFAULT_RUN_TIMEOUT_MS = 120_000;
export const MAX_RUN_TIMEOUT_MS = 600_000;
export const OUTPUT_CAP_BYTES = 65_536;
// How long the output may still arrive after the shell has exited.
const EXIT_GRACE_MS = 500;

const running = new Set();

function runTimeout(value) {
  return Number.isInteger(value) && value >= 1 ? Math.min(value, MAX_RUN_TIMEOUT_MS) : DEFAULT_RUN_TIMEOUT_MS;
}

// Keeps the first OUTPUT_CAP_BYTES of a stream and notes whether more came.
function capture(stream) {
  const kept = { chunks: [], bytes: 0, truncated: false };
  stream.on('data', (chunk) => {
    const room = OUTPUT_CAP_BYTES - kept.bytes;
    if (chunk.length > room) kept.truncated = true;
    if (room > 0) {
      const piece = chunk.subarray(0, room);
      kept.chunks.push(piece);
      kept.bytes += piece.length;
    }
  });
  return kept;
}

function text(kept) {
  return new TextDecoder('utf-8').decode(Buffer.concat(kept.chunks));
}

// Resolves to {result: {...}} or {error: text}; never rejects.
export function runCommand(cwd, args) {
  if (typeof args.command !== 'string' || args.command.trim() === '') {
    return Promise.resolve({ error: 'command 需要有效命令' });
  }
  const timeoutMs = runTimeout(args.timeoutMs);
  const env = { ...process.env };
  // Programs here look at TMPDIR for their temporary folder.
  if (env.TEMP) env.TMPDIR = env.TEMP;
  return new Promise((resolvePromise) => {
    let child;
    try {
      child = spawn('/bin/sh', ['-c', args.command], { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
      resolvePromise({ error: `无法运行命令：${error?.message ?? error}` });
      return;
    }
    running.add(child);
    const stdout = capture(child.stdout);
    const stderr = capture(child.stderr);
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    let done = false;
    const finish = (reply) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      running.delete(child);
      resolvePromise(reply);
    };
    const answer = (code, signal) =>
      finish({
        result: {
          command: args.command,
          cwd,
          exitCode: code,
          signal,
          timedOut,
          stdout: text(stdout),
          stderr: text(stderr),
          stdoutTruncated: stdout.truncated,
          stderrTruncated: stderr.truncated,
        },
      });
    child.on('error', (error) => finish({ error: `无法运行命令：${error?.message ?? error}` }));
    // The output is complete once both pipes close. A program the command
    // left behind may hold them open long after the shell has gone, so the
    // answer waits only a moment past the shell's exit.
    child.on('close', answer);
    child.on('exit', (code, signal) => {
      setTimeout(() => {
        child.stdout.destroy();
        child.stderr.destroy();
        answer(code, signal);
      }, EXIT_GRACE_MS);
    });
  });
}

// The call was cancelled: end every command still running.
export function stopRuns() {
  for (const child of running) child.kill('SIGKILL');
}
