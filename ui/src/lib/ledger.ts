import { useCallback, useEffect, useRef, useState } from "react";
import { engine } from "../client";
import type { LedgerResult, Project } from "./types";

// What buildLedger reads of a document: duplicate checks and pending status only.
const kDocumentKeys = ["id", "name", "mime", "hash", "importedAt", "status", "uuid"] as const;

/**
 * The project as buildLedger needs it: document contents, revision snapshots, the chat and a
 * practice upload can weigh megabytes and take no part in the ledger, so they stay here.
 */
export function ledgerInput(project: Project): Project {
  const { studentPractice: _practice, revisionChunks: _chunks, revisionContents: _contents, ...rest } = project;
  const documents = (project.documents ?? []).map((document) => {
    const slim: Record<string, unknown> = {};
    for (const key of kDocumentKeys) if (document[key] !== undefined) slim[key] = document[key];
    return slim as Project["documents"][number];
  });
  return { ...rest, documents, revisions: [], chat: [] };
}

// Members buildLedger never reads: a new value that differs only in these keeps its ledger.
const kNotRead = new Set(["revisions", "revisionChunks", "revisionContents", "updatedAt", "chat", "studentPractice"]);

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((item, index) => sameValue(item, other[index]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  const otherKeys = Object.keys(right);
  if (keys.length !== otherKeys.length) return false;
  return keys.every((key, index) => otherKeys[index] === key && sameValue(left[key], right[key]));
}

/**
 * True when both values give buildLedger the same input, key order included. Members shared by
 * reference (the usual case after an edit: unchanged operations keep their identity) cost nothing.
 */
export function sameLedgerInput(a: Project, b: Project): boolean {
  if (a === b) return true;
  const keysOf = (project: Project) => Object.keys(project).filter((key) => !kNotRead.has(key));
  const left = keysOf(a);
  const right = keysOf(b);
  if (left.length !== right.length || left.some((key, index) => right[index] !== key)) return false;
  const x = a as unknown as Record<string, unknown>;
  const y = b as unknown as Record<string, unknown>;
  return left.every((key) => sameValue(x[key], y[key]));
}

export type LedgerCall = (project: Project) => Promise<LedgerResult>;

export const buildLedgerThroughEngine: LedgerCall = (project) =>
  engine.call<LedgerResult>("buildLedger", { project: ledgerInput(project) });

export interface LedgerState {
  /** The result for `project`, or the last one while a newer one is computed. */
  ledger: LedgerResult | null;
  /** The project value `ledger` belongs to. */
  project: Project | null;
  /** The engine's message when the last computation failed. */
  error: string | null;
}

/**
 * Recomputes the LedgerResult for every new project value. A reply that arrives after a newer
 * value was handed in is dropped, so a slow older computation never overwrites a newer one.
 */
export class LedgerRecomputer {
  private latest: Project | null = null;
  // The last computation asked for; a value with the same input shares it instead of asking again.
  private recent: { project: Project; result: Promise<LedgerResult> } | null = null;
  /** Cleared while unmounted: replies are then dropped. */
  active = true;

  constructor(
    private readonly onChange: (state: LedgerState) => void,
    private readonly build: LedgerCall = buildLedgerThroughEngine,
  ) {}

  private deliver(project: Project, state: LedgerState): void {
    if (this.active && this.latest === project) this.onChange(state);
  }

  private resultFor(project: Project): Promise<LedgerResult> {
    if (this.recent && sameLedgerInput(this.recent.project, project)) return this.recent.result;
    const entry = { project, result: this.build(project) };
    this.recent = entry;
    // A failure is not kept: the same input asks the engine again next time.
    entry.result.catch(() => {
      if (this.recent === entry) this.recent = null;
    });
    return entry.result;
  }

  /**
   * Starts computing a value that is about to become current (an edit applied while its
   * revision is still being taken), so the figures do not wait for the revision.
   */
  prefetch(project: Project): void {
    this.resultFor(project);
  }

  update(project: Project | null): void {
    if (project === this.latest) return;
    this.latest = project;
    if (!project) {
      this.onChange({ ledger: null, project: null, error: null });
      return;
    }
    this.resultFor(project).then(
      (ledger) => this.deliver(project, { ledger, project, error: null }),
      (error: unknown) =>
        this.deliver(project, { ledger: null, project, error: error instanceof Error ? error.message : String(error) }),
    );
  }

  /** Forgets the last value, so the next update computes again. */
  reset(): void {
    this.latest = null;
    this.recent = null;
  }
}

/** React binding: the LedgerResult of the given project value, recomputed when it changes. */
export function useLedger(project: Project | null, build?: LedgerCall): LedgerState & { prefetch(project: Project): void } {
  const [state, setState] = useState<LedgerState>({ ledger: null, project: null, error: null });
  const recomputer = useRef<LedgerRecomputer | null>(null);
  if (!recomputer.current) recomputer.current = new LedgerRecomputer(setState, build);
  const prefetch = useCallback((next: Project) => recomputer.current?.prefetch(next), []);
  useEffect(() => {
    const current = recomputer.current!;
    current.active = true;
    return () => {
      current.active = false;
      current.reset();
    };
  }, []);
  useEffect(() => {
    recomputer.current?.update(project);
  }, [project]);
  return project ? { ...state, prefetch } : { ledger: null, project: null, error: null, prefetch };
}
