// The plug-in surface's launch page, served by the stand-in capabilities host
// on 127.0.0.1 when the first surface is opened, at the port the program
// gave it (VELMORA_PLUGIN_SURFACE_PORT: its sandbox forwards that port from
// the host's loopback), else at one the system chooses.
// Each opening issues a ticket; the launch address carries it, and only a
// ticket issued by this process opens the page (it lists the installed
// plug-ins). Every other address of the server answers 404.
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { listPlugins } from './plugin-store.mjs';

const tickets = new Set();
let listening = null;

function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function launchPage() {
  const rows = listPlugins().map((plugin) =>
    `<li data-plugin="${escapeHtml(plugin.id)}">${escapeHtml(plugin.id)}${plugin.version ? ` ${escapeHtml(plugin.version)}` : ''}</li>`);
  return `<!doctype html><meta charset="utf-8"><title>插件</title>
<h1>已安装的插件</h1>${rows.length ? `<ul>${rows.join('')}</ul>` : '<p>尚未安装插件。</p>'}`;
}

function serve(request, response) {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (request.method !== 'GET' || url.pathname !== '/davore-plugin-launch' || !tickets.has(url.searchParams.get('ticket'))) {
    response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('not found');
    return;
  }
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' }).end(launchPage());
}

function server() {
  listening ??= new Promise((done, failed) => {
    const http = createServer(serve);
    http.once('error', (error) => {
      listening = null;
      failed(error);
    });
    // The server must not keep the host alive once its input has ended.
    const given = Number.parseInt(process.env.VELMORA_PLUGIN_SURFACE_PORT ?? '', 10);
    http.listen(Number.isInteger(given) && given > 0 && given < 65536 ? given : 0, '127.0.0.1', () => {
      http.unref();
      done(http.address().port);
    });
  });
  return listening;
}

// The launch address of a new surface (its 43-character ticket).
export async function openSurface() {
  const port = await server();
  const ticket = randomBytes(32).toString('base64url').slice(0, 43);
  tickets.add(ticket);
  return { url: `http://127.0.0.1:${port}/davore-plugin-launch?ticket=${ticket}` };
}
