// Stand-in chat worker: asks the desktop side for the model call of the
// request it is given and acknowledges the result it receives.
import { serveLines } from './standin-lines.mjs';

serveLines('worker', (message) => {
  switch (message?.type) {
    case 'start':
      return { type: 'provider', requestId: message.requestId, round: 1 };
    case 'result':
      return { type: 'done', requestId: message.requestId, cancelled: false };
    case 'cancel':
      return { type: 'done', requestId: message.requestId, cancelled: true };
    default:
      return { type: 'error', message: 'unknown message' };
  }
});
