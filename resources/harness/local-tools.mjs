// Stand-in local-tools script: serves the plain file operations and command
// runs of "local_project" inside the root it is given, desktop control and the
// attachment store from their own files, and refuses everything else.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { isAbsolute, relative, resolve } from 'node:path';
import { runCommand, stopRuns } from './local-tools-run.mjs';
import { answerApplicationAccess, desktopControl } from './local-tools-desktop.mjs';
import { storeAttachment } from './local-tools-attachment.mjs';
import { serveLines } from './standin-lines.mjs';

function inside(root, path) {
  if (typeof root !== 'string' || typeof path !== 'string') return null;
  const full = resolve(root, path);
  const rel = relative(root, full);
  return rel.startsWith('..') || isAbsolute(rel) ? null : full;
}

function localProject(root, sandboxMode, args) {
  const target = inside(root, args.path ?? '.');
  if (!target) return { error: '路径不在工作区内' };
  switch (args.operation) {
    case 'list':
      return { result: { entries: readdirSync(target).sort() } };
    case 'read':
      return { result: { text: readFileSync(target, 'utf8') } };
    case 'mkdir':
    case 'write': {
      if (sandboxMode === 'read-only') return { error: '只读会话不能修改文件' };
      if (args.operation === 'mkdir') mkdirSync(target, { recursive: true });
      else writeFileSync(target, String(args.content ?? ''));
      return { result: { path: target, tempDir: process.env.TEMP ?? null } };
    }
    case 'run':
      if (sandboxMode === 'read-only') return { error: '只读会话不能运行命令' };
      return runCommand(target, args);
    default:
      return { error: `本地工具暂不支持 ${args.operation}` };
  }
}

// This process leads its own process group and the commands it runs stay
// in it. When the desktop side goes (our input ends, or its parent-death
// signal SIGTERM arrives) the whole group ends: the commands and whatever
// they started, this process last.
function endGroup() {
  try {
    process.kill(-process.pid, 'SIGKILL');
  } catch {
    process.exit(0);
  }
}
process.on('SIGTERM', endGroup);

serveLines('local-tools', (message) => {
  if (message?.type === 'cancel') {
    stopRuns();
    return { cancelled: true };
  }
  try {
    if (message?.type === 'store_attachment') return storeAttachment(message);
    if (message?.type === 'application_access') return answerApplicationAccess(message);
    if (message?.type !== 'start') return { error: 'unexpected message' };
    if (message.tool === 'local_project') return localProject(message.root, message.sandboxMode, message.args ?? {});
    if (message.tool === 'desktop_control') return desktopControl(message.args ?? {});
    return { error: `本地工具暂不支持 ${message.tool}` };
  } catch (error) {
    return { error: String(error?.message ?? error) };
  }
}, endGroup);
