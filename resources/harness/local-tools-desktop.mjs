// Stand-in desktop control of the local-tools script. This platform has no
// computer-use program, so the desktop is what the file standin-desktop.json
// beside the scripts describes (tests lay it out):
//   {"apps": [{"id": <64 hex digits>, "name", "executablePath",
//              "windows": [{"windowId", "title", "screenshot": <PNG path>}]}]}
// Without it every call is refused. An operation on an application asks the
// host for access first and is carried out once the host allows that id.
import { existsSync, readFileSync } from 'node:fs';

const unavailable = { error: '此系统没有可用的桌面控制' };
let waiting = null; // the operation that asked for access

function desktop() {
  const file = new URL('./standin-desktop.json', import.meta.url);
  if (!existsSync(file)) return null;
  const described = JSON.parse(readFileSync(file, 'utf8'));
  return Array.isArray(described?.apps) ? described.apps : null;
}

function findApp(apps, wanted) {
  return apps.find((app) => app.id === wanted || app.name === wanted) ?? null;
}

function windowOf(app, windowId) {
  const windows = app.windows ?? [];
  return (windowId === undefined ? windows[0] : windows.find((w) => w.windowId === windowId)) ?? null;
}

function carryOut(app, args) {
  switch (args.operation) {
    case 'list_windows':
    case 'observe':
      return { result: { appId: app.id, windows: (app.windows ?? []).map(({ screenshot, ...rest }) => rest) } };
    case 'list_actions':
      return { result: { appId: app.id, actions: ['focus', 'click', 'type', 'press_key'] } };
    case 'screenshot': {
      const window = windowOf(app, args.windowId);
      if (!window?.screenshot) return { error: '找不到要截图的窗口' };
      const data = readFileSync(window.screenshot).toString('base64');
      return { result: { source: 'desktop', mimeType: 'image/png', appId: app.id, windowId: window.windowId, data } };
    }
    default:
      return { error: '此系统不能操作其他应用的窗口' };
  }
}

export function desktopControl(args) {
  const apps = desktop();
  if (!apps) return unavailable;
  if (args.operation === 'list_apps' || args.operation === 'get_capabilities') {
    return { result: { apps: apps.map(({ id, name }) => ({ id, name })) } };
  }
  const app = findApp(apps, args.app);
  if (!app) return { error: '找不到这个应用' };
  waiting = { app, args };
  return { applicationAccess: { id: app.id, name: app.name, executablePath: app.executablePath ?? null } };
}

export function answerApplicationAccess(message) {
  if (!waiting) return { error: 'unexpected message' };
  const { app, args } = waiting;
  waiting = null;
  if (message.allowedId !== app.id) return { error: '用户没有允许访问这个应用' };
  return carryOut(app, args);
}
