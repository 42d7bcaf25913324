// A review turn's change records. When the turn starts, the project's text
// files are read and its other files copied (turn-copies.mjs); when it
// ends, they are read again and every file that appeared, changed or went
// away becomes one record in the review folder: "<n>.json" {"path",
// "before", "after"} (`path` relative to the project), n from 0, then
// "summary.json" {"records": N, "skipped": [...], "incomplete": bool},
// written last, each file replaced whole (temporary file, then rename), so
// a reader that finds the summary finds every record it counts and every
// copy they name. velmora reads them back (to show, apply and revert them),
// and features-host.mjs lists them.
//
// `before` and `after` are the file's text, null for absent, or an object
// for a file kept as a copy beside the records: {"size", "sha256", "kept":
// true}, its bytes in "<n>.before" or "<n>.after". A file the turn made that
// is too large to copy is {"size", "modifiedNs"} (its size and modification
// time in nanoseconds, as a decimal text): a revert removes it while it is
// still so, an apply cannot make it again.
//
// Only what can be put back is recorded: UTF-8 text files up to 1 MiB as
// text, in any folder, hidden ones included, and other files up to 32 MiB
// as copies, at most 256 MiB of copies a turn (turn-copies.mjs); a changed
// file past those bounds is named in "skipped" (a file the turn made is
// still recorded, by its size and time). The start's copies wait in the
// review folder itself as ".start-<n>" (a rename stays in one folder, which
// a child confined by Landlock may make), and the ones no record takes are
// removed when the records are written (and by velmora when the turn ends).
// Version-control stores (".git", ".hg", ".svn") and installed packages
// ("node_modules", ".venv") are not put back file by file: each such folder
// is only fingerprinted (names, sizes and times), and a change inside it
// names the folder, with a "/" at its end, in "skipped". At most 256
// records (the reader's index is one byte); the rest are skipped too. The
// walk stops after 4,000 files or 64 MiB of text, and the fingerprints
// after 20,000 entries, so a turn on a very large folder still ends within
// the done frame's time; "incomplete" then says files were left unseen.
//
// velmora's own temporary files of an apply or revert (".velmora-change-"
// and 12 letters, kChangeTempPrefix in turn_change_files.hpp), left by a
// stop in the middle, are no files of the project: it removes them itself.
import { createHash } from 'node:crypto';
import { lstatSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { TextDecoder } from 'node:util';
import { copyFile, newCopyBudget } from './turn-copies.mjs';
import { writeJsonWhole } from './whole-file.mjs';

const kMaxFileBytes = 1024 * 1024;
const kMaxFiles = 4000;
const kMaxTextBytes = 64 * 1024 * 1024;
const kMaxRecords = 256;
const kMaxFingerprintEntries = 20000;
const kFingerprinted = new Set(['.git', '.hg', '.svn', 'node_modules', '.venv']);
const kStartCopy = '.start-';
const kChangeTemp = /^\.velmora-change-[A-Za-z0-9]{12}$/;
const utf8 = new TextDecoder('utf-8', { fatal: true });

const projectPath = (root, full) => relative(root, full).split(sep).join('/');

// The fingerprint of a fingerprinted folder: every name below it with its
// kind, size and time, within `budget` entries ({digest, entries, complete}).
function fingerprint(folder, budget) {
  const hash = createHash('sha256');
  const pending = [folder];
  let entries = 0;
  while (pending.length > 0) {
    const current = pending.pop();
    let names;
    try {
      names = readdirSync(current, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    } catch {
      continue;
    }
    for (const entry of names) {
      if (entries >= budget) return { digest: hash.digest('hex'), entries, complete: false };
      entries += 1;
      const full = join(current, entry.name);
      if (entry.isDirectory()) pending.push(full);
      let info;
      try {
        info = lstatSync(full);
      } catch {
        continue;
      }
      hash.update(`${relative(folder, full)}\0${info.mode}\0${info.size}\0${info.mtimeMs}\n`);
    }
  }
  return { digest: hash.digest('hex'), entries, complete: true };
}

// {files: path → text, or {seen, size, modifiedNs, copy?} for a file
// present but not recorded as text (so a change to it is still noticed;
// `copy` {name, size, sha256} when `keep` {folder, budget} is given and it
// was copied there), and "<folder>/" → {seen: fingerprint} for each
// fingerprinted folder; incomplete: whether the walk stopped at its bounds}.
function readProject(root, keep = null) {
  const files = new Map();
  const pending = [root];
  const fingerprinted = [];
  let textBytes = 0;
  let incomplete = false;
  walk: while (pending.length > 0) {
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
        (kFingerprinted.has(entry.name) ? fingerprinted : pending).push(full);
        continue;
      }
      if (!entry.isFile() || kChangeTemp.test(entry.name)) continue;
      if (files.size >= kMaxFiles) {
        incomplete = true;
        break walk;
      }
      const path = projectPath(root, full);
      let info;
      try {
        info = lstatSync(full, { bigint: true });
      } catch {
        continue;  // gone since the folder was listed
      }
      const size = Number(info.size);
      const other = () => {
        const seen = { seen: `${info.size}:${info.mtimeNs}`, size, modifiedNs: String(info.mtimeNs) };
        if (keep) {
          const name = `${kStartCopy}${keep.count++}`;
          try {
            const copy = copyFile(full, join(keep.folder, name), keep.budget);
            if (copy) seen.copy = { name, ...copy };
          } catch {
            // Not kept (no room in the data folder): a change to it is named.
          }
        }
        return seen;
      };
      if (size > kMaxFileBytes) {
        files.set(path, other());
        continue;
      }
      if (textBytes + size > kMaxTextBytes) {
        incomplete = true;
        break walk;
      }
      textBytes += size;
      try {
        const text = utf8.decode(readFileSync(full));
        files.set(path, text.includes('\0') ? other() : text);
      } catch {
        files.set(path, other());
      }
    }
  }
  // After the files, with a budget of their own: a large folder of packages
  // never leaves the project's own files unseen.
  let budget = kMaxFingerprintEntries;
  for (const folder of fingerprinted.sort()) {
    if (budget <= 0) {
      incomplete = true;
      break;
    }
    const seen = fingerprint(folder, budget);
    budget -= seen.entries;
    incomplete ||= !seen.complete;
    files.set(`${projectPath(root, folder)}/`, { seen: seen.digest });
  }
  return { files, incomplete };
}

// Removes the start's copies no record took (or a stopped turn left).
function removeStartCopies(destination) {
  let names = [];
  try {
    names = readdirSync(destination);
  } catch {
    return;
  }
  for (const name of names) if (name.startsWith(kStartCopy)) rmSync(join(destination, name), { force: true });
}

// The review of one turn, or null when the start frame carried none.
export function startReview(review) {
  if (typeof review?.cwd !== 'string' || typeof review?.destination !== 'string') return null;
  mkdirSync(review.destination, { recursive: true, mode: 0o700 });
  removeStartCopies(review.destination);
  const keep = { folder: review.destination, budget: newCopyBudget(), count: 0 };
  return { root: review.cwd, destination: review.destination, before: readProject(review.cwd, keep) };
}

const unrecordable = (value) => value !== null && typeof value === 'object';
const recorded = (value) => (unrecordable(value) ? { size: value.size, sha256: value.sha256, kept: true } : value);

// The record of one changed file numbered `index`, its copies in place, or
// null when it cannot be put back: a file past the bounds that was there
// before, or one whose new content no longer fits the turn's copies.
function changeRecord(review, index, path, was, now, budget) {
  if (path.endsWith('/') || (unrecordable(was) && !was.copy)) return null;
  let after = now;
  if (unrecordable(now)) {
    const copy = copyFile(join(review.root, ...path.split('/')), join(review.destination, `${index}.after`), budget);
    if (copy && was?.copy?.sha256 === copy.sha256) {
      rmSync(join(review.destination, `${index}.after`), { force: true });
      budget.used -= copy.size;
      return undefined;  // touched, not changed
    }
    // Undoing a creation needs no content: what the turn made is known by
    // its size and time.
    if (copy) after = { ...copy, kept: true };
    else if (was === null) after = { size: now.size, modifiedNs: now.modifiedNs };
    else return null;
  }
  if (was?.copy) renameSync(join(review.destination, was.copy.name), join(review.destination, `${index}.before`));
  return { path, before: recorded(was?.copy ?? was), after };
}

export function writeChangeRecords(review) {
  const { files: after, incomplete: afterIncomplete } = readProject(review.root);
  const { files: before, incomplete: beforeIncomplete } = review.before;
  const incomplete = beforeIncomplete || afterIncomplete;
  const paths = [...new Set([...before.keys(), ...after.keys()])].sort();
  const records = [];
  const skipped = [];
  const changes = [];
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
    changes.push({ path, was, now });
  }
  mkdirSync(review.destination, { recursive: true, mode: 0o700 });
  // The start's copies of changed files stay, and the new copies share what
  // is left of the turn's bound with them.
  const budget = newCopyBudget();
  for (const { was } of changes) budget.used += was?.copy?.size ?? 0;
  for (const { path, was, now } of changes) {
    const record = records.length < kMaxRecords ? changeRecord(review, records.length, path, was, now, budget) : null;
    if (record === null) skipped.push(path);
    else if (record !== undefined) records.push(record);
  }
  records.forEach((record, index) => writeJsonWhole(join(review.destination, `${index}.json`), record));
  writeJsonWhole(join(review.destination, 'summary.json'), { records: records.length, skipped, incomplete });
  removeStartCopies(review.destination);
}
