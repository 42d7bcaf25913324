// The delegation and team tools a turn worker runs itself once the front end
// granted them, over the worker's own state for the turn.
//
// Sub-agents: `subagent` and `fork_subagent` ({name?, prompt}) start one
// under `name` (else "helper", "helper-2", ...) with the id "agent-" + name,
// and `send_message` ({agent, message}) gives one a further task; each asks
// the application for the sub-agent's model reply (a child provider frame)
// and answers with the reply's text. `interrupt_agent` ({agent}) stops a
// sub-agent taking further tasks (its model calls never outlast the call
// that asked for them, so nothing of it is running). `list_agents` answers
// {"agents": [{name, id, status, tasks}]}, status "idle", "working" or
// "interrupted", tasks the number it was given.
//
// Team tasks, a board kept for the turn: `team_task_create` stores its
// arguments as a task with the id "task-<n>" and the status "pending";
// `team_task_get` ({taskId}) answers it, `team_task_update` ({taskId, ...})
// sets the members it names (a `status` must be a non-blank text), and
// `team_task_list` ({status?}) answers {"tasks": [...]}, all or those of one
// status. At most 50 tasks of 16 KiB each, so a list stays below the size
// of one local result.
//
// A call the worker cannot carry out gets an error result with the reason,
// checked by the same rules as the application's, so that the model can
// correct itself rather than the turn ending.

const kMaxTaskTextBytes = 32 * 1024;
const kMaxTasks = 50;
const kMaxTaskBytes = 16 * 1024;
const kNewAgentTools = new Set(['subagent', 'fork_subagent']);
const kTeamTools = new Set(['team_task_create', 'team_task_get', 'team_task_list', 'team_task_update']);

export function newDelegation() {
  return { agents: new Map(), waiting: new Map(), tasks: [], nextTask: 1 };
}

function validAgentName(name) {
  return typeof name === 'string' && /^[a-z][a-z0-9-]{0,31}$/.test(name) && name !== 'lead';
}

function taskText(text, what) {
  if (typeof text !== 'string' || text.trim() === '') return `${what}不能为空`;
  if (Buffer.byteLength(text, 'utf8') > kMaxTaskTextBytes) return `${what}超过 32 KB`;
  return null;
}

function agentView(agent) {
  return { name: agent.name, id: agent.id, status: agent.status, tasks: agent.tasks };
}

function unusedHelperName(agents) {
  for (let n = 1; ; n += 1) {
    const name = n === 1 ? 'helper' : `helper-${n}`;
    if (!agents.has(name)) return name;
  }
}

const failed = (output) => ({ output, isError: true });
const answered = (value) => ({ output: JSON.stringify(value), isError: false });

function startAgent(state, name, args) {
  const chosen = args.name ?? unusedHelperName(state.agents);
  if (!validAgentName(chosen)) {
    return failed('子智能体名称须为 1–32 个小写字母、数字或 "-"，以字母开头，且不能是 lead');
  }
  if (state.agents.has(chosen)) return failed(`已有名为 ${chosen} 的子智能体，请换一个名称或用 send_message`);
  const problem = taskText(args.prompt, 'prompt');
  if (problem) return failed(problem);
  const agent = { name: chosen, id: `agent-${chosen}`, status: 'working', tasks: 1 };
  state.agents.set(chosen, agent);
  return { child: agent };
}

// The sub-agent a call names in `agent`, or the error result saying what is
// wrong with the argument (a blank name is no name given).
function namedAgent(state, name, args) {
  const blank = typeof args.agent === 'string' && args.agent.trim() === '';
  if (args.agent === undefined || args.agent === null || blank) {
    return failed(`${name} 缺少参数 agent（子智能体的名称）`);
  }
  if (typeof args.agent !== 'string') return failed(`${name} 的参数 agent 必须是文字（子智能体的名称）`);
  const agent = state.agents.get(args.agent);
  if (!agent) return failed(`没有名为 ${args.agent} 的子智能体`);
  return { agent };
}

function messageAgent(state, args) {
  const named = namedAgent(state, 'send_message', args);
  if (!named.agent) return named;
  const { agent } = named;
  if (agent.status === 'interrupted') return failed(`子智能体 ${agent.name} 已被中断，不再接收任务`);
  const problem = taskText(args.message, 'message');
  if (problem) return failed(problem);
  agent.status = 'working';
  agent.tasks += 1;
  return { child: agent };
}

function interruptAgent(state, args) {
  const named = namedAgent(state, 'interrupt_agent', args);
  if (!named.agent) return named;
  const { agent } = named;
  agent.status = 'interrupted';
  return answered({ agent: agentView(agent) });
}

function findTask(state, args) {
  return state.tasks.find((task) => task.id === args.taskId);
}

function fits(task) {
  return Buffer.byteLength(JSON.stringify(task), 'utf8') <= kMaxTaskBytes;
}

function teamTask(state, name, args) {
  if (name === 'team_task_list') {
    if (args.status !== undefined && typeof args.status !== 'string') return failed('status 必须是文字');
    return answered({ tasks: state.tasks.filter((task) => args.status === undefined || task.status === args.status) });
  }
  if (name === 'team_task_create') {
    if (state.tasks.length >= kMaxTasks) return failed(`本轮任务板最多 ${kMaxTasks} 个任务`);
    const { id: _id, taskId: _taskId, status: _status, ...members } = args;
    const task = { ...members, id: `task-${state.nextTask}`, status: 'pending' };
    if (!fits(task)) return failed('任务内容超过 16 KB');
    state.nextTask += 1;
    state.tasks.push(task);
    return answered({ task });
  }
  const task = findTask(state, args);
  if (!task) return failed(`没有找到任务 ${String(args.taskId)}`);
  if (name === 'team_task_get') return answered({ task });
  const { id: _id, taskId: _taskId, ...changes } = args;
  if (changes.status !== undefined && (typeof changes.status !== 'string' || changes.status.trim() === '')) {
    return failed('status 必须是非空文字');
  }
  const updated = { ...task, ...changes };  // spread, not assignment: a "__proto__" member stays a member
  if (!fits(updated)) return failed('任务内容超过 16 KB');
  state.tasks[state.tasks.indexOf(task)] = updated;
  return answered({ task: updated });
}

// A granted call: {child: {id, name}} when it needs the sub-agent's model
// reply, else its local result {output, isError}.
export function runGrantedCall(state, callId, name, argumentText) {
  let args;
  try {
    args = JSON.parse(argumentText);
  } catch {
    return failed('工具参数不是 JSON 对象');
  }
  if (args === null || typeof args !== 'object' || Array.isArray(args)) return failed('工具参数不是 JSON 对象');
  let outcome;
  if (kNewAgentTools.has(name)) outcome = startAgent(state, name, args);
  else if (name === 'send_message') outcome = messageAgent(state, args);
  else if (name === 'interrupt_agent') outcome = interruptAgent(state, args);
  else if (name === 'list_agents') outcome = answered({ agents: [...state.agents.values()].map(agentView) });
  else if (kTeamTools.has(name)) outcome = teamTask(state, name, args);
  else outcome = failed(`工具 ${name} 在此不可用`);
  if (outcome.child) state.waiting.set(callId, outcome.child);
  return outcome;
}

// The sub-agent's reply for a call: its text is the call's result.
export function childAnswered(state, callId, content) {
  const agent = state.waiting.get(callId);
  state.waiting.delete(callId);
  if (agent && agent.status === 'working') agent.status = 'idle';
  return { output: typeof content === 'string' ? content : '', isError: false };
}
