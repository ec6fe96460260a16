/**
 * JSON.stringify's text, byte for byte, for the engine's arguments. A whole project is
 * megabytes of text and was written again for every change; here the records of long arrays
 * (operations, bank movements, entries) keep their text while they keep their identity. Records
 * are never changed in place, a change makes a new one (the ledger's recomputation relies on the
 * same), so after an edit only the edited record is written again.
 */

// Arrays shorter than this are written as they are: caching them would cost more than it saves.
const kLongArray = 64;
const recordTexts = new WeakMap<object, string>();

function isPlainRecord(value: object): boolean {
  const prototype = Object.getPrototypeOf(value);
  return (prototype === Object.prototype || prototype === null) && typeof (value as { toJSON?: unknown }).toJSON !== "function";
}

function recordText(record: object): string {
  let text = recordTexts.get(record);
  if (text === undefined) {
    text = JSON.stringify(record);
    recordTexts.set(record, text);
  }
  return text;
}

// undefined where JSON.stringify leaves the value out (undefined, functions, symbols).
function write(value: unknown): string | undefined {
  if (value === null || typeof value !== "object") return JSON.stringify(value);
  if (Array.isArray(value)) {
    const long = value.length >= kLongArray;
    const items: string[] = [];
    // By index: a hole is written as null, as JSON.stringify does (map would skip it).
    for (let i = 0; i < value.length; i += 1) {
      const item: unknown = value[i];
      if (long && item !== null && typeof item === "object" && !Array.isArray(item) && isPlainRecord(item)) items.push(recordText(item));
      else items.push(write(item) ?? "null");
    }
    return "[" + items.join(",") + "]";
  }
  // Dates, boxed values and anything else with its own rules: the library's own writing.
  if (!isPlainRecord(value)) return JSON.stringify(value);
  const members: string[] = [];
  for (const key of Object.keys(value)) {
    const text = write((value as Record<string, unknown>)[key]);
    if (text !== undefined) members.push(JSON.stringify(key) + ":" + text);
  }
  return "{" + members.join(",") + "}";
}

/** The text of `value` as an item of an array: a plain record's is kept while it keeps its identity. */
export function itemText(value: unknown): string {
  if (value !== null && typeof value === "object" && !Array.isArray(value) && isPlainRecord(value)) return recordText(value);
  return write(value) ?? "null";
}

/** JSON.stringify(value) for the engine's arguments; "null" where that gives nothing. */
export function jsonText(value: unknown): string {
  return write(value) ?? "null";
}
