// The automations of the stand-in features host, kept per wallet account in
// the folder named by VELMORA_AUTOMATION_STORE: one file per account,
// "<account key>.json" {"automations": [...]}, replaced whole (temporary
// file, then rename) so a crash leaves the old list or the new one. Without
// that folder every automation route is refused.
//
// An automation is what the front end saved, with three members the host
// keeps: `id` (a text), `status` ("active" or "paused") and `run` (null, or
// the latest run {id, state, requestedAt?, claimedAt?, finishedAt?,
// summary?, error?}, times in milliseconds since 1970). A run goes
// queued ("run" action) -> running (automation_claim) -> succeeded or failed
// (automation_finish with the run's id); a claim without a queued run starts
// one at once (a scheduled run). A paused automation is neither queued nor
// claimed, and an automation has at most one run queued or running. A run
// runs as one turn, which ends within its 60-minute budget: a run claimed
// longer ago was abandoned (its window closed) and no longer holds the
// automation.
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, isAbsolute, join } from 'node:path';
import { writeJsonWhole } from './whole-file.mjs';

const store = process.env.VELMORA_AUTOMATION_STORE ?? '';
const kStatuses = new Set(['active', 'paused']);
const kOutcomes = new Set(['succeeded', 'failed']);
const kAbandonedAfterMs = 60 * 60 * 1000;

class Refusal extends Error {}

// The account key is the native side's SHA-256 hex; anything else could name
// a file outside the store.
function automationFile(account) {
  if (!isAbsolute(store)) throw new Refusal('自动化存储不可用');
  if (typeof account !== 'string' || !/^[0-9a-f]{64}$/.test(account)) throw new Refusal('无法识别自动化所属的钱包账户。');
  return join(store, `${account}.json`);
}

function readAutomations(file) {
  const stored = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
  return Array.isArray(stored?.automations) ? stored.automations : [];
}

function writeAutomations(file, list) {
  mkdirSync(dirname(file), { recursive: true, mode: 0o700 });
  writeJsonWhole(file, { automations: list });
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function optionalText(value, what) {
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'string') throw new Refusal(`${what}必须是文字`);
  return value;
}

// The saved automation: the front end's members, the id it names (or a new
// one), its status when it gives a valid one (else the stored one, else
// "active"); the run is the host's and is kept.
function saved(request, list) {
  const given = request.automation;
  if (!isObject(given)) throw new Refusal('自动化内容无效');
  if (given.id !== undefined && (typeof given.id !== 'string' || given.id === '')) throw new Refusal('自动化标识无效');
  const id = given.id ?? `automation-${randomUUID()}`;
  const stored = list.find((item) => item.id === id);
  if (given.status !== undefined && !kStatuses.has(given.status)) throw new Refusal(`自动化状态无效：${given.status}`);
  const { run: _ignored, ...members } = given;
  return { ...members, id, status: given.status ?? stored?.status ?? 'active', run: stored?.run ?? null };
}

function found(list, request) {
  if (typeof request.automationId !== 'string') throw new Refusal('请指定自动化');
  const at = list.findIndex((item) => item.id === request.automationId);
  if (at < 0) throw new Refusal('没有找到这个自动化');
  return at;
}

function running(item) {
  return item.run?.state === 'running' && !(Date.now() - Number(item.run.claimedAt) > kAbandonedAfterMs);
}

function busy(item) {
  return item.run?.state === 'queued' || running(item);
}

function act(list, at, action) {
  const item = list[at];
  switch (action) {
    case 'delete':
      list.splice(at, 1);
      return { automation: item, deleted: true };
    case 'pause':
      item.status = 'paused';
      return { automation: item };
    case 'resume':
      item.status = 'active';
      return { automation: item };
    case 'run':
      if (item.status === 'paused') throw new Refusal('这个自动化已暂停，请先恢复');
      if (busy(item)) throw new Refusal('这个自动化已有一次运行在排队或进行中');
      item.run = { id: randomUUID(), state: 'queued', requestedAt: Date.now() };
      return { automation: item };
    default:
      throw new Refusal(`不支持的自动化操作：${typeof action === 'string' ? action : JSON.stringify(action ?? null)}`);
  }
}

function claim(item) {
  if (item.status === 'paused') throw new Refusal('这个自动化已暂停，请先恢复');
  if (running(item)) throw new Refusal('这个自动化正在运行');
  const run = item.run?.state === 'queued' ? item.run : { id: randomUUID(), state: 'queued' };
  item.run = { ...run, state: 'running', claimedAt: Date.now() };
  return { automation: item, run: item.run };
}

function finish(item, request) {
  if (!running(item)) throw new Refusal('这个自动化没有进行中的运行');
  if (request.runId !== item.run.id) throw new Refusal('这次运行不是这个自动化进行中的运行');
  if (!kOutcomes.has(request.outcome)) throw new Refusal('自动化运行结果必须是 succeeded 或 failed');
  const summary = optionalText(request.summary, '运行摘要');
  const error = optionalText(request.error, '运行错误');
  item.run = {
    ...item.run, state: request.outcome, finishedAt: Date.now(),
    ...(summary === undefined ? {} : { summary }), ...(error === undefined ? {} : { error }),
  };
  return { automation: item, run: item.run };
}

// One automation route; a refusal is an answer {error}, never a change.
export function serveAutomation(request) {
  try {
    const file = automationFile(request.account);
    const list = readAutomations(file);
    let answer;
    switch (request.operation) {
      case 'automation_list':
        return { automations: list };
      case 'automation_save': {
        const item = saved(request, list);
        const at = list.findIndex((stored) => stored.id === item.id);
        if (at >= 0) list[at] = item;
        else list.push(item);
        answer = { automation: item };
        break;
      }
      case 'automation_action':
        answer = act(list, found(list, request), request.action);
        break;
      case 'automation_claim':
        answer = claim(list[found(list, request)]);
        break;
      case 'automation_finish':
        answer = finish(list[found(list, request)], request);
        break;
      default:
        return { error: `Harness 功能暂不可用：${request.operation}` };
    }
    writeAutomations(file, list);
    return answer;
  } catch (error) {
    if (error instanceof Refusal) return { error: error.message };
    throw error;
  }
}
