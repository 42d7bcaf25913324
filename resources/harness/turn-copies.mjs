// Copies of a turn's files that are not text (or are text past the text
// bound), so that a revert can put them back and an apply make them again.
// A copy is read from the file's own descriptor, opened without following a
// link, and written whole (temporary file, flushed, renamed), with the
// SHA-256 of what was copied. velmora reads it back by its record's index
// ("<n>.before", "<n>.after" in the review folder) and checks its size and
// digest before it writes a byte of it into the project.
//
// Bounds: a file is copied when it holds at most kMaxCopyBytes (32 MiB; the
// reader's cap is the same, kMaxKeptCopyBytes in turn_change_routes.cpp),
// and a turn keeps at most kMaxTurnCopyBytes (256 MiB) of copies at once,
// the start's and the end's together.
import { createHash, randomBytes } from 'node:crypto';
import { closeSync, constants, fstatSync, fsyncSync, openSync, readSync, renameSync, rmSync, writeSync } from 'node:fs';

export const kMaxCopyBytes = 32 * 1024 * 1024;
export const kMaxTurnCopyBytes = 256 * 1024 * 1024;

// The bytes a turn's copies hold so far, within kMaxTurnCopyBytes.
export function newCopyBudget() {
  return { used: 0 };
}

export const fitsCopy = (budget, size) => size <= kMaxCopyBytes && budget.used + size <= kMaxTurnCopyBytes;

function writeAll(fd, buffer, length) {
  let written = 0;
  while (written < length) written += writeSync(fd, buffer, written, length - written);
}

// Copies the regular file `source` to `target` within `budget`: {size,
// sha256} of what was copied, or null when the name is no longer a regular
// file (a link included) or the file grew past what the budget allows.
export function copyFile(source, target, budget) {
  let input;
  try {
    input = openSync(source, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  } catch {
    return null;
  }
  const temporary = `${target}.${randomBytes(6).toString('hex')}.tmp`;
  let output = null;
  try {
    const info = fstatSync(input);
    if (!info.isFile() || !fitsCopy(budget, info.size)) return null;
    output = openSync(temporary, 'wx', 0o600);
    const hash = createHash('sha256');
    const buffer = Buffer.allocUnsafe(1024 * 1024);
    let size = 0;
    for (;;) {
      const got = readSync(input, buffer, 0, buffer.length, null);
      if (got === 0) break;
      size += got;
      if (!fitsCopy(budget, size)) throw new RangeError('grew past the copy bound');
      hash.update(buffer.subarray(0, got));
      writeAll(output, buffer, got);
    }
    fsyncSync(output);
    closeSync(output);
    output = null;
    renameSync(temporary, target);
    budget.used += size;
    return { size, sha256: hash.digest('hex') };
  } catch (error) {
    if (error instanceof RangeError) return null;
    throw error;
  } finally {
    closeSync(input);
    if (output !== null) closeSync(output);
    rmSync(temporary, { force: true });
  }
}
