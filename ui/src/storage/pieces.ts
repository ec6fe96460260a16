// The stored form of a project in this browser: the pieces of the revisions' snapshots that the
// project itself holds are kept as their id alone and filled in again when it is read, as the
// desktop store does. The cut points follow the engine's (content-defined, over UTF-8 bytes), so
// an id names the same bytes on both sides; what is left out is only ever found again here, from
// the same project as it was stored.
import type { Project, RevisionPiece } from "../lib/types";

// Below this much chunk text the pool is kept whole: not worth the work of each save.
const kWorthBytes = 256 * 1024;
const kMinChunk = 1024;
const kMaxChunk = 32768;
const kBoundaryBits = 12;
const kMinContentBytes = 1024;
const kContentKey = '"contentBase64":"';

// splitmix64, as the engine draws its table (64-bit values as high and low halves).
function gearTable(): Uint32Array {
  const table = new Uint32Array(512);
  const mask = (1n << 64n) - 1n;
  let state = 0x9e3779b97f4a7c15n;
  for (let i = 0; i < 256; i += 1) {
    state = (state + 0x9e3779b97f4a7c15n) & mask;
    let z = state;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & mask;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & mask;
    z = z ^ (z >> 31n);
    table[2 * i] = Number(z >> 32n);
    table[2 * i + 1] = Number(z & 0xffffffffn);
  }
  return table;
}
let gear: Uint32Array | null = null;

const startsCharacter = (bytes: Uint8Array, at: number) => at >= bytes.length || (bytes[at] & 0xc0) !== 0x80;

/** Content-defined chunks of UTF-8 bytes, never cut inside a character. */
export function cutChunks(bytes: Uint8Array): Uint8Array[] {
  gear ??= gearTable();
  const chunks: Uint8Array[] = [];
  let start = 0;
  while (start < bytes.length) {
    let end = bytes.length;
    if (end - start > kMinChunk) {
      const limit = Math.min(bytes.length, start + kMaxChunk);
      end = limit;
      let high = 0;
      let low = 0;
      for (let at = start + kMinChunk; at < limit; at += 1) {
        // hash = (hash << 1) + gear[byte], modulo 2^64
        const byte = bytes[at];
        const shiftedLow = (low << 1) >>> 0;
        const shiftedHigh = ((high << 1) | (low >>> 31)) >>> 0;
        const sum = shiftedLow + gear[2 * byte + 1];
        low = sum >>> 0;
        high = (shiftedHigh + gear[2 * byte] + (sum > 0xffffffff ? 1 : 0)) >>> 0;
        if (high >>> (32 - kBoundaryBits) === 0 && startsCharacter(bytes, at + 1)) {
          end = at + 1;
          break;
        }
      }
      while (!startsCharacter(bytes, end)) end += 1;
    }
    chunks.push(bytes.subarray(start, end));
    start = end;
  }
  return chunks;
}

/** The chunk texts of a project's snapshot text, long document contents left out. */
export function currentChunks(text: string): Uint8Array[] {
  const encoder = new TextEncoder();
  const chunks: Uint8Array[] = [];
  let done = 0;
  for (let key = text.indexOf(kContentKey); key !== -1; key = text.indexOf(kContentKey, key + 1)) {
    const begin = key + kContentKey.length;
    if (begin < done) continue;
    const end = text.indexOf('"', begin);
    if (end === -1) break;
    if (end - begin < kMinContentBytes || text.slice(begin, end).includes("\\")) continue;
    chunks.push(...cutChunks(encoder.encode(text.slice(done, begin))));
    done = end;
  }
  chunks.push(...cutChunks(encoder.encode(text.slice(done))));
  return chunks;
}

/** The project as its snapshot is taken: the history emptied in place, the pools left out. */
export function snapshotText(project: Project): string {
  const copy: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(project)) {
    if (key === "revisionChunks" || key === "revisionContents") continue;
    copy[key] = key === "revisions" ? [] : value;
  }
  if (!("revisions" in copy)) copy.revisions = [];
  return JSON.stringify(copy);
}

export async function pieceId(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  let binary = "";
  for (let i = 0; i < 12; i += 1) binary += String.fromCharCode(digest[i]);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_");
}

function poolBytes(pool: RevisionPiece[]): number {
  let total = 0;
  for (const piece of pool) total += piece.length === 2 ? piece[1].length : 0;
  return total;
}

/** The project as this browser stores it. */
export function storedForm(project: Project): Project {
  const pool = project.revisionChunks;
  if (!pool || poolBytes(pool) < kWorthBytes) return project;
  const decoder = new TextDecoder();
  const held = new Set(currentChunks(snapshotText(project)).map((chunk) => decoder.decode(chunk)));
  return { ...project, revisionChunks: pool.map((piece) => (piece.length === 2 && held.has(piece[1]) ? [piece[0]] : piece)) };
}

/** A stored project with the chunk texts it left out filled in again from the project itself. */
export async function completeStored(project: Project): Promise<Project> {
  const pool = project.revisionChunks;
  if (!pool || !pool.some((piece) => piece.length === 1)) return project;
  const decoder = new TextDecoder();
  const byId = new Map<string, string>();
  for (const chunk of currentChunks(snapshotText(project))) byId.set(await pieceId(chunk), decoder.decode(chunk));
  const revisionChunks = pool.map((piece): RevisionPiece => {
    if (piece.length === 2) return piece;
    const text = byId.get(piece[0]);
    return text === undefined ? piece : [piece[0], text];
  });
  return { ...project, revisionChunks };
}
