// Stand-in turn worker: one agent turn over JSON lines. Unscripted, it asks
// for round 1 with every history slot, relays each tool call of a reply,
// asks for the next round once every call has a result, and ends a final
// answer (or a finish_task summary) with "done". It runs granted delegation
// and team calls itself (delegation-tools.mjs): a sub-agent call asks for one
// child model reply and reports that reply's text as the call's local
// result; the others answer from the worker's own state of the turn.
//
// Tests script it through standin-answers.json beside the script, under the
// key "turn-worker": answer number i replies to incoming line number i; null
// stays silent, "exit" ends the process, an object is one frame and an array
// a list of frames. In a scripted frame "$requestId" is the turn's request
// id, "$round" the incoming line's round, "$nextRound" one more and "$slots"
// every history slot. Lines past the list get the unscripted answer. While
// scripted, every incoming line is also appended to turn-worker-received.jsonl
// in its state folder (--delegation-state, the one folder of the data folder
// it may change besides a review's), so tests can read what it was sent.
//
// A start frame with a review object ({cwd, destination}) makes it a review
// turn: its change records are written before its "done" goes out
// (turn-review.mjs), scripted or not.
import { appendFileSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { childAnswered, newDelegation, runGrantedCall } from './delegation-tools.mjs';
import { startReview, writeChangeRecords } from './turn-review.mjs';

const answersFile = new URL('./standin-answers.json', import.meta.url);
const stateFolder = process.argv[process.argv.indexOf('--delegation-state') + 1] ?? '.';
const receivedFile = join(stateFolder, 'turn-worker-received.jsonl');
const scripted = existsSync(answersFile)
  ? JSON.parse(readFileSync(answersFile, 'utf8'))['turn-worker'] ?? null
  : null;

const turn = {
  requestId: null, slots: [], round: 0, pending: new Set(), calls: new Map(), review: null, delegation: newDelegation(),
};

// JSON.stringify keeps insertion order; frames go out with sorted keys.
function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sorted(value[key])]));
  }
  return value;
}

function send(frame) {
  if (frame?.type === 'done' && turn.review) {
    const review = turn.review;
    turn.review = null;
    try {
      writeChangeRecords(review);
    } catch (error) {
      frame = { type: 'error', requestId: turn.requestId ?? '', error: `无法写入变更记录：${error?.message ?? error}` };
    }
  }
  process.stdout.write(JSON.stringify(sorted(frame)) + '\n');
}

function fillIn(value, incoming) {
  if (value === '$requestId') return turn.requestId;
  if (value === '$round') return incoming.round ?? turn.round;
  if (value === '$nextRound') return (incoming.round ?? turn.round) + 1;
  if (value === '$slots') return turn.slots;
  if (Array.isArray(value)) return value.map((item) => fillIn(item, incoming));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, fillIn(item, incoming)]));
  }
  return value;
}

function provider(round) {
  turn.round = round;
  return { type: 'provider', requestId: turn.requestId, round, contextSlots: turn.slots };
}

function unscripted(message) {
  switch (message.type) {
    case 'start':
      return [provider(1)];
    case 'result': {
      const calls = message.result?.toolCalls ?? [];
      if (message.continueWithSteering) return [provider(message.round + 1)];
      if (calls.length === 0) return [{ type: 'done', requestId: turn.requestId, round: message.round }];
      turn.pending = new Set(calls.map((call) => call.id));
      turn.calls = new Map(calls.map((call) => [call.id, call]));
      return calls.map((call) => ({
        type: 'tool', requestId: turn.requestId, round: message.round, callId: call.id, name: call.name,
        arguments: call.arguments,
      }));
    }
    case 'tool_result':
      turn.pending.delete(message.callId);
      return turn.pending.size === 0 ? [provider(message.round + 1)] : [];
    case 'local_tool_grant': {
      const call = turn.calls.get(message.callId);
      const ran = call ? runGrantedCall(turn.delegation, message.callId, call.name, call.arguments)
        : { output: '没有这个工具调用', isError: true };
      if (ran.child) {
        return [{ type: 'child_provider', requestId: turn.requestId, round: message.round, callId: message.callId,
                  childId: ran.child.id, childName: ran.child.name }];
      }
      return [{ type: 'local_tool_result', requestId: turn.requestId, round: message.round,
                callId: message.callId, output: ran.output, isError: ran.isError }];
    }
    case 'child_result': {
      const ran = childAnswered(turn.delegation, message.callId, message.result?.content);
      return [{ type: 'local_tool_result', requestId: turn.requestId, round: message.round,
                callId: message.callId, output: ran.output, isError: ran.isError }];
    }
    case 'local_final':
      return [{ type: 'done', requestId: turn.requestId, round: message.round }];
    default:
      return [{ type: 'error', requestId: turn.requestId ?? '', error: 'unknown frame' }];
  }
}

let index = 0;
const lines = createInterface({ input: process.stdin });
lines.on('line', (text) => {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  if (message.type === 'start') {
    turn.requestId = message.requestId;
    turn.slots = (message.messages ?? []).map((_, slot) => slot);
    turn.review = startReview(message.review);
  }
  if (scripted) appendFileSync(receivedFile, text + '\n');
  const position = index++;
  if (scripted && position < scripted.length) {
    const answer = scripted[position];
    if (answer === 'exit') process.exit(0);
    if (answer === null) return;
    for (const frame of Array.isArray(answer) ? answer : [answer]) send(fillIn(frame, message));
    return;
  }
  for (const frame of unscripted(message)) send(frame);
});
lines.on('close', () => process.exit(0));
