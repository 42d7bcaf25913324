// Stand-in capabilities host: keeps the plug-in decisions it is handed,
// installs plug-in archives by path into its plug-in folder and lists them
// (plugin-store.mjs), serves the plug-in surface's launch page
// (plugin-surface.mjs), and runs one plug-in tool of its own,
// "zandel_plugin__read_pages", which asks the desktop side for public pages:
// `arguments.urls` are read and answered in order; `arguments.probes` are
// page request lines written as given (parentId defaults to the call's id),
// and the result lists the fetch ids answered within `arguments.settleMs`,
// or, with `arguments.detach`, the call answers at once without waiting.
// `arguments.report` lists the page answers that came for no waiting read.
// "mcp_probe" starts an MCP server and answers its initialisation
// (mcp-probe.mjs). Every other plug-in tool and capability is refused: only
// the full harness serves it.
import { randomBytes } from 'node:crypto';
import { probeMcp } from './mcp-probe.mjs';
import { installArchive, listPlugins } from './plugin-store.mjs';
import { openSurface } from './plugin-surface.mjs';
import { serveLines, writeLine } from './standin-lines.mjs';

const kReadPagesTool = 'zandel_plugin__read_pages';
const decisions = new Map();
const pageWaiters = new Map();
const unclaimedAnswers = [];

function readPage(parentId, url) {
  const fetchId = randomBytes(16).toString('hex');
  return new Promise((done) => {
    pageWaiters.set(fetchId, done);
    writeLine({ type: 'public_page_request', parentId, fetchId, url });
  });
}

async function probe(request) {
  const answered = [];
  for (const line of request.arguments.probes) {
    if (!request.arguments.detach) pageWaiters.set(line.fetchId, (response) => answered.push(response));
    writeLine({ type: 'public_page_request', parentId: request.id, ...line });
  }
  if (request.arguments.detach) return { id: request.id, result: { detached: true } };
  await new Promise((done) => setTimeout(done, Number(request.arguments.settleMs ?? 1000)));
  return { id: request.id, result: { answered } };
}

async function readPages(request) {
  if (request.arguments?.report) return { id: request.id, result: { unclaimed: unclaimedAnswers } };
  if (Array.isArray(request.arguments?.probes)) return probe(request);
  const urls = Array.isArray(request.arguments?.urls) ? request.arguments.urls : [];
  const pages = await Promise.all(urls.map((url) => readPage(request.id, url)));
  return { id: request.id, result: { pages: pages.map(({ result, error }) => (error ? { error } : result)) } };
}

serveLines('capabilities', async (request) => {
  if (request?.type === 'public_page_response') {
    const waiter = pageWaiters.get(request.fetchId);
    if (waiter) waiter(request);
    else unclaimedAnswers.push(request.fetchId);
    pageWaiters.delete(request.fetchId);
    return undefined;
  }
  try {
    switch (request?.operation) {
      case 'plugin_decide':
        decisions.set(`${request.conversationId}\n${request.callId}`, request.outcome);
        return { id: request.id, result: { callId: request.callId, outcome: request.outcome } };
      case 'plugin_install_chat_attachment':
        return { id: request.id, result: installArchive(request.path) };
      case 'plugin_list':
        return { id: request.id, result: { plugins: listPlugins() } };
      case 'mcp_probe':
        return { id: request.id, result: await probeMcp(request) };
      case 'plugin_ui_open':
        return { id: request.id, result: await openSurface() };
      case 'plugin_call':
        // Only the host's own tool: the desktop side reads pages only for
        // the tools of plug-ins ("zandel_plugin__..."), so any other name
        // would wait for pages that never come.
        if (request.name === kReadPagesTool) return await readPages(request);
        return { id: request.id, error: `插件工具暂不可用：${String(request.name)}` };
      default:
        break;
    }
  } catch (error) {
    return { id: request?.id, error: String(error?.message ?? error) };
  }
  return { id: request?.id, error: `Harness 扩展暂不可用：${request?.operation}` };
});
