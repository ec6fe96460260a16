// Project mode's bookkeeping that does not draw anything: loading, the debounced save, the
// serialised edits and the overview's derived figures.
import { engine } from "../client";
import { Decimal } from "../lib/decimal";
import type { LedgerResult, Operation, Project, Revision } from "../lib/types";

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
  const revision = await call<Revision>("newRevision", { project: { ...project, revisions: [] }, label });
  return { ...project, revisions: [...(project.revisions ?? []), revision].slice(-kRevisionLimit), updatedAt: revision.at };
}
export const kNoticeMs = 6500;

export interface LoadOutcome {
  projects: Project[];
  /** Projects of this mode that normalisation rejected (left untouched in storage). */
  skipped: number;
}

/**
 * Projects of `mode` in the loaded order, each passed through the engine's normalisation; a
 * rejected one is skipped and counted, never rewritten.
 */
export async function loadModeProjects(
  mode: string,
  load: () => Promise<Project[]>,
  normalize: (project: Project) => Promise<Project> = (project) =>
    engine.call<Project>("normalizeProject", { project }),
): Promise<LoadOutcome> {
  const own = (await load()).filter((project) => project.mode === mode);
  const settled = await Promise.allSettled(own.map((project) => normalize(project)));
  const projects: Project[] = [];
  let skipped = 0;
  for (const result of settled) {
    if (result.status === "fulfilled") projects.push(result.value);
    else skipped += 1;
  }
  return { projects, skipped };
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

// ---- Overview figures ----

/** Cost of sales plus expenses, two decimals. */
export function costsAndExpenses(ledger: LedgerResult): string {
  return Decimal.of(ledger.incomeStatement.costOfSales).plus(Decimal.of(ledger.incomeStatement.expenses)).toFixed(2);
}

/** Equity plus the period's profit, two decimals. */
export function equityAndProfit(ledger: LedgerResult): string {
  return Decimal.of(ledger.balanceSheet.equity).plus(Decimal.of(ledger.balanceSheet.profit)).toFixed(2);
}

function cents(text: string | null | undefined): bigint {
  return Decimal.of(text).round(2).units;
}

/**
 * The ring's liabilities share in tenths of a percent (0…1000): liabilities ÷ assets × 100,
 * assets of 0 counting as 1, clamped. Integer arithmetic on cents, no binary floats.
 */
export function liabilitiesShare(ledger: LedgerResult): number {
  let assets = cents(ledger.balanceSheet.assets);
  if (assets === 0n) assets = 100n;
  const tenths = (cents(ledger.balanceSheet.liabilities) * 1000n) / assets;
  if (tenths < 0n) return 0;
  if (tenths > 1000n) return 1000;
  return Number(tenths);
}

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
