// A review turn's change records. When the turn starts, the project's text
// files are read; when it ends, they are read again and every file that
// appeared, changed or went away becomes one record in the review folder:
// "<n>.json" {"path", "before", "after"} (`path` relative to the project,
// `before`/`after` the text or null for absent), n from 0, then
// "summary.json" {"records": N, "skipped": [...]}, written last, each file
// replaced whole (temporary file, then rename), so a reader that finds the
// summary finds every record it counts. features-host.mjs reads them back.
//
// Only what can be put back is recorded: UTF-8 text files up to 1 MiB,
// outside hidden folders and node_modules, at most 4,000 files; a changed
// file past those bounds is named in "skipped". At most 256 records (the
// reader's index is one byte); the rest are skipped too.
import { randomBytes } from 'node:crypto';
import { lstatSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { TextDecoder } from 'node:util';

const kMaxFileBytes = 1024 * 1024;
const kMaxFiles = 4000;
const kMaxRecords = 256;
const utf8 = new TextDecoder('utf-8', { fatal: true });

// path → text, or `false` for a file present but not recordable.
function readProject(root) {
  const files = new Map();
  const pending = [root];
  while (pending.length > 0) {
    const folder = pending.pop();
    let names;
    try {
      names = readdirSync(folder, { withFileTypes: true });
    } catch {
      continue;
    }
    for (const entry of names) {
      const full = join(folder, entry.name);
      if (entry.isDirectory()) {
        if (!entry.name.startsWith('.') && entry.name !== 'node_modules') pending.push(full);
        continue;
      }
      if (!entry.isFile()) continue;
      const path = relative(root, full).split(sep).join('/');
      if (files.size >= kMaxFiles) {
        files.set(path, false);
        continue;
      }
      try {
        if (lstatSync(full).size > kMaxFileBytes) throw new Error('too large');
        const text = utf8.decode(readFileSync(full));
        files.set(path, text.includes('\0') ? false : text);
      } catch {
        files.set(path, false);
      }
    }
  }
  return files;
}

function writeWhole(file, value) {
  const temporary = `${file}.${randomBytes(6).toString('hex')}.tmp`;
  try {
    writeFileSync(temporary, JSON.stringify(value), { mode: 0o600, flush: true });
    renameSync(temporary, file);
  } catch (error) {
    rmSync(temporary, { force: true });
    throw error;
  }
}

// The review of one turn, or null when the start frame carried none.
export function startReview(review) {
  if (typeof review?.cwd !== 'string' || typeof review?.destination !== 'string') return null;
  return { root: review.cwd, destination: review.destination, before: readProject(review.cwd) };
}

export function writeChangeRecords(review) {
  const after = readProject(review.root);
  const paths = [...new Set([...review.before.keys(), ...after.keys()])].sort();
  const records = [];
  const skipped = [];
  for (const path of paths) {
    const before = review.before.has(path) ? review.before.get(path) : null;
    const now = after.has(path) ? after.get(path) : null;
    if (before === now) continue;
    if (before === false || now === false || records.length >= kMaxRecords) skipped.push(path);
    else records.push({ path, before, after: now });
  }
  mkdirSync(review.destination, { recursive: true, mode: 0o700 });
  records.forEach((record, index) => writeWhole(join(review.destination, `${index}.json`), record));
  writeWhole(join(review.destination, 'summary.json'), { records: records.length, skipped });
}
