// Stand-in features host: reports plug-in decisions for review and refuses
// every other feature route, which only the full harness serves.
import { serveLines } from './standin-lines.mjs';

serveLines('features-host', (request) => {
  if (request?.operation === 'approval_review') {
    const { conversationId, messageId, callId, allowOnce } = request;
    return { id: request.id, result: { conversationId, messageId, callId, outcome: allowOnce ? 'allowed-once' : 'rejected' } };
  }
  return { id: request?.id, error: `Harness 功能暂不可用：${request?.operation}` };
});
