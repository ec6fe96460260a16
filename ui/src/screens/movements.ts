// Pure helpers of the movements and inventory sections: the search, the changes each button
// hands to editProject (always new objects, never in place), the display texts and what the
// engine is asked to total.
import { operationTypeLabel, paymentMethodLabels } from "../lib/labels";
import type { AmountLine } from "../lib/totals";
import type { FixedAsset, InitialInventoryLot, JournalEntry, Operation, Project } from "../lib/types";

/** Operations whose "description date type-label" contains the search text, in project order. */
export function searchOperations(operations: readonly Operation[], search: string): Operation[] {
  const needle = search.toLowerCase();
  return operations.filter((operation) =>
    `${operation.description} ${operation.date} ${operationTypeLabel(operation.type)}`.toLowerCase().includes(needle),
  );
}

export const confirmOperation =
  (id: string) =>
  (project: Project): Project => ({
    ...project,
    operations: project.operations.map((operation) =>
      operation.id === id ? { ...operation, confirmed: true } : operation,
    ),
  });

export const removeOperation =
  (id: string) =>
  (project: Project): Project => ({
    ...project,
    operations: project.operations.filter((operation) => operation.id !== id),
  });

export const removeEntry =
  (id: string) =>
  (project: Project): Project => ({
    ...project,
    manualEntries: project.manualEntries.filter((entry) => entry.id !== id),
  });

export const removeAsset =
  (id: string) =>
  (project: Project): Project => ({
    ...project,
    assets: project.assets.filter((asset: FixedAsset) => asset.id !== id),
  });

/** The line under an operation's description: its article, or its means of payment. */
export function operationDetail(operation: Operation): string {
  if (operation.productId) {
    const quantity = String(operation.quantity ?? "").trim();
    return `${operation.productId} · ${quantity || "—"} unidades`;
  }
  if (operation.paymentMethod === "credit") return paymentMethodLabels.credit;
  if (operation.paymentMethod === "cash") return paymentMethodLabels.cash;
  return paymentMethodLabels.bank;
}

/** A manual entry's debits as the engine totals them (amountTotals: one group per entry). */
export function entryDebitLines(entry: JournalEntry): AmountLine[] {
  return (entry.lines ?? []).map((line) => ({ debit: line.debit }));
}

/** An opening lot's value as the engine totals it: units × unit cost. */
export function lotValueLines(lot: InitialInventoryLot): AmountLine[] {
  return [{ debit: [lot.quantity, lot.unitCost] }];
}

/** The kind an asset's line starts with. */
export function assetKind(asset: FixedAsset): string {
  return asset.type === "amortization" ? "Amortización" : "Depreciación";
}
