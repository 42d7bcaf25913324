// Stand-in features host: reports plug-in decisions for review, keeps each
// wallet account's automations in the store folder it is given
// (automation-store.mjs), and reads, applies and reverts a turn's change
// records. Every other feature route is refused: only the full harness
// serves it.
//
// Change records (written by the turn worker into the review folder):
// "summary.json" {"records": N} and "<n>.json" {"path", "before", "after"},
// where `path` is relative to the project root and `before`/`after` are the
// file's text or null (absent).
import {
  closeSync, constants, existsSync, fstatSync, ftruncateSync, lstatSync, mkdirSync, openSync, readFileSync, unlinkSync,
  writeSync,
} from 'node:fs';
import { isAbsolute, join, relative, resolve, sep } from 'node:path';
import { serveAutomation } from './automation-store.mjs';
import { serveLines } from './standin-lines.mjs';

function readJson(file) {
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

function insideRoot(root, path) {
  if (typeof path !== 'string') return null;
  const full = resolve(root, path);
  const rel = relative(root, full);
  return rel === '' || rel.startsWith('..') || isAbsolute(rel) ? null : full;
}

function changeRecords(reviewDir) {
  const summary = readJson(join(reviewDir, 'summary.json'));
  const count = Number.isInteger(summary?.records) ? summary.records : 0;
  const records = [];
  for (let index = 0; index < count; index += 1) {
    const record = readJson(join(reviewDir, `${index}.json`));
    if (record) records.push({ index, ...record });
  }
  return { summary, records };
}

// A change never leaves the project through a link: every folder below the
// root must be a real folder (made when missing), and the file is opened
// without following a link and refused when it has other names (a hard link
// to a file outside). Nothing else writes in the project meanwhile: changes
// are applied only while no turn runs.
function writeText(root, record, text) {
  const target = insideRoot(root, record.path);
  const refused = () => new Error(`变更路径不在项目内：${record.path}`);
  if (!target) throw refused();
  const names = relative(root, target).split(sep);
  let folder = root;
  for (const name of names.slice(0, -1)) {
    folder = join(folder, name);
    let info = lstatSync(folder, { throwIfNoEntry: false });  // a link, even a dangling one, is no folder
    if (!info && (text === null || text === undefined)) return record.path;
    if (!info) {
      mkdirSync(folder);
      info = lstatSync(folder);
    }
    if (!info.isDirectory()) throw refused();
  }
  if (text === null || text === undefined) {
    if (lstatSync(target, { throwIfNoEntry: false })) unlinkSync(target);  // a link goes, not what it names
    return record.path;
  }
  let fd;
  try {
    fd = openSync(target, constants.O_WRONLY | constants.O_CREAT | constants.O_NOFOLLOW, 0o644);
  } catch (error) {
    throw error?.code === 'ELOOP' ? refused() : error;
  }
  try {
    const info = fstatSync(fd);
    if (!info.isFile() || info.nlink !== 1) throw refused();
    ftruncateSync(fd, 0);
    writeSync(fd, String(text));
  } finally {
    closeSync(fd);
  }
  return record.path;
}

function turnChange(request) {
  const { summary, records } = changeRecords(request.reviewDir);
  if (request.operation === 'turn_change_selection') {
    return { summary, changes: records.map(({ index, path }) => ({ index, path })) };
  }
  if (!summary) return { error: '没有找到这次任务的变更记录' };
  if (request.operation === 'turn_change_apply') {
    const chosen = Array.isArray(request.indices) ? new Set(request.indices) : null;
    const applied = records.filter((record) => !chosen || chosen.has(record.index));
    return { applied: applied.map((record) => writeText(request.root, record, record.after)) };
  }
  return { reverted: records.map((record) => writeText(request.root, record, record.before)) };
}

serveLines('features-host', (request) => {
  try {
    if (request?.operation === 'approval_review') {
      const { conversationId, messageId, callId, allowOnce } = request;
      return { id: request.id, result: { conversationId, messageId, callId, outcome: allowOnce ? 'allowed-once' : 'rejected' } };
    }
    const served = request?.operation?.startsWith('turn_change_') ? turnChange(request)
      : request?.operation?.startsWith('automation_') ? serveAutomation(request) : null;
    if (served === null) return { id: request?.id, error: `Harness 功能暂不可用：${request?.operation}` };
    if (typeof served.error === 'string') return { id: request.id, error: served.error };
    return { id: request.id, result: served };
  } catch (error) {
    return { id: request?.id, error: String(error?.message ?? error) };
  }
});
