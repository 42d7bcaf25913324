// The line channel of the stand-in harness scripts: one JSON value per line
// on standard input and output. A test may script a process's answers: the
// file standin-answers.json beside the scripts (tests lay out a runtime
// folder of their own) holds {"<script name>": [answer, ...]}
// where answer number i replies to incoming line number i: null stays silent,
// "exit" ends the process, any other value is written as it stands, with the
// text "$requestId" (and "$id") replaced by the incoming line's own and
// "$request" by the whole incoming line, "$env" by the process's
// environment and "$argv" by its arguments after the script. Lines
// past the end of the list get the script's own answer.
import { existsSync, readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

function scriptedAnswers(name) {
  const file = new URL('./standin-answers.json', import.meta.url);
  if (!existsSync(file)) return null;
  const all = JSON.parse(readFileSync(file, 'utf8'));
  return Array.isArray(all[name]) ? all[name] : null;
}

function fillIn(value, incoming) {
  if (typeof value === 'string') {
    if (value === '$requestId') return incoming?.requestId ?? null;
    if (value === '$id') return incoming?.id ?? null;
    if (value === '$request') return incoming ?? null;
    if (value === '$env') return { ...process.env };
    if (value === '$argv') return process.execArgv.concat(process.argv.slice(2));
    return value;
  }
  if (Array.isArray(value)) return value.map((item) => fillIn(item, incoming));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, fillIn(item, incoming)]));
  }
  return value;
}

export function writeLine(value) {
  process.stdout.write(JSON.stringify(value) + '\n');
}

// Calls `answer(message)` for every incoming line that has no scripted answer;
// what it returns (if anything) is written as the reply. `onEnd` runs when
// the input ends (default: the process exits).
export function serveLines(name, answer, onEnd = () => process.exit(0)) {
  const scripted = scriptedAnswers(name);
  let index = 0;
  const lines = createInterface({ input: process.stdin });
  lines.on('line', async (text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    const position = index++;
    if (scripted && position < scripted.length) {
      const reply = scripted[position];
      if (reply === 'exit') process.exit(0);
      if (reply !== null) writeLine(fillIn(reply, message));
      return;
    }
    const reply = await answer(message);
    if (reply !== undefined) writeLine(reply);
  });
  lines.on('close', onEnd);
}
