// Test stand-in of the Vuzer engine: no geometry language, only what the
// desktop side's tests need. Every call of a known shape ("box", "cyl",
// "sphere") becomes one part, a tetrahedron named after it, in a binary glTF
// scene; a 512 x 512 grey PNG is the preview. Comments steer failures:
//   # standin: fail <text>     report failure with that error text
//   # standin: ghost-part      report a part the scene does not hold
//   # standin: bad-part        report a part whose volume is 0
//   # standin: hang            never finish
//   # standin: empty-output    leave the output file empty
//   # standin: noisy           write 3 MiB to standard error and fail
//   # standin: connect <port>  report an escape if a loopback connection opens
//   # standin: allocate <MiB>  report an escape if that much memory is had
//   # standin: fill <file> <MiB> report an escape if that much is written into the file
import { deflateSync, crc32 } from 'node:zlib';
import { solidReport } from './edge.mjs';

export function directives(source) {
  return [...source.matchAll(/^#\s*standin:\s*(\S+)\s*(.*)$/gm)].map((m) => ({ name: m[1], text: m[2] }));
}

export function parts(source) {
  const names = [];
  for (const m of source.matchAll(/\b(box|cyl|sphere)\s*\(/g)) {
    let name = m[1];
    for (let i = 2; names.includes(name); i += 1) name = `${m[1]}${i}`;
    names.push(name);
  }
  return names;
}

function pad4(buffer, fill) {
  const extra = (4 - (buffer.length % 4)) % 4;
  return extra ? Buffer.concat([buffer, Buffer.alloc(extra, fill)]) : buffer;
}

export function glb(names) {
  const positions = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]);
  const indices = new Uint16Array([0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3]);
  const bin = pad4(Buffer.concat([Buffer.from(positions.buffer), Buffer.from(indices.buffer)]), 0);
  const doc = {
    asset: { version: '2.0', generator: 'vuzer-3d stand-in' },
    buffers: [{ byteLength: bin.length }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: 48 },
      { buffer: 0, byteOffset: 48, byteLength: 24 },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 4, type: 'VEC3', min: [0, 0, 0], max: [1, 1, 1] },
      { bufferView: 1, componentType: 5123, count: 12, type: 'SCALAR' },
    ],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
    nodes: names.map((name, i) => ({ name, mesh: 0, translation: [i * 2, 0, 0] })),
    scenes: [{ nodes: names.map((_, i) => i) }],
    scene: 0,
  };
  const json = pad4(Buffer.from(JSON.stringify(doc)), 0x20);
  const header = Buffer.alloc(12);
  header.write('glTF', 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + json.length + 8 + bin.length, 8);
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32LE(data.length, 0);
    head.writeUInt32LE(type, 4);
    return Buffer.concat([head, data]);
  };
  return Buffer.concat([header, chunk(0x4e4f534a, json), chunk(0x004e4942, bin)]);
}

export function png(side) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr[8] = 8; // depth
  ihdr[9] = 0; // grey
  const rows = Buffer.alloc((side + 1) * side, 0x80);
  for (let y = 0; y < side; y += 1) rows[y * (side + 1)] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export function report(names, steer) {
  const list = steer.some((d) => d.name === 'ghost-part') ? [...names, 'ghost'] : names;
  const result = {};
  for (const name of list) result[name] = solidReport(steer.some((d) => d.name === 'bad-part') ? 0 : 1.5);
  return { ok: true, parts: result };
}
