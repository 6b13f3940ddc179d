// The camera's wire unit: a kind byte (1 key picture, 0 delta), the
// picture's timestamp as a big-endian double, the payload length as a
// big-endian 32-bit number, then the payload. Upload bodies are records
// back to back.

export const HEADER = 13;

export function frameRecord(key, timestamp, payload) {
  const out = new Uint8Array(HEADER + payload.length);
  const dv = new DataView(out.buffer);
  out[0] = key ? 1 : 0;
  dv.setFloat64(1, timestamp);
  dv.setUint32(9, payload.length);
  out.set(payload, HEADER);
  return out;
}

// The records of a buffer, whole ones only: [{key, ts, data}].
export function readRecords(buf) {
  const out = [];
  const dv = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
  for (let at = 0; at + HEADER <= buf.length;) {
    const len = dv.getUint32(at + 9);
    if (at + HEADER + len > buf.length) break;
    out.push({ key: buf[at] === 1, ts: dv.getFloat64(at + 1), data: buf.subarray(at + HEADER, at + HEADER + len) });
    at += HEADER + len;
  }
  return out;
}

// Records joined into one body.
export function joinRecords(list) {
  const out = new Uint8Array(list.reduce((n, r) => n + r.length, 0));
  let at = 0;
  for (const r of list) { out.set(r, at); at += r.length; }
  return out;
}
