// Pure helpers of the reports section and the engine's column sums. No money is computed here:
// totals come from the engine, amounts are only compared with zero and formatted.
import { useEffect, useState } from "react";
import { engine } from "../client";
import { formatMoney } from "../lib/format";
import type { Account, BankTransaction, Operation, Project, TrialBalanceRow } from "../lib/types";

// "0", "0.00", "-0.000", ".0": a zero written any way the engine may write it.
const kZeroAmount = /^[-+]?(?:0+(?:\.0*)?|\.0+)$/;

export function isZeroAmount(text: string | null | undefined): boolean {
  return kZeroAmount.test(String(text ?? "").trim());
}

export const kTrialAmountKeys = ["debit", "credit", "balanceDebit", "balanceCredit"] as const;

/** The rows the Balanza shows: all but those whose four amounts are zero. */
export function visibleTrialRows(rows: readonly TrialBalanceRow[]): TrialBalanceRow[] {
  return rows.filter((row) => !kTrialAmountKeys.every((key) => isZeroAmount(row[key])));
}

/** The four amount columns of every row (hidden ones included: their zeros change nothing). */
export function trialColumns(rows: readonly TrialBalanceRow[]): string[][] {
  return kTrialAmountKeys.map((key) => rows.map((row) => String(row[key] ?? "")));
}

export const kMissingAccount = "Cuenta no encontrada";

/** Account names of the project's chart by code. */
export function accountNames(accounts: readonly Account[] | undefined): Map<string, string> {
  return new Map((accounts ?? []).map((account) => [account.code, account.name]));
}

/** The heading after "Papeles de trabajo · " for the project's regime. */
export function regimeHeading(regime: string): string {
  if (regime === "601") return "Persona moral, régimen general";
  if (regime === "612") return "Persona física, actividad empresarial/profesional";
  return "Práctica académica";
}

export interface OperationChoice {
  id: string;
  label: string;
}

/** What the bank chooser offers for each operation: its description and amount. */
export function operationChoices(operations: readonly Operation[] | undefined): OperationChoice[] {
  return (operations ?? []).map((operation) => ({
    id: operation.id,
    label: `${operation.description} · ${formatMoney(operation.amount)}`,
  }));
}

/** Links a bank transaction to an operation, or unlinks it when `operationId` is empty. */
export const linkBankTransaction =
  (transactionId: string, operationId: string) =>
  (project: Project): Project => ({
    ...project,
    bankTransactions: (project.bankTransactions ?? []).map((transaction): BankTransaction => {
      if (transaction.id !== transactionId) return transaction;
      if (operationId) return { ...transaction, matchedOperationId: operationId };
      const { matchedOperationId: _unlinked, ...rest } = transaction;
      return rest as BankTransaction;
    }),
  });

export type ColumnSums = { sums: string[] | null; error: string | null };

/**
 * The engine's sum of each column, asked again whenever the columns change;
 * null while the answer is on its way. A late answer for older columns is dropped.
 */
export function useColumnSums(columns: string[][]): ColumnSums {
  const [state, setState] = useState<ColumnSums & { for: string[][] | null }>({ sums: null, error: null, for: null });
  useEffect(() => {
    let current = true;
    // Each column is a group of debit amounts; its total is the column's sum.
    const groups = columns.map((column) => column.map((debit) => ({ debit })));
    engine.call<Array<{ debit: string }>>("amountTotals", { groups }).then(
      (reply) => current && setState({ sums: reply.map((totals) => totals.debit), error: null, for: columns }),
      (error: unknown) =>
        current && setState({ sums: null, error: error instanceof Error ? error.message : String(error), for: columns }),
    );
    return () => {
      current = false;
    };
  }, [columns]);
  // Sums of earlier columns are never shown beside new rows.
  return state.for === columns ? { sums: state.sums, error: state.error } : { sums: null, error: null };
}
