// Stand-in features host: reports plug-in decisions for review, keeps each
// wallet account's automations in the store folder it is given, and lists a
// turn's change records. Every other feature route is refused: only the full
// harness serves it. Applying and reverting the records is velmora's own
// work (beneath the project folder), never sent here.
//
// Automations: the folder named by VELMORA_AUTOMATION_STORE holds one file
// per wallet account, "<account key>.json" {"automations": [...]}, replaced
// whole (temporary file, then rename) so a crash leaves the old list or the
// new one. Without that folder every automation route is refused.
//
// Change records (written by the turn worker into the review folder):
// "summary.json" {"records": N} and "<n>.json" {"path", "before", "after"},
// where `path` is relative to the project root and `before`/`after` are the
// file's text or null (absent).
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, isAbsolute, join } from 'node:path';
import { serveLines } from './standin-lines.mjs';
import { writeJsonWhole } from './whole-file.mjs';

const automationStore = process.env.VELMORA_AUTOMATION_STORE ?? '';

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

// The account key is the native side's SHA-256 hex; anything else could name
// a file outside the store.
function automationFile(account) {
  if (!isAbsolute(automationStore)) throw new Error('自动化存储不可用');
  if (typeof account !== 'string' || !/^[0-9a-f]{64}$/.test(account)) throw new Error('无法识别自动化所属的钱包账户。');
  return join(automationStore, `${account}.json`);
}

function readAutomations(file) {
  const stored = readJson(file);
  return Array.isArray(stored?.automations) ? stored.automations : [];
}

function writeAutomations(file, list) {
  mkdirSync(dirname(file), { recursive: true, mode: 0o700 });
  writeJsonWhole(file, { automations: list });
}

function automation(request) {
  const file = automationFile(request.account);
  const list = readAutomations(file);
  switch (request.operation) {
    case 'automation_list':
      return { automations: list };
    case 'automation_save': {
      const saved = { id: String(request.automation?.id ?? `automation-${list.length + 1}`), ...request.automation };
      const at = list.findIndex((item) => item.id === saved.id);
      if (at >= 0) list[at] = saved;
      else list.push(saved);
      writeAutomations(file, list);
      return { automation: saved };
    }
    default: {
      const found = list.find((item) => item.id === request.automationId);
      if (!found) return { error: '没有找到这个自动化' };
      found.lastAction = request.operation;
      writeAutomations(file, list);
      return { automation: found };
    }
  }
}

serveLines('features-host', (request) => {
  try {
    if (request?.operation === 'approval_review') {
      const { conversationId, messageId, callId, allowOnce } = request;
      return { id: request.id, result: { conversationId, messageId, callId, outcome: allowOnce ? 'allowed-once' : 'rejected' } };
    }
    const served = request?.operation === 'turn_change_selection' ? turnChangeSelection(request)
      : request?.operation?.startsWith('automation_') ? automation(request) : null;
    if (served === null) return { id: request?.id, error: `Harness 功能暂不可用：${request?.operation}` };
    if (typeof served.error === 'string') return { id: request.id, error: served.error };
    return { id: request.id, result: served };
  } catch (error) {
    return { id: request?.id, error: String(error?.message ?? error) };
  }
});
