// A stand-in for project mode in component tests: holds the project in React state, applies
// editProject changes the way the shell does (a pure change of the latest value) and records
// every call so that tests can check labels and navigation.
import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { vi } from "vitest";
import type { LedgerResult, Operation, Project } from "../lib/types";
import { WorkspaceContext, type DialogKind, type Section, type Workspace } from "../shell/context";
import { useGoogleClient } from "../shell/googleClient";
import businessProject from "./fixtures/business-sample.project.json";
import fifoLedger from "./fixtures/business-sample.fifo.ledger.json";
import averageLedger from "./fixtures/business-sample.average.ledger.json";

/** `cuadrix sample business` and its `cuadrix ledger` output, PEPS and moving average. */
export const sampleProject = (): Project => structuredClone(businessProject) as unknown as Project;
export const sampleLedger = (valuation: "fifo" | "average" = "fifo"): LedgerResult =>
  structuredClone(valuation === "fifo" ? fifoLedger : averageLedger) as unknown as LedgerResult;

export interface Recorder {
  edits: Array<{ label: string | undefined; before: Project; after: Project }>;
  openDialog: ReturnType<typeof vi.fn<(kind: DialogKind, options?: { operation?: Operation }) => void>>;
  setSection: ReturnType<typeof vi.fn<(section: Section) => void>>;
  notify: ReturnType<typeof vi.fn<(text: string, error?: boolean) => void>>;
  /** The project value after the last applied change. */
  latest: Project | null;
  /** Labels of the busy tasks, in order. */
  busy: string[];
}

export function makeRecorder(): Recorder {
  return { edits: [], openDialog: vi.fn(), setSection: vi.fn(), notify: vi.fn(), latest: null, busy: [] };
}

export function FakeWorkspace({
  project: initial,
  ledger = null,
  ledgerError = null,
  errorCount = 0,
  warningCount = 0,
  recorder,
  children,
}: {
  project: Project | null;
  ledger?: LedgerResult | null;
  ledgerError?: string | null;
  errorCount?: number;
  warningCount?: number;
  recorder: Recorder;
  children: ReactNode;
}) {
  const [project, setProject] = useState<Project | null>(initial);
  const [dialog, setDialog] = useState<DialogKind | null>(null);
  const [editingOperation, setEditing] = useState<Operation | null>(null);
  const [chatDraft, setChatDraft] = useState("");
  // As project mode holds it: starts from local storage, stores a bare client ID there.
  const [googleClient, setGoogleClient] = useGoogleClient();
  const latest = useRef(initial);
  if (recorder.latest === null) recorder.latest = initial;

  const editProject = useCallback(
    async (change: (p: Project) => Project, label?: string) => {
      const before = latest.current;
      if (!before) return false;
      const after = change(before);
      latest.current = after;
      recorder.latest = after;
      recorder.edits.push({ label, before, after });
      setProject(after);
      return true;
    },
    [recorder],
  );

  const workspace = useMemo<Workspace>(
    () => ({
      mode: "business",
      projects: project ? [project] : [],
      project,
      ledger,
      ledgerError,
      errorCount,
      warningCount,
      loaded: true,
      saved: true,
      section: "operations",
      setSection: recorder.setSection,
      dialog,
      openDialog: (kind, options) => {
        recorder.openDialog(kind, options);
        setDialog(kind);
        setEditing(kind === "operation" ? options?.operation ?? null : null);
      },
      closeDialog: () => {
        setDialog(null);
        setEditing(null);
      },
      editingOperation,
      selectProject: () => undefined,
      replaceProject: (p) => {
        latest.current = p;
        setProject(p);
      },
      editProject,
      // As the shell does: a failure becomes an error notice with its message.
      runBusy: async (label, task) => {
        recorder.busy.push(label);
        try {
          return await task();
        } catch (error) {
          recorder.notify(error instanceof Error ? error.message : String(error), true);
          return undefined;
        }
      },
      addProject: async () => undefined,
      deleteOpenProject: async () => undefined,
      notify: recorder.notify,
      openImport: () => undefined,
      leave: () => undefined,
      chatDraft,
      setChatDraft,
      googleClient,
      setGoogleClient,
    }),
    [
      project,
      ledger,
      ledgerError,
      errorCount,
      warningCount,
      dialog,
      editingOperation,
      editProject,
      recorder,
      chatDraft,
      googleClient,
      setGoogleClient,
    ],
  );

  return <WorkspaceContext.Provider value={workspace}>{children}</WorkspaceContext.Provider>;
}
