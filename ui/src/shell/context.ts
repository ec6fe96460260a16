// The workspace of project mode as the sections and dialogs see it. Project mode (this
// folder) owns the state; forms and screens read it through useWorkspace() and change the
// open project only through the operations below.
import { createContext, useContext, type ReactNode } from "react";
import type {
  Account,
  FixedAsset,
  InitialInventoryLot,
  JournalEntry,
  LedgerResult,
  Operation,
  Project,
  ProjectMode,
  WorkbookAudit,
} from "../lib/types";

export type Section =
  | "overview"
  | "documents"
  | "operations"
  | "inventory"
  | "review"
  | "reports"
  | "chat"
  | "rules"
  | "settings";

export type DialogKind = "new" | "operation" | "adjustment" | "opening" | "account" | "asset" | "lot" | "history";

export const kClosedRefusal = "Reabre el periodo desde Configuración para hacer cambios.";

export interface Workspace {
  /** The mode chosen at entry (`business` or `individual`). */
  mode: Exclude<ProjectMode, "student">;
  /** Projects of this mode, newest first, as loaded and normalised. */
  projects: Project[];
  /** The open project, or null. Treat as immutable: changes go through editProject. */
  project: Project | null;
  /** The LedgerResult of `project` (the previous one while a new one is computed); null until the first arrives. */
  ledger: LedgerResult | null;
  /** The engine's message when the last LedgerResult could not be computed (absent: none). */
  ledgerError?: string | null;
  /** Issues of `ledger` with severity "error" / "warning". */
  errorCount: number;
  warningCount: number;
  /** True once the first load finished, successfully or not. */
  loaded: boolean;
  /** Whether the last change reached storage ("Guardado" / "Guardando…"). */
  saved: boolean;

  section: Section;
  setSection(section: Section): void;
  dialog: DialogKind | null;
  /** Opens a dialog; for "operation", pass the operation to edit (none: a new one). */
  openDialog(kind: DialogKind, options?: { operation?: Operation }): void;
  /** Closes the dialog and forgets the operation being edited. */
  closeDialog(): void;
  /** The operation the operation dialog edits, or null for a new one. */
  editingOperation: Operation | null;

  /** Opens the project with that id and goes to the overview (counts as a change: it is saved). */
  selectProject(id: string): void;
  /** Replaces the project with the same id, stamping updatedAt; does not check `closed`. */
  replaceProject(project: Project): void;
  /**
   * The guarded edit. Without an open project does nothing; on a closed project shows the error
   * notice kClosedRefusal. Otherwise, with a label, first records a revision through the engine
   * (addRevision), then applies `change` to that result and hands it to replaceProject.
   * Edits run one after another, each on the latest project value. Resolves true when applied.
   */
  editProject(change: (project: Project) => Project, revisionLabel?: string): Promise<boolean>;
  /** Busy overlay with `label` while the task runs; a failure becomes an error notice. */
  runBusy<T>(label: string, task: () => Promise<T>): Promise<T | undefined>;
  /** Puts the project first, opens it, goes to the overview, closes dialogs and saves it at once. */
  addProject(project: Project): Promise<void>;
  /** Settings: deletes the open project under the busy overlay "Eliminando proyecto". */
  deleteOpenProject(): Promise<void>;
  /** A toast notice (6500 ms, closable, announced); `error` styles it as an error. */
  notify(text: string, error?: boolean): void;
  /** Opens the workspace's hidden file chooser for imports. */
  openImport(): void;
  /** Back to the root ("Corregir una práctica Excel"). */
  leave(): void;
  /** Text waiting in the assistant's input, not sent (a review card's hand-off puts "Quiero aclarar: …" here). */
  chatDraft: string;
  setChatDraft(text: string): void;
  /** The Google client configuration typed in the settings page (state and storage rule: googleClient.ts). */
  googleClient: string;
  setGoogleClient(text: string): void;
  /**
   * Replaces the busy overlay's text while a runBusy task runs, for the progress of a long task
   * ("Leyendo documentos · 37 de 200: factura-037.xml"); does nothing when no task runs.
   */
  setBusyLabel(label: string): void;
  /** Workbook diagnoses by document id: screen memory only, empty after a restart. */
  diagnoses: Readonly<Record<string, WorkbookAudit>>;
  /** Stores diagnoses under their document ids, replacing earlier ones of the same documents. */
  addDiagnoses(diagnoses: Record<string, WorkbookAudit>): void;
}

export const WorkspaceContext = createContext<Workspace | null>(null);

export function useWorkspace(): Workspace {
  const workspace = useContext(WorkspaceContext);
  if (!workspace) throw new Error("Esta sección solo se muestra dentro de un espacio de trabajo.");
  return workspace;
}

// ---- What project mode hands to the capture dialogs and the settings form. ----

/** Every capture dialog: the open project, save (the built record) and close. */
export interface RecordDialogProps<R> {
  project: Project;
  save(record: R): void;
  close(): void;
}

export interface OperationDialogProps extends RecordDialogProps<Operation> {
  /** The operation being edited; absent or null for a new one. */
  operation?: Operation | null;
}

export interface EntryDialogProps extends RecordDialogProps<JournalEntry> {
  kind: "opening" | "adjustment";
}

export type AccountDialogProps = RecordDialogProps<Account>;
export type AssetDialogProps = RecordDialogProps<FixedAsset>;
export type LotDialogProps = RecordDialogProps<InitialInventoryLot>;

export interface SettingsFormProps {
  project: Project;
  ledger: LedgerResult | null;
  replaceProject(project: Project): void;
  editProject(change: (project: Project) => Project, revisionLabel?: string): Promise<boolean>;
  openOpening(): void;
  openAccount(): void;
  openHistory(): void;
  notify(text: string, error?: boolean): void;
  deleteProject(): Promise<void>;
}

/** Frame of every dialog of project mode (title, subtitle, "Cerrar", backdrop closes). */
export interface DialogFrameProps {
  title: string;
  subtitle?: string;
  onClose(): void;
  children?: ReactNode;
  /** Wider frame for grids such as the entry form. */
  wide?: boolean;
}
