// A review turn's change records. When the turn starts, the project's text
// files are read; when it ends, they are read again and every file that
// appeared, changed or went away becomes one record in the review folder:
// "<n>.json" {"path", "before", "after"} (`path` relative to the project,
// `before`/`after` the text or null for absent), n from 0, then
// "summary.json" {"records": N, "skipped": [...], "incomplete": bool}, written last, each file
// replaced whole (temporary file, then rename), so a reader that finds the
// summary finds every record it counts. velmora reads them back (to show,
// apply and revert them), and features-host.mjs lists them.
//
// Only what can be put back is recorded: UTF-8 text files up to 1 MiB,
// outside hidden folders and node_modules; a changed file past those bounds
// is named in "skipped". At most 256 records (the reader's index is one
// byte); the rest are skipped too. The walk stops after 4,000 files or
// 64 MiB of text, so a turn on a very large folder still ends within the
// done frame's time; "incomplete" then says files were left unseen.
import { lstatSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { TextDecoder } from 'node:util';
import { writeJsonWhole } from './whole-file.mjs';

const kMaxFileBytes = 1024 * 1024;
const kMaxFiles = 4000;
const kMaxTextBytes = 64 * 1024 * 1024;
const kMaxRecords = 256;
const utf8 = new TextDecoder('utf-8', { fatal: true });

// {files: path → text, or {seen: size and time} for a file present but not
// recordable (so a change to it is still noticed); incomplete: whether the
// walk stopped at its bounds}.
function readProject(root) {
  const files = new Map();
  const pending = [root];
  let textBytes = 0;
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
      if (files.size >= kMaxFiles) return { files, incomplete: true };
      const path = relative(root, full).split(sep).join('/');
      let info;
      try {
        info = lstatSync(full);
      } catch {
        continue;  // gone since the folder was listed
      }
      const unrecordable = { seen: `${info.size}:${info.mtimeMs}` };
      if (info.size > kMaxFileBytes) {
        files.set(path, unrecordable);
        continue;
      }
      if (textBytes + info.size > kMaxTextBytes) return { files, incomplete: true };
      textBytes += info.size;
      try {
        const text = utf8.decode(readFileSync(full));
        files.set(path, text.includes('\0') ? unrecordable : text);
      } catch {
        files.set(path, unrecordable);
      }
    }
  }
  return { files, incomplete: false };
}


// The review of one turn, or null when the start frame carried none.
export function startReview(review) {
  if (typeof review?.cwd !== 'string' || typeof review?.destination !== 'string') return null;
  return { root: review.cwd, destination: review.destination, before: readProject(review.cwd) };
}

const unrecordable = (value) => value !== null && typeof value === 'object';

export function writeChangeRecords(review) {
  const { files: after, incomplete: afterIncomplete } = readProject(review.root);
  const { files: before, incomplete: beforeIncomplete } = review.before;
  const incomplete = beforeIncomplete || afterIncomplete;
  const paths = [...new Set([...before.keys(), ...after.keys()])].sort();
  const records = [];
  const skipped = [];
  for (const path of paths) {
    // A walk that stopped early may have missed a file that is there: only
    // a file both walks saw counts as added or removed.
    if (incomplete && before.has(path) !== after.has(path)) {
      skipped.push(path);
      continue;
    }
    const was = before.has(path) ? before.get(path) : null;
    const now = after.has(path) ? after.get(path) : null;
    if (was === now || (unrecordable(was) && was.seen === now?.seen)) continue;
    if (unrecordable(was) || unrecordable(now) || records.length >= kMaxRecords) skipped.push(path);
    else records.push({ path, before: was, after: now });
  }
  mkdirSync(review.destination, { recursive: true, mode: 0o700 });
  records.forEach((record, index) => writeJsonWhole(join(review.destination, `${index}.json`), record));
  writeJsonWhole(join(review.destination, 'summary.json'), { records: records.length, skipped, incomplete });
}
