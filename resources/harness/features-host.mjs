// Stand-in features host: reports plug-in decisions for review, keeps each
// wallet account's automations in the store folder it is given
// (automation-store.mjs), and lists a turn's change records. Every other
// feature route is refused: only the full harness serves it. Applying and
// reverting the records is velmora's own work (beneath the project folder),
// never sent here.
//
// Change records (written by the turn worker into the review folder):
// "summary.json" {"records": N} and "<n>.json" {"path", "before", "after"},
// where `path` is relative to the project root and `before`/`after` are the
// file's text, null (absent) or an object for a file kept as a copy (the
// whole format is in turn-review.mjs).
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { serveAutomation } from './automation-store.mjs';
import { serveLines } from './standin-lines.mjs';

function readJson(file) {
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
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

function turnChangeSelection(request) {
  const { summary, records } = changeRecords(request.reviewDir);
  return { summary, changes: records.map(({ index, path }) => ({ index, path })) };
}

serveLines('features-host', (request) => {
  try {
    if (request?.operation === 'approval_review') {
      const { conversationId, messageId, callId, allowOnce } = request;
      return { id: request.id, result: { conversationId, messageId, callId, outcome: allowOnce ? 'allowed-once' : 'rejected' } };
    }
    const served = request?.operation === 'turn_change_selection' ? turnChangeSelection(request)
      : request?.operation?.startsWith('automation_') ? serveAutomation(request) : null;
    if (served === null) return { id: request?.id, error: `Harness 功能暂不可用：${request?.operation}` };
    if (typeof served.error === 'string') return { id: request.id, error: served.error };
    return { id: request.id, result: served };
  } catch (error) {
    return { id: request?.id, error: String(error?.message ?? error) };
  }
});
