// The diagnostic log: observations a user may want to read after the notice is gone (those of
// an import). The page keeps the latest entries in local storage, shown on the settings page; the
// desktop host also appends each entry to the log file of its data folder.
import { useSyncExternalStore } from "react";
import { invokeHost, isDesktop } from "../client";
import { nowIso } from "../lib/format";

export interface DiagnosticEntry {
  at: string;
  heading: string;
  lines: string[];
}

const kStorageKey = "cuadrix.diagnosticLog";
export const kKeptEntries = 30;
export const kKeptLines = 200;

let entries: DiagnosticEntry[] | null = null;
const listeners = new Set<() => void>();

function isEntry(value: unknown): value is DiagnosticEntry {
  if (!value || typeof value !== "object") return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.at === "string" &&
    typeof entry.heading === "string" &&
    Array.isArray(entry.lines) &&
    entry.lines.every((line) => typeof line === "string")
  );
}

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

function load(): DiagnosticEntry[] {
  if (entries) return entries;
  entries = [];
  try {
    const stored: unknown = JSON.parse(storage()?.getItem(kStorageKey) ?? "[]");
    if (Array.isArray(stored)) entries = stored.filter(isEntry).slice(0, kKeptEntries);
  } catch {
    // An unreadable copy is replaced by the next entry.
  }
  return entries;
}

function keep(next: DiagnosticEntry[]): void {
  entries = next;
  try {
    const store = storage();
    if (next.length > 0) store?.setItem(kStorageKey, JSON.stringify(next));
    else store?.removeItem(kStorageKey);
  } catch {
    // Storage full or refused: the entries stay for this session.
  }
  for (const listener of listeners) listener();
}

/** The entries, newest first. */
export function diagnosticLog(): readonly DiagnosticEntry[] {
  return load();
}

/** Adds an entry (newest first, the oldest dropped past kKeptEntries); on the desktop also to the log file. */
export function appendDiagnosticLog(heading: string, lines: readonly string[]): void {
  const entry: DiagnosticEntry = { at: nowIso(), heading, lines: lines.slice(0, kKeptLines) };
  if (lines.length > kKeptLines) entry.lines.push(`… y ${lines.length - kKeptLines} más`);
  keep([entry, ...load()].slice(0, kKeptEntries));
  // The page's copy stays whatever happens to the file.
  if (isDesktop()) invokeHost("diagnostic_log", { heading, lines: [...lines] }).catch(() => undefined);
}

/** Empties the page's copy; the desktop's log file is left as it is. */
export function clearDiagnosticLog(): void {
  keep([]);
}

/** Forgets what was read from storage (tests). */
export function resetDiagnosticLog(): void {
  entries = null;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The entries, newest first, updated as they are added. */
export function useDiagnosticLog(): readonly DiagnosticEntry[] {
  return useSyncExternalStore(subscribe, load, load);
}
