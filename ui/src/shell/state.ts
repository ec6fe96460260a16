// Project mode's bookkeeping that does not draw anything: loading, the debounced save, the
// serialised edits and the overview's texts.
import { engine } from "../client";
// From its module: tests that stand in for the client keep the real class.
import { EngineUnavailable } from "../client/engine";
import type { Operation, Project, Revision, RevisionPiece } from "../lib/types";

export const kSaveDelayMs = 400;
/** The engine keeps this many revisions, the oldest dropped first. */
export const kRevisionLimit = 30;

type EngineCall = <T>(op: string, args: Record<string, unknown>) => Promise<T>;

/**
 * `addRevision` for a project held here: the engine writes the new revision alone
 * (`newRevision`, the same record at the same instant) and it is appended here, keeping the
 * engine's limit and every other member as it was. The history is not sent (the snapshot leaves
 * it out anyway), and the untouched operations keep their identity, so rows that did not change
 * are not drawn again.
 */
export async function withRevision(project: Project, label: string, call: EngineCall = (op, args) => engine.call(op, args)): Promise<Project> {
  const request = {
    ...project,
    revisions: [],
    revisionChunks: pieceIds(project.revisionChunks),
    revisionContents: pieceIds(project.revisionContents),
  };
  const { chunks, contents, ...revision } = await call<Revision & { chunks?: RevisionPiece[]; contents?: RevisionPiece[] }>(
    "newRevision",
    { project: request, label },
  );
  const revisions = [...(project.revisions ?? []), revision].slice(-kRevisionLimit);
  const referenced = referencedPieces(revisions);
  const kept = (pool: RevisionPiece[] | undefined, added: RevisionPiece[] | undefined): RevisionPiece[] | undefined => {
    const all = [...(pool ?? []), ...(added ?? [])].filter(([id]) => referenced.has(id));
    return all.length > 0 ? all : undefined;
  };
  const next: Project = { ...project, revisions, updatedAt: revision.at };
  const revisionChunks = kept(project.revisionChunks, chunks);
  const revisionContents = kept(project.revisionContents, contents);
  if (revisionChunks) next.revisionChunks = revisionChunks;
  else delete next.revisionChunks;
  if (revisionContents) next.revisionContents = revisionContents;
  else delete next.revisionContents;
  return next;
}

// The engine needs only the ids of the pieces already held; the same pool gives the same list,
// so an unchanged pool costs nothing in the request's changes.
const idLists = new WeakMap<RevisionPiece[], RevisionPiece[]>();
function pieceIds(pool: RevisionPiece[] | undefined): RevisionPiece[] {
  if (!pool) return [];
  let ids = idLists.get(pool);
  if (!ids) {
    ids = pool.map(([id]) => [id] as RevisionPiece);
    idLists.set(pool, ids);
  }
  return ids;
}

// Snapshot form: ["cuadrix-snapshot", 2, size, tokens], each token a kind letter and a
// 16-character id. Older whole-text snapshots refer to nothing.
const kTokenLength = 17;
function referencedPieces(revisions: Revision[]): Set<string> {
  const ids = new Set<string>();
  for (const revision of revisions) {
    const snapshot = revision.snapshot;
    if (typeof snapshot !== "string" || !snapshot.startsWith('["cuadrix-snapshot"')) continue;
    let tokens: unknown;
    try {
      tokens = (JSON.parse(snapshot) as unknown[])[3];
    } catch {
      continue;
    }
    if (typeof tokens !== "string") continue;
    for (let at = 0; at + kTokenLength <= tokens.length; at += kTokenLength) ids.add(tokens.slice(at + 1, at + kTokenLength));
  }
  return ids;
}
export const kNoticeMs = 6500;

export interface LoadOutcome {
  projects: Project[];
  /** Projects of this mode that normalisation rejected (left untouched in storage). */
  skipped: number;
  /** Why projects could not be opened this time though nothing says they are incompatible
   * (the engine could not be asked); they too stay untouched in storage. */
  unopened: string[];
}

/**
 * Projects of `mode` in the loaded order, each passed through the engine's normalisation; a
 * rejected one is skipped and counted, never rewritten.
 */
export async function loadModeProjects(
  mode: string,
  load: () => Promise<Project[]>,
  normalize: (project: Project) => Promise<Project> = (project) => normalizeStored(project),
): Promise<LoadOutcome> {
  const own = (await load()).filter((project) => project.mode === mode);
  const settled = await Promise.allSettled(own.map((project) => normalize(project)));
  const projects: Project[] = [];
  let skipped = 0;
  const unopened: string[] = [];
  for (const result of settled) {
    if (result.status === "fulfilled") projects.push(result.value);
    else if (result.reason instanceof EngineUnavailable) unopened.push(errorMessage(result.reason));
    else skipped += 1;
  }
  return { projects, skipped, unopened };
}

// Below the request limit of browser mode with room for the project's documents.
const kHistoryPartBytes = 64_000_000;

/**
 * `normalizeProject` of a stored project. One that an earlier version let grow past what one
 * request may carry (its history kept as whole texts) is sent in parts: the project without its
 * history, then a few revisions at a time, whose pieces are gathered here.
 */
export async function normalizeStored(project: Project, call: EngineCall = (op, args) => engine.call(op, args)): Promise<Project> {
  try {
    return await call<Project>("normalizeProject", { project });
  } catch (error) {
    if (!(error instanceof EngineUnavailable) || error.status !== 413 || (project.revisions ?? []).length === 0) throw error;
  }
  const { revisions, revisionChunks, revisionContents, ...rest } = project;
  const base = await call<Project>("normalizeProject", { project: { ...rest, revisions: [] } });
  const chunks = new Map<string, RevisionPiece>((revisionChunks ?? []).map((piece) => [piece[0], piece]));
  const contents = new Map<string, RevisionPiece>((revisionContents ?? []).map((piece) => [piece[0], piece]));
  const history: Revision[] = [];
  for (let start = 0; start < revisions.length; ) {
    let end = start + 1;
    let bytes = String(revisions[start].snapshot ?? "").length;
    while (end < revisions.length && bytes + String(revisions[end].snapshot ?? "").length <= kHistoryPartBytes) {
      bytes += String(revisions[end].snapshot ?? "").length;
      end += 1;
    }
    // The pieces gathered so far go as ids: the engine leaves them out of its answer.
    const ids = (pool: Map<string, RevisionPiece>) => [...pool.keys()].map((id) => [id] as RevisionPiece);
    const part = await call<Project>("normalizeProject", {
      project: { ...rest, revisions: revisions.slice(start, end), revisionChunks: ids(chunks), revisionContents: ids(contents) },
    });
    history.push(...part.revisions);
    const gather = (pool: Map<string, RevisionPiece>, pieces: RevisionPiece[] | undefined) => {
      for (const piece of pieces ?? []) if (piece.length === 2 || !pool.has(piece[0])) pool.set(piece[0], piece);
    };
    gather(chunks, part.revisionChunks);
    gather(contents, part.revisionContents);
    start = end;
  }
  const whole: Project = { ...base, revisions: history };
  if (chunks.size > 0) whole.revisionChunks = [...chunks.values()];
  if (contents.size > 0) whole.revisionContents = [...contents.values()];
  return whole;
}

export function unopenedNotice(messages: string[]): string {
  const count = messages.length;
  const subject = count === 1 ? "1 proyecto" : `${count} proyectos`;
  return `No se pudo abrir ${subject}; sigue guardado sin cambios. ${messages[0]}`;
}

export function incompatibleNotice(count: number): string {
  return `${count} proyectos tienen un formato no compatible y no se modificaron.`;
}

export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Saves the open project 400 ms after its last change. Every change bumps a counter; a save
 * that completes after a newer change never reports "saved", so the top bar cannot claim a
 * state that has not reached storage.
 */
export class AutoSaver {
  private counter = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pending: Project | null = null;
  private active = true;

  constructor(
    private readonly save: (project: Project) => Promise<void>,
    private readonly onSavedChange: (saved: boolean) => void,
    private readonly onError: (message: string) => void,
    private readonly delayMs = kSaveDelayMs,
  ) {}

  get changes(): number {
    return this.counter;
  }

  change(project: Project): void {
    this.counter += 1;
    this.onSavedChange(false);
    this.clearTimer();
    this.pending = project;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.pending = null;
      this.write(project, this.counter);
    }, this.delayMs);
  }

  private write(project: Project, ticket: number): void {
    this.save(project).then(
      () => {
        if (this.active && ticket === this.counter) this.onSavedChange(true);
      },
      (error: unknown) => {
        if (this.active) this.onError("No se pudo guardar. Descarga un respaldo: " + errorMessage(error));
      },
    );
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Forgets a pending save (the project is being deleted). */
  cancel(): void {
    this.clearTimer();
    this.pending = null;
  }

  /** Writes a pending change now instead of waiting (leaving project mode, closing the page). */
  flush(): void {
    const project = this.pending;
    this.cancel();
    if (project) this.write(project, this.counter);
  }

  /** (Re)starts reporting; React may unmount and mount the same instance again in development. */
  activate(): void {
    this.active = true;
  }

  /** Project mode is going away: a pending change is still written, nothing is reported. */
  dispose(): void {
    this.flush();
    this.active = false;
  }
}

/** Runs tasks one after another; a failed task does not stop the next. */
export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(task: () => Promise<T>): Promise<T> {
    const result = this.tail.then(task);
    this.tail = result.catch(() => undefined);
    return result;
  }
}

// ---- Overview ----

/** The last five operations of the list, the most recently added first. */
export function recentOperations(project: Project, count = 5): Operation[] {
  return (project.operations ?? []).slice(-count).reverse();
}

const kIncomeTypes = new Set(["sale", "collection", "contribution"]);

export function isIncomeType(type: string): boolean {
  return kIncomeTypes.has(type);
}

export interface ReviewBanner {
  heading: string;
  text: string;
  attention: boolean;
}

export function reviewBanner(errorCount: number, warningCount: number, hasOperations: boolean): ReviewBanner {
  const heading =
    errorCount > 0
      ? `${errorCount} pendientes antes de terminar`
      : hasOperations
        ? "Revisa el alcance de tus resultados"
        : "Tu proyecto está listo para comenzar";
  const text =
    errorCount > 0
      ? "Encontramos información o registros que necesitan tu atención."
      : warningCount > 0
        ? `${warningCount} observaciones para revisar. Los resultados dependen de los documentos incluidos.`
        : hasOperations
          ? "Los reportes reflejan las operaciones confirmadas. Comprueba que el periodo incluya todos sus documentos."
          : "Importa documentos o registra tu apertura. La ausencia de movimientos no acredita una contabilidad completa.";
  return { heading, text, attention: errorCount > 0 };
}

/** Revisions newest first (by time; equal times keep the later-recorded one first). */
export function revisionsNewestFirst<T extends { at?: unknown }>(revisions: readonly T[]): T[] {
  const at = (revision: T) => (typeof revision.at === "string" ? revision.at : "");
  return [...revisions].reverse().sort((a, b) => (at(a) < at(b) ? 1 : at(a) > at(b) ? -1 : 0));
}

export const kPeriodPattern = /^202[56]-\d{2}$/;
