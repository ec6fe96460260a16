import { useEffect, useRef, useState } from "react";
import { engine } from "../client";
import type { LedgerResult, Project } from "./types";

// What buildLedger reads of a document: duplicate checks and pending status only.
const kDocumentKeys = ["id", "name", "mime", "hash", "importedAt", "status", "uuid"] as const;

/**
 * The project as buildLedger needs it: document contents, revision snapshots, the chat and a
 * practice upload can weigh megabytes and take no part in the ledger, so they stay here.
 */
export function ledgerInput(project: Project): Project {
  const { studentPractice: _practice, ...rest } = project;
  const documents = (project.documents ?? []).map((document) => {
    const slim: Record<string, unknown> = {};
    for (const key of kDocumentKeys) if (document[key] !== undefined) slim[key] = document[key];
    return slim as Project["documents"][number];
  });
  return { ...rest, documents, revisions: [], chat: [] };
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
  /** Cleared while unmounted: replies are then dropped. */
  active = true;

  constructor(
    private readonly onChange: (state: LedgerState) => void,
    private readonly build: LedgerCall = buildLedgerThroughEngine,
  ) {}

  private deliver(project: Project, state: LedgerState): void {
    if (this.active && this.latest === project) this.onChange(state);
  }

  update(project: Project | null): void {
    if (project === this.latest) return;
    this.latest = project;
    if (!project) {
      this.onChange({ ledger: null, project: null, error: null });
      return;
    }
    this.build(project).then(
      (ledger) => this.deliver(project, { ledger, project, error: null }),
      (error: unknown) =>
        this.deliver(project, { ledger: null, project, error: error instanceof Error ? error.message : String(error) }),
    );
  }

  /** Forgets the last value, so the next update computes again. */
  reset(): void {
    this.latest = null;
  }
}

/** React binding: the LedgerResult of the given project value, recomputed when it changes. */
export function useLedger(project: Project | null, build?: LedgerCall): LedgerState {
  const [state, setState] = useState<LedgerState>({ ledger: null, project: null, error: null });
  const recomputer = useRef<LedgerRecomputer | null>(null);
  if (!recomputer.current) recomputer.current = new LedgerRecomputer(setState, build);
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
  return project ? state : { ledger: null, project: null, error: null };
}
