// The opening / manual entry form as data: initial lines, what the engine totals, the acceptance
// rule and the record.
import { isAmountText, isPositiveAmount } from "../lib/decimalText";
import type { AmountLine, Totals } from "../lib/totals";
import type { EntryLine, JournalEntry, Project } from "../lib/types";
import { periodStart } from "./values";

export type EntryKind = "opening" | "adjustment";

export interface LineDraft {
  id: string;
  accountCode: string;
  debit: string;
  credit: string;
}

export const kOpeningConcept = "Asiento de apertura confirmado";

export function existingOpening(project: Project): JournalEntry | undefined {
  return project.manualEntries.find((entry) => entry.kind === "opening");
}

export function emptyLine(accountCode: string, id: string): LineDraft {
  return { id, accountCode, debit: "", credit: "" };
}

export function initialLines(project: Project, kind: EntryKind, newId: () => string): LineDraft[] {
  const opening = kind === "opening" ? existingOpening(project) : undefined;
  if (opening && opening.lines.length > 0) {
    return opening.lines.map((line) => ({
      id: line.id || newId(),
      accountCode: line.accountCode,
      debit: line.debit ?? "",
      credit: line.credit ?? "",
    }));
  }
  return [emptyLine("102.01", newId()), emptyLine("301.01", newId())];
}

/** Empty amounts count as 0; anything else must be a stored amount of at least zero. */
function readableAmount(text: string): boolean {
  return text === "" || isAmountText(text);
}

/** The lines as the engine totals them (amountTotals): the form's one group. */
export function totalsInput(lines: readonly LineDraft[]): AmountLine[][] {
  return [lines.map((line) => ({ debit: line.debit, credit: line.credit }))];
}

export interface EntryHeader {
  concept: string;
  date: string;
}

/**
 * Whether the form may be confirmed, given the engine's totals of these lines (null while they
 * are not known): readable amounts, never both sides on one line, debits equal to credits and,
 * for an adjustment, a concept, a date in the period and some amount.
 */
export function entryAcceptable(
  kind: EntryKind,
  lines: LineDraft[],
  header: EntryHeader,
  project: Project,
  totals: Totals | null,
): boolean {
  for (const line of lines) {
    if (!readableAmount(line.debit) || !readableAmount(line.credit)) return false;
    if (isPositiveAmount(line.debit) && isPositiveAmount(line.credit)) return false;
  }
  if (!totals || totals.difference !== "0") return false;
  if (kind === "adjustment") {
    if (!header.concept.trim()) return false;
    if (!header.date.startsWith(project.period)) return false;
    if (totals.debit === "0") return false;
  }
  return true;
}

export function buildEntry(
  kind: EntryKind,
  lines: LineDraft[],
  header: EntryHeader,
  project: Project,
  newId: () => string,
): JournalEntry {
  const opening = kind === "opening";
  const entryLines: EntryLine[] = lines.map((line) => ({
    id: line.id,
    accountCode: line.accountCode,
    debit: line.debit === "" ? "0.00" : line.debit,
    credit: line.credit === "" ? "0.00" : line.credit,
  }));
  return {
    id: (opening ? existingOpening(project)?.id : undefined) ?? newId(),
    date: opening ? periodStart(project) : header.date,
    concept: opening ? kOpeningConcept : header.concept,
    kind,
    sourceIds: [],
    lines: entryLines,
  };
}
