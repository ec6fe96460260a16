// Small utilities several screens share.
import { nowIso } from "../lib/format";
import type { Project } from "../lib/types";

const kChunk = 32768;

/** Standard base64; the bytes go through String.fromCharCode in slices so huge arrays never overflow the argument list. */
export function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += kChunk) {
    binary += String.fromCharCode(...bytes.subarray(at, at + kChunk));
  }
  return btoa(binary);
}

export function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export interface ExclusiveRunner {
  readonly active: boolean;
  /** Runs the task unless one is running; then gives undefined at once without running it. */
  run<T>(task: () => Promise<T>): Promise<T | undefined>;
}

export function runExclusive(): ExclusiveRunner {
  let active = false;
  return {
    get active() {
      return active;
    },
    async run<T>(task: () => Promise<T>) {
      if (active) return undefined;
      active = true;
      try {
        return await task();
      } finally {
        active = false;
      }
    },
  };
}

/** Saves a copy stamped with the current time; onSaved gets the copy only when the save succeeded. */
export async function stampAndSave(
  project: Project,
  save: (project: Project) => Promise<void>,
  onSaved: (project: Project) => void,
): Promise<Project> {
  const stamped = { ...project, updatedAt: nowIso() };
  await save(stamped);
  onSaved(stamped);
  return stamped;
}

/** "Diario, Mayor · 4 referencias" for a long formula-reference text; short ones unchanged. */
export function summarizeReferences(text: string): string {
  const parts = text.split(/ \+ | \/ /);
  if (parts.length <= 3) return text;
  const sheets: string[] = [];
  for (const part of parts) {
    const bang = part.indexOf("!");
    const sheet = bang >= 0 ? part.slice(0, bang) : part;
    if (!sheets.includes(sheet)) sheets.push(sheet);
  }
  return sheets.join(", ") + " · " + parts.length + " referencias";
}
