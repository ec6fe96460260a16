// A stand-in for project mode in component tests: holds the project in React state, applies
// editProject changes the way the shell does (a pure change of the latest value) and records
// every call so that tests can check labels and navigation.
import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { vi } from "vitest";
import type { LedgerResult, Operation, Project, WorkbookAudit } from "../lib/types";
import { kClosedRefusal, WorkspaceContext, type DialogKind, type Section, type Workspace } from "../shell/context";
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
  openImport: ReturnType<typeof vi.fn<() => void>>;
  /** Projects handed to addProject. */
  added: Project[];
  /** Every text the busy overlay showed, in order: runBusy labels and their updates. */
  busy: string[];
  /** The project value after the last applied change. */
  latest: Project | null;
}

export function makeRecorder(): Recorder {
  return {
    edits: [],
    openDialog: vi.fn(),
    setSection: vi.fn(),
    notify: vi.fn(),
    openImport: vi.fn(),
    added: [],
    busy: [],
    latest: null,
  };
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
  const [diagnoses, setDiagnoses] = useState<Record<string, WorkbookAudit>>({});
  const latest = useRef(initial);
  const busyRuns = useRef(0);
  if (recorder.latest === null) recorder.latest = initial;

  const editProject = useCallback(
    async (change: (p: Project) => Project, label?: string) => {
      const before = latest.current;
      if (!before) return false;
      if (before.closed === true) {
        recorder.notify(kClosedRefusal, true);
        return false;
      }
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
      // As the shell's: a failure becomes an error notice with its message.
      runBusy: async (label, task) => {
        busyRuns.current += 1;
        recorder.busy.push(label);
        try {
          return await task();
        } catch (error) {
          recorder.notify(error instanceof Error ? error.message : String(error), true);
          return undefined;
        } finally {
          busyRuns.current -= 1;
        }
      },
      addProject: async (added) => {
        recorder.added.push(added);
      },
      deleteOpenProject: async () => undefined,
      notify: recorder.notify,
      openImport: recorder.openImport,
      leave: () => undefined,
      chatDraft,
      setChatDraft,
      googleClient,
      setGoogleClient,
      setBusyLabel: (label) => {
        if (busyRuns.current > 0) recorder.busy.push(label);
      },
      diagnoses,
      addDiagnoses: (added) => setDiagnoses((current) => ({ ...current, ...added })),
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
      diagnoses,
    ],
  );

  return <WorkspaceContext.Provider value={workspace}>{children}</WorkspaceContext.Provider>;
}
