// Stand-in capabilities host: keeps the plug-in decisions it is handed and
// refuses every other capability, which only the full harness serves.
import { serveLines } from './standin-lines.mjs';

const decisions = new Map();

serveLines('capabilities', (request) => {
  if (request?.operation === 'plugin_decide') {
    decisions.set(`${request.conversationId}\n${request.callId}`, request.outcome);
    return { id: request.id, result: { callId: request.callId, outcome: request.outcome } };
  }
  return { id: request?.id, error: `Harness 扩展暂不可用：${request?.operation}` };
});
