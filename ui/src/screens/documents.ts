// The documents section's work that draws nothing: the import flow (the engine reads the
// selection a few files at a time, so the busy overlay can say which file it is reading), the
// workbook review and repaired copy, and the texts of the document rows.
import { engine } from "../client";
import { formatDateTime } from "../lib/format";
import { ledgerInput } from "../lib/ledger";
import type {
  BankTransaction,
  JournalEntry,
  Operation,
  Project,
  SourceDocument,
  WorkbookAudit,
  WorkbookFinding,
} from "../lib/types";
import type { Workspace } from "../shell/context";
import { saveExport } from "../storage/exports";
import { fromBase64 } from "../storage/utils";
import { appendDiagnosticLog } from "./diagnosticLog";

export type EngineCall = <T>(op: string, args: Record<string, unknown>) => Promise<T>;

/** What the flows call outside the workspace; tests stand in for each. */
export interface DocumentDeps {
  call: EngineCall;
  /** The whole file as standard base64. */
  readBase64(file: File): Promise<string>;
  saveExport(bytes: Uint8Array, name: string): Promise<void>;
  log(heading: string, lines: readonly string[]): void;
}

/** The workspace members the flows use. */
export type DocumentsWorkspace = Pick<
  Workspace,
  "project" | "runBusy" | "setBusyLabel" | "addProject" | "editProject" | "notify" | "setSection" | "addDiagnoses"
>;

export const kReadingLabel = "Leyendo documentos";
export const kReviewLabel = "Revisando libro";
export const kRepairLabel = "Preparando copia revisada";
export const kConfirmDocumentLabel = "Confirmar documento";
export const kReimportToReview = "Vuelve a importar el original para revisarlo.";
export const kReimportToRepair = "Vuelve a importar el original para preparar la copia.";
export const kReviewDone = "Revisión completada. Consulta los hallazgos de este documento.";
export const kUnreadableFile = "No se pudo leer el archivo en este equipo; comprueba que siga disponible y vuelve a elegirlo.";
/** Characters of a document's text shown in its preview (the stored text is not cut). */
export const kPreviewCharacters = 18_000;
/** Findings of a diagnosis listed in its block. */
export const kFindingsShown = 10;

// Files above the engine's import limit are sent by name and size: the engine refuses them with
// its own text without the page reading 80 MB. Backups open as projects and have no such limit.
const kImportLimitBytes = 80_000_000;
// A step reads at most this many files or bytes: the overlay moves several times during a long
// selection, which is not slowed by many small requests either (each carries the project's view).
const kStepFiles = 20;
const kStepBytes = 2_000_000;
// Readers that take seconds per file (text recognition): one file per step.
const kSlowName = /\.(pdf|png|jpe?g|webp|bmp)$/i;
const kBackupName = /\.(cuadrix|json)$/i;

export function progressLabel(position: number, total: number, name: string): string {
  return `${kReadingLabel} · ${position} de ${total}: ${name}`;
}

function sentBytes(file: File): number {
  return file.size > kImportLimitBytes && !kBackupName.test(file.name) ? 0 : file.size;
}

function isSlow(file: File): boolean {
  return kSlowName.test(file.name) || file.type.startsWith("image/");
}

/** The files of the step starting at `start`: at most 20 files and 2 MB sent (a larger file alone), a slow one alone. */
export function nextStep(files: readonly File[], start: number): File[] {
  const step: File[] = [];
  let bytes = 0;
  for (let index = start; index < files.length && step.length < kStepFiles; index += 1) {
    const file = files[index];
    if (step.length > 0 && (isSlow(file) || isSlow(step[0]) || bytes + sentBytes(file) > kStepBytes)) break;
    step.push(file);
    bytes += sentBytes(file);
  }
  return step;
}

interface StepFile {
  fileName: string;
  mime: string;
  bytes?: string;
  size?: number;
  unreadable?: string;
}

async function stepFile(file: File, readBase64: DocumentDeps["readBase64"]): Promise<StepFile> {
  const base = { fileName: file.name, mime: file.type };
  if (file.size > kImportLimitBytes && !kBackupName.test(file.name)) return { ...base, size: file.size };
  try {
    return { ...base, bytes: await readBase64(file) };
  } catch {
    return { ...base, unreadable: kUnreadableFile };
  }
}

interface BeginReply {
  /** What the engine's readers look at of the project; sent unchanged with every step. */
  view: unknown;
  /** What the files read so far added; each step gives back the next. */
  selection: unknown;
  revisionLabel: string;
  observationsHeading: string;
}

interface StepFileReply {
  name: string;
  failed: boolean;
  backup: boolean;
  keepsContent?: boolean;
  /** What an imported file brings. */
  records?: {
    documents: SourceDocument[];
    operations: Operation[];
    entries: JournalEntry[];
    bankTransactions: BankTransaction[];
  };
}

interface StepReply {
  files: StepFileReply[];
  diagnoses: Record<string, WorkbookAudit>;
  observations: string[];
  newProject?: Project;
  selection: unknown;
  notice: string;
  noticeIsError: boolean;
}

/** What a selection brings, appended after the project's own records. */
export interface Imported {
  documents: SourceDocument[];
  operations: Operation[];
  manualEntries: JournalEntry[];
  bankTransactions: BankTransaction[];
}

export const appendImported =
  (imported: Imported) =>
  (project: Project): Project => ({
    ...project,
    documents: (project.documents ?? []).concat(imported.documents),
    operations: (project.operations ?? []).concat(imported.operations),
    manualEntries: (project.manualEntries ?? []).concat(imported.manualEntries),
    bankTransactions: (project.bankTransactions ?? []).concat(imported.bankTransactions),
  });

/**
 * What the members left out of the engine's copy weigh (document contents and texts, the
 * history), so that the engine can refuse a file that would take the project past what can be
 * stored. An estimate in characters.
 */
export function omittedBytes(project: Project): number {
  let bytes = 0;
  for (const document of project.documents ?? []) {
    bytes += typeof document.contentBase64 === "string" ? document.contentBase64.length : 0;
    bytes += typeof document.text === "string" ? document.text.length : 0;
    for (const note of document.reviewNotes ?? []) bytes += String(note).length;
  }
  for (const revision of project.revisions ?? []) bytes += typeof revision.snapshot === "string" ? revision.snapshot.length : 0;
  for (const pool of [project.revisionChunks, project.revisionContents])
    for (const piece of pool ?? []) bytes += piece[0].length + (piece[1]?.length ?? 0);
  return bytes;
}

/**
 * The import flow. The engine reads the selection step by step against what the open project
 * and the files before hold (so a file repeated within the selection is a duplicate); the page
 * collects the records and applies them at the end in one change with the revision "Antes de
 * importar documentos". A backup in the selection opens as a new project instead and ends the
 * flow without touching the open project; a closed project is refused by the engine at once.
 */
export async function importDocuments(ws: DocumentsWorkspace, files: readonly File[], deps: DocumentDeps = realDeps): Promise<void> {
  const project = ws.project;
  if (!project || files.length === 0) return;
  await ws.runBusy(kReadingLabel, async () => {
    // The engine gets what its readers look at: no document contents, no history.
    const begun = await deps.call<BeginReply>("beginImport", { project: ledgerInput(project), omittedBytes: omittedBytes(project) });
    let selection = begun.selection;
    const imported: Imported = { documents: [], operations: [], manualEntries: [], bankTransactions: [] };
    const diagnoses: Record<string, WorkbookAudit> = {};
    const observations: string[] = [];
    let notice = "";
    let noticeIsError = false;

    for (let start = 0; start < files.length; ) {
      const step = nextStep(files, start);
      ws.setBusyLabel?.(progressLabel(start + 1, files.length, step[0].name));
      const sent = await Promise.all(step.map((file) => stepFile(file, deps.readBase64)));
      const reply = await deps.call<StepReply>("importStep", { view: begun.view, selection, files: sent });
      start += step.length;
      if (reply.newProject) {
        // Nothing gathered so far reaches the open project, and no later file is read.
        await ws.addProject(reply.newProject);
        return;
      }
      reply.files.forEach((file, index) => {
        const records = file.records;
        if (!records) return;
        for (const document of records.documents) {
          const content = sent[index].bytes;
          imported.documents.push(file.keepsContent && content !== undefined ? { ...document, contentBase64: content } : document);
        }
        // A bank statement may bring a million movements: too many to spread as arguments.
        for (const operation of records.operations) imported.operations.push(operation);
        for (const entry of records.entries) imported.manualEntries.push(entry);
        for (const movement of records.bankTransactions) imported.bankTransactions.push(movement);
      });
      Object.assign(diagnoses, reply.diagnoses);
      for (const observation of reply.observations) observations.push(observation);
      notice = reply.notice;
      noticeIsError = reply.noticeIsError;
      selection = reply.selection;
    }

    // editProject refuses and says why (a closed period, a failed revision); nothing is applied then.
    if (!(await ws.editProject(appendImported(imported), begun.revisionLabel))) return;
    if (Object.keys(diagnoses).length > 0) ws.addDiagnoses?.(diagnoses);
    ws.setSection("documents");
    ws.notify(notice, noticeIsError);
    if (observations.length > 0) deps.log(begun.observationsHeading, observations);
  });
}

// ---- Workbooks ----

export function isWorkbookName(name: string): boolean {
  return /\.xlsx$/i.test(name);
}

/** "Libro.XLSX" → "Libro__revisada.xlsx". */
export function repairedCopyName(name: string): string {
  return name.replace(/\.xlsx$/i, "") + "__revisada.xlsx";
}

interface RepairReply {
  data: string;
  after: WorkbookAudit;
  changes: unknown[];
  pending: unknown[];
}

export function repairNotice(changes: number, pending: number): string {
  return `${changes} correcciones comprobables. ${pending} observaciones pendientes. El original permanece intacto.`;
}

/** "Revisar libro": the diagnosis of the stored original, kept under the document's id. */
export async function reviewWorkbook(ws: DocumentsWorkspace, document: SourceDocument, deps: DocumentDeps = realDeps): Promise<void> {
  await ws.runBusy(kReviewLabel, async () => {
    if (!document.contentBase64) throw new Error(kReimportToReview);
    const audit = await deps.call<WorkbookAudit>("analyzeWorkbook", { bytes: document.contentBase64, fileName: document.name });
    ws.addDiagnoses?.({ [document.id]: audit });
    ws.notify(kReviewDone);
  });
}

/** "Copia revisada": the repaired workbook saved beside the original, which stays as it is. */
export async function saveRepairedCopy(ws: DocumentsWorkspace, document: SourceDocument, deps: DocumentDeps = realDeps): Promise<void> {
  await ws.runBusy(kRepairLabel, async () => {
    if (!document.contentBase64) throw new Error(kReimportToRepair);
    const repaired = await deps.call<RepairReply>("repairWorkbook", { bytes: document.contentBase64, fileName: document.name });
    await deps.saveExport(fromBase64(repaired.data), repairedCopyName(document.name));
    ws.addDiagnoses?.({ [document.id]: repaired.after });
    ws.notify(repairNotice(repaired.changes.length, repaired.pending.length));
  });
}

export interface DiagnosisView {
  summary: string;
  findings: { place: string; error: boolean; message: string; suggestion: string }[];
  /** "El informe completo…" past ten findings, the scope sentence without any; else empty. */
  note: string;
}

export function diagnosisView(audit: WorkbookAudit): DiagnosisView {
  const findings: WorkbookFinding[] = Array.isArray(audit.findings) ? audit.findings : [];
  return {
    summary: `${Number(audit.formulaCount) || 0} fórmulas · ${findings.length} hallazgos`,
    findings: findings.slice(0, kFindingsShown).map((finding) => ({
      place: finding.cell ? `${finding.sheet}!${finding.cell}` : finding.sheet,
      error: finding.severity === "error",
      message: finding.message,
      suggestion: finding.suggestion,
    })),
    note:
      findings.length > kFindingsShown
        ? "El informe completo se incluye en la copia revisada."
        : findings.length === 0
          ? "Sin errores detectados en las comprobaciones disponibles. No equivale a una auditoría contable completa."
          : "",
  };
}

// ---- Rows ----

export const confirmDocument =
  (id: string) =>
  (project: Project): Project => ({
    ...project,
    documents: project.documents.map((document) => (document.id === id ? { ...document, status: "confirmed" } : document)),
  });

export function statusPill(status: string): { text: string; className: string } {
  if (status === "confirmed") return { text: "Revisado", className: "pill pill-success" };
  if (status === "duplicate") return { text: "Duplicado", className: "pill" };
  return { text: "Por revisar", className: "pill pill-warning" };
}

/** The line under a document's name: its UUID, else when it was imported. */
export function documentOrigin(document: SourceDocument): string {
  return document.uuid ? `UUID: ${document.uuid}` : formatDateTime(document.importedAt);
}

/** The first `count` characters (code points) of a text. */
export function firstCharacters(text: string, count: number = kPreviewCharacters): string {
  if (text.length <= count) return text;
  let characters = 0;
  for (let at = 0; at < text.length; at += 1) {
    if (characters === count) return text.slice(0, at);
    const code = text.charCodeAt(at);
    if (code >= 0xd800 && code <= 0xdbff && at + 1 < text.length) at += 1;
    characters += 1;
  }
  return text;
}

export function hasExtractedInformation(document: SourceDocument): boolean {
  return (typeof document.text === "string" && document.text.length > 0) || (document.reviewNotes ?? []).length > 0;
}

// ---- The real dependencies ----

/** Standard base64 of a file, encoded by the browser away from the page's own work. */
export function readBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? "");
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error(kUnreadableFile));
    reader.readAsDataURL(file);
  });
}

export const realDeps: DocumentDeps = {
  call: (op, args) => engine.call(op, args),
  readBase64,
  saveExport: async (bytes, name) => void (await saveExport(bytes, name)),
  log: appendDiagnosticLog,
};
