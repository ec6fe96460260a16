// The opening / manual entry form as data: initial lines, totals, the acceptance rule and the record.
import { Decimal } from "../lib/decimal";
import type { EntryLine, JournalEntry, Project } from "../lib/types";
import { amountValue, periodStart } from "./values";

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
function amountOrNull(text: string): Decimal | null {
  return text === "" ? Decimal.zero : amountValue(text);
}

export interface EntryTotals {
  debit: Decimal;
  credit: Decimal;
  difference: Decimal;
}

export function entryTotals(lines: LineDraft[]): EntryTotals {
  let debit = Decimal.zero;
  let credit = Decimal.zero;
  for (const line of lines) {
    debit = debit.plus(Decimal.of(line.debit));
    credit = credit.plus(Decimal.of(line.credit));
  }
  return { debit, credit, difference: debit.minus(credit) };
}

export interface EntryHeader {
  concept: string;
  date: string;
}

export function entryAcceptable(kind: EntryKind, lines: LineDraft[], header: EntryHeader, project: Project): boolean {
  for (const line of lines) {
    const debit = amountOrNull(line.debit);
    const credit = amountOrNull(line.credit);
    if (!debit || !credit) return false;
    if (debit.sign() > 0 && credit.sign() > 0) return false;
  }
  const totals = entryTotals(lines);
  if (!totals.difference.isZero()) return false;
  if (kind === "adjustment") {
    if (!header.concept.trim()) return false;
    if (!header.date.startsWith(project.period)) return false;
    if (totals.debit.isZero()) return false;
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
