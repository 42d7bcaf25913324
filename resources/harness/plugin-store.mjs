// The plug-in folder of the stand-in capabilities host: "$ZANDEL_HOME/plugins",
// one folder per installed plug-in, named by its package's name.
//
// An archive (.tgz / .tar.gz) is unpacked into a staging folder beside the
// plug-ins and renamed into place only when every entry was written, so a
// refused or broken archive leaves the installed plug-ins as they were.
// Only regular files and folders are unpacked; a link, a device, an absolute
// name, a ".." step or a file named twice refuses the whole archive. The
// npm-style leading "package/" folder is dropped. The plug-in's name is
// "name" of its package.json, else the archive's name without its extension.
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { gunzipSync } from 'node:zlib';

const kMaxUnpackedBytes = 64 * 1024 * 1024;
const kMaxEntries = 4096;

export function pluginFolder() {
  const home = process.env.ZANDEL_HOME;
  if (!home) throw new Error('插件目录不可用');
  return join(home, 'plugins');
}

function octal(block, start, length) {
  const text = block.subarray(start, start + length).toString('latin1').replace(/\0.*$/s, '').trim();
  return text === '' ? 0 : parseInt(text, 8);
}

function text(block, start, length) {
  return block.subarray(start, start + length).toString('utf8').replace(/\0.*$/s, '');
}

function paxPath(body) {
  for (const record of body.toString('utf8').split('\n')) {
    const match = /^\d+ path=(.*)$/s.exec(record);
    if (match) return match[1];
  }
  return null;
}

// The entry's name inside the plug-in folder, or a refusal.
function safeName(raw) {
  const steps = raw.split('/').filter((step) => step !== '' && step !== '.');
  if (raw.startsWith('/') || steps.some((step) => step === '..' || step.includes('\\'))) {
    throw new Error(`插件包含有不安全的路径：${raw}`);
  }
  if (steps[0] === 'package') steps.shift();
  return steps.join('/');
}

function* entries(archive) {
  let offset = 0;
  let longName = null;
  let count = 0;
  while (offset + 512 <= archive.length) {
    const header = archive.subarray(offset, offset + 512);
    if (header.every((byte) => byte === 0)) return;
    if (++count > kMaxEntries) throw new Error('插件包文件过多');
    const size = octal(header, 124, 12);
    const type = String.fromCharCode(header[156] || 48);
    const bodyStart = offset + 512;
    if (!Number.isSafeInteger(size) || bodyStart + size > archive.length) throw new Error('插件包已损坏');
    const body = archive.subarray(bodyStart, bodyStart + size);
    offset = bodyStart + Math.ceil(size / 512) * 512;
    if (type === 'x' || type === 'L') {
      longName = type === 'L' ? text(body, 0, body.length) : paxPath(body);
      continue;
    }
    if (type === 'g') continue;
    const prefix = text(header, 345, 155);
    const name = longName ?? (prefix ? `${prefix}/${text(header, 0, 100)}` : text(header, 0, 100));
    longName = null;
    if (type !== '0' && type !== '5' && type !== '7') throw new Error(`插件包只能包含普通文件和文件夹：${name}`);
    yield { raw: name, name: safeName(name), folder: type === '5', body };
  }
  throw new Error('插件包已损坏');
}

function pluginName(staging, archivePath) {
  let name = null;
  try {
    name = JSON.parse(readFileSync(join(staging, 'package.json'), 'utf8')).name;
  } catch {}
  if (typeof name !== 'string' || name === '') name = basename(archivePath).replace(/\.(tgz|tar\.gz)$/i, '');
  // One folder name: a scope's "/" and anything unusual become "-".
  const folder = name.replace(/[^A-Za-z0-9._@-]/g, '-').replace(/^\.+/, '');
  if (folder === '') throw new Error('无法确定插件名称');
  return folder;
}

// Writes one entry into the staging folder; true for a file. A file is
// never written twice: an entry that names a file or folder already
// unpacked (or a folder inside a file) refuses the archive.
function unpack(staging, entry) {
  const target = join(staging, entry.name);
  try {
    if (entry.folder) {
      mkdirSync(target, { recursive: true });
      return false;
    }
    mkdirSync(join(target, '..'), { recursive: true });
    writeFileSync(target, entry.body, { flag: 'wx', mode: 0o644 });
    return true;
  } catch (error) {
    if (['EEXIST', 'EISDIR', 'ENOTDIR'].includes(error?.code)) {
      throw new Error(`插件包中有重复或相互冲突的条目：${entry.raw}`);
    }
    throw error;
  }
}

export function installArchive(archivePath) {
  const packed = readFileSync(archivePath);
  let archive;
  try {
    archive = gunzipSync(packed, { maxOutputLength: kMaxUnpackedBytes });
  } catch {
    throw new Error('插件包不是有效的 .tgz 文件，或解压后超过 64 MB');
  }
  const plugins = pluginFolder();
  mkdirSync(plugins, { recursive: true, mode: 0o700 });
  const staging = join(plugins, `.staging-${randomBytes(6).toString('hex')}`);
  mkdirSync(staging, { mode: 0o700 });
  try {
    let files = 0;
    for (const entry of entries(archive)) {
      if (entry.name === '') continue;
      if (unpack(staging, entry)) files += 1;
    }
    if (files === 0) throw new Error('插件包是空的');
    const name = pluginName(staging, archivePath);
    const folder = join(plugins, name);
    const replaced = existsSync(folder) ? `${staging}-old` : null;
    if (replaced) renameSync(folder, replaced);
    renameSync(staging, folder);
    if (replaced) rmSync(replaced, { recursive: true, force: true });
    return { installed: name, folder, files, bytes: packed.length };
  } catch (error) {
    rmSync(staging, { recursive: true, force: true });
    throw error;
  }
}

// Every installed plug-in with what its package.json says of itself.
export function listPlugins() {
  const plugins = pluginFolder();
  if (!existsSync(plugins)) return [];
  return readdirSync(plugins, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && !entry.name.startsWith('.'))
    .map((entry) => {
      let manifest = {};
      try {
        manifest = JSON.parse(readFileSync(join(plugins, entry.name, 'package.json'), 'utf8'));
      } catch {}
      return {
        id: entry.name,
        folder: join(plugins, entry.name),
        version: typeof manifest.version === 'string' ? manifest.version : null,
        description: typeof manifest.description === 'string' ? manifest.description : null,
      };
    })
    .sort((a, b) => a.id.localeCompare(b.id));
}
