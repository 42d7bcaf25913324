// The stand-in capabilities host's one MCP operation, "mcp_probe": starts
// the MCP server `command` with `args` on standard input and output, sends
// it the protocol's "initialize" request and answers the server's result;
// the server is ended then. A server that says nothing within 10 s, or
// ends first, is answered in words.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const kProbeLimitMs = 10_000;

export function probeMcp(request) {
  return new Promise((done, failed) => {
    const args = Array.isArray(request.args) ? request.args.map(String) : [];
    const server = spawn(String(request.command ?? ''), args, { stdio: ['pipe', 'pipe', 'ignore'] });
    const finish = (outcome) => {
      clearTimeout(timer);
      server.kill('SIGKILL');
      outcome();
    };
    const timer = setTimeout(() => finish(() => failed(new Error('MCP 服务未在 10 秒内响应'))), kProbeLimitMs);
    server.once('error', (error) => finish(() => failed(error)));
    server.once('exit', () => finish(() => failed(new Error('MCP 服务已退出'))));
    createInterface({ input: server.stdout }).on('line', (line) => {
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        return;
      }
      if (message?.id === 1) finish(() => (message.error ? failed(new Error(String(message.error.message))) : done(message.result)));
    });
    server.stdin.on('error', () => {});
    server.stdin.write(`${JSON.stringify({
      jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'velmora-standin', version: '1' } },
    })}\n`);
  });
}
