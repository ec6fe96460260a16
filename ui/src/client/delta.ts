/**
 * Engine values sent as changes of earlier ones. A project and its ledger are megabytes; an
 * edit changes a few records, so after the first request of an op the page sends only what
 * changed since its previous request, and the engine answers with what changed since a reply the
 * page still holds.
 *
 * A change is JSON:
 *   [0, v]               the value v
 *   [1, {name: change}]  an object with the same members in the same order; only these changed
 *   [2, [piece, ...]]    an array of pieces: [0, start, count] old items, [1, v, ...] new items,
 *                        [2, index, change] an old item changed
 * A changed text, however long, is written again whole as [0, "text"].
 */
import { itemText } from "./jsonText";

export class DeltaMismatch extends Error {
  constructor() {
    super("Los cambios recibidos no corresponden al valor anterior que guarda la página.");
  }
}

// As deep as the engine lets a text nest.
const kMaxDepth = 512;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value);
  return (prototype === Object.prototype || prototype === null) && typeof (value as { toJSON?: unknown }).toJSON !== "function";
}

function count(value: unknown, limit: number): number {
  if (typeof value !== "number" || !Number.isInteger(value) || value < 0 || value > limit) throw new DeltaMismatch();
  return value;
}

// A member set as JSON.parse sets it: "__proto__" is an own member, not the prototype.
function setMember(target: Record<string, unknown>, key: string, value: unknown): void {
  if (key === "__proto__") Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
  else target[key] = value;
}

function apply(before: unknown, change: unknown, depth: number): unknown {
  if (!Array.isArray(change) || change.length !== 2 || depth > kMaxDepth) throw new DeltaMismatch();
  const [kind, body] = change as [unknown, unknown];
  switch (kind) {
    case 0:
      return body;
    case 1: {
      if (!isPlainObject(before) || !isPlainObject(body)) throw new DeltaMismatch();
      for (const key of Object.keys(body)) if (!Object.prototype.hasOwnProperty.call(before, key)) throw new DeltaMismatch();
      const result: Record<string, unknown> = {};
      for (const key of Object.keys(before)) {
        const changed = Object.prototype.hasOwnProperty.call(body, key);
        setMember(result, key, changed ? apply(before[key], body[key], depth + 1) : before[key]);
      }
      return result;
    }
    case 2: {
      if (!Array.isArray(before) || !Array.isArray(body)) throw new DeltaMismatch();
      const result: unknown[] = [];
      for (const piece of body) {
        if (!Array.isArray(piece) || piece.length === 0) throw new DeltaMismatch();
        if (piece[0] === 1) {
          for (let k = 1; k < piece.length; k += 1) result.push(piece[k]);
        } else if (piece[0] === 0 && piece.length === 3) {
          const start = count(piece[1], before.length);
          const end = start + count(piece[2], before.length - start);
          for (let k = start; k < end; k += 1) result.push(before[k]);
        } else if (piece[0] === 2 && piece.length === 3) {
          result.push(apply(before[count(piece[1], before.length - 1)], piece[2], depth + 1));
        } else {
          throw new DeltaMismatch();
        }
      }
      return result;
    }
    default:
      throw new DeltaMismatch();
  }
}

/**
 * `before` with the engine's `change` applied. Whatever the change leaves alone keeps its
 * identity, so the screens redraw only what changed. Throws DeltaMismatch when it does not fit.
 */
export function applyDelta(before: unknown, change: unknown): unknown {
  return apply(before, change, 0);
}

// Members as JSON.stringify writes them: those it leaves out do not count.
function writtenKeys(value: Record<string, unknown>): string[] {
  return Object.keys(value).filter((key) => {
    const member = value[key];
    return member !== undefined && typeof member !== "function" && typeof member !== "symbol";
  });
}

function sameKeys(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((key, index) => key === b[index]);
}

function whole(value: unknown): string {
  return "[0," + itemText(value) + "]";
}

function change(before: unknown, after: unknown): string {
  if (isPlainObject(before) && isPlainObject(after)) {
    const keys = writtenKeys(after);
    if (!sameKeys(writtenKeys(before), keys)) return whole(after);
    const members: string[] = [];
    for (const key of keys) {
      if (before[key] !== after[key]) members.push(JSON.stringify(key) + ":" + change(before[key], after[key]));
    }
    return "[1,{" + members.join(",") + "}]";
  }
  if (Array.isArray(before) && Array.isArray(after)) return arrayChange(before, after);
  return whole(after);
}

// Old items kept by identity at both ends; what lies between is written again, or changed
// record by record when as many records stand where as many stood.
function arrayChange(before: unknown[], after: unknown[]): string {
  const n = before.length;
  const m = after.length;
  let prefix = 0;
  while (prefix < n && prefix < m && before[prefix] === after[prefix]) prefix += 1;
  let suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix && before[n - 1 - suffix] === after[m - 1 - suffix]) suffix += 1;
  const pieces: string[] = [];
  if (prefix > 0) pieces.push(`[0,0,${prefix}]`);
  const middle = after.slice(prefix, m - suffix);
  if (middle.length > 0) {
    if (m - suffix - prefix === n - suffix - prefix) {
      middle.forEach((item, k) => {
        const old = before[prefix + k];
        if (isPlainObject(old) && isPlainObject(item)) pieces.push(`[2,${prefix + k},${change(old, item)}]`);
        else pieces.push("[1," + itemText(item) + "]");
      });
    } else {
      pieces.push("[1," + middle.map(itemText).join(",") + "]");
    }
  }
  if (suffix > 0) pieces.push(`[0,${n - suffix},${suffix}]`);
  return "[2,[" + pieces.join(",") + "]]";
}

/**
 * The change from `before` to `after` as JSON text, found by identity: members and records that
 * are the same objects are not written again. Both must be values the page never changes in place.
 */
export function deltaText(before: unknown, after: unknown): string {
  if (before === after && isPlainObject(after)) return "[1,{}]";
  return change(before, after);
}
