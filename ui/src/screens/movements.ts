// Pure helpers of the movements and inventory sections: the search, the changes each button
// hands to editProject (always new objects, never in place) and the display texts.
import { Decimal, moneyText, sum } from "../lib/decimal";
import { formatMoney } from "../lib/format";
import { operationTypeLabel, paymentMethodLabels } from "../lib/labels";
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

/** A money text for display: rounded half-up in decimal first, so the number handed to the
 *  formatter already has its two final digits. */
export function money(text: string | null | undefined): string {
  return formatMoney(moneyText(text) ?? "0");
}

/** Debits of a manual entry, two decimals. */
export function entryDebits(entry: JournalEntry): string {
  return sum((entry.lines ?? []).map((line) => line.debit)).toFixed(2);
}

/** Units × unit cost of an opening lot, two decimals. */
export function lotValue(lot: InitialInventoryLot): string {
  return Decimal.of(lot.quantity).times(Decimal.of(lot.unitCost)).toFixed(2);
}

/** The kind an asset's line starts with. */
export function assetKind(asset: FixedAsset): string {
  return asset.type === "amortization" ? "Amortización" : "Depreciación";
}
