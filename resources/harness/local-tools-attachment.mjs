// Stand-in attachment store of the local-tools script: copies the file into
// "<zandelHome>/attachments" under a name made from its content hash, written
// to a temporary file first and renamed into place.
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { basename, isAbsolute, join } from 'node:path';

export function storeAttachment(message) {
  const { path, zandelHome } = message;
  if (typeof path !== 'string' || !isAbsolute(path)) return { error: '附件路径无效' };
  if (typeof zandelHome !== 'string' || !isAbsolute(zandelHome)) return { error: 'Zandel 主目录无效' };
  let bytes;
  try {
    if (!statSync(path).isFile()) return { error: '附件不是文件' };
    bytes = readFileSync(path);
  } catch {
    return { error: '找不到附件文件' };
  }
  const sha256 = createHash('sha256').update(bytes).digest('hex');
  const name = basename(path);
  const folder = join(zandelHome, 'attachments');
  mkdirSync(folder, { recursive: true });
  const stored = join(folder, `${sha256.slice(0, 16)}-${name}`);
  const pending = join(folder, `.${randomBytes(8).toString('hex')}.tmp`);
  writeFileSync(pending, bytes);
  renameSync(pending, stored);
  return { result: { path: stored, reference: { kind: 'file', name, size: bytes.length, sha256 } } };
}
