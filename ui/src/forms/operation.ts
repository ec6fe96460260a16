// The operation form as data: initial fields, what is shown, the checks and the saved record.
import { decimalKey, isPositiveAmount } from "../lib/decimalText";
import { formatDate, formatMoney, formatRate } from "../lib/format";
import { operationTypeLabels } from "../lib/labels";
import type { Operation, OperationType, PaymentMethod, Project } from "../lib/types";
import { periodStart } from "./values";

export interface OperationFields {
  type: OperationType;
  date: string;
  description: string;
  amount: string;
  vatRate: string;
  paymentMethod: PaymentMethod;
  accountCode: string;
  productId: string;
  quantity: string;
  unitCost: string;
  relatedOperationId: string;
  taxDeductible: boolean;
}

export const kVatChoices: ReadonlyArray<readonly [string, string]> = [
  ["0.16", "16 %"],
  ["0.08", "8 % · verificar elegibilidad"],
  ["0", "0 % · verificar tratamiento"],
];

export const kPaymentChoices: ReadonlyArray<readonly [PaymentMethod, string]> = [
  ["bank", "Bancos"],
  ["cash", "Efectivo"],
  ["credit", "A crédito"],
];

/** Every type the form offers; "adjustment" is offered only to keep an edited adjustment as it is. */
export function typeChoices(current: OperationType): Array<[OperationType, string]> {
  return (Object.keys(operationTypeLabels) as OperationType[])
    .filter((type) => type !== "adjustment" || current === "adjustment")
    .map((type) => [type, operationTypeLabels[type]]);
}

/**
 * The choice of the rate list that has the same value as a stored rate (".16" is "0.16"),
 * or the stored text itself when no choice matches.
 */
export function vatChoice(rate: string | undefined): string {
  const key = decimalKey(rate);
  if (key === null) return rate ?? "";
  const match = kVatChoices.find(([choice]) => decimalKey(choice) === key);
  return match ? match[0] : (rate ?? "");
}

/** "50 %" for a rate outside the list. */
export function vatLabel(rate: string): string {
  const known = kVatChoices.find(([choice]) => choice === rate);
  if (known) return known[1];
  return decimalKey(rate) === null ? rate : formatRate(rate);
}

export function initialOperationFields(project: Project, operation?: Operation | null): OperationFields {
  if (!operation) {
    return {
      type: "expense",
      date: periodStart(project),
      description: "",
      amount: "",
      vatRate: "0.16",
      paymentMethod: "bank",
      accountCode: "601.01",
      productId: "",
      quantity: "",
      unitCost: "",
      relatedOperationId: "",
      taxDeductible: false,
    };
  }
  return {
    type: operation.type,
    date: operation.date ?? "",
    description: operation.description ?? "",
    amount: operation.amount ?? "",
    vatRate: vatChoice(operation.vatRate),
    paymentMethod: operation.paymentMethod ?? "bank",
    accountCode: operation.accountCode ?? "601.01",
    productId: operation.productId ?? "",
    quantity: operation.quantity ?? "",
    unitCost: operation.unitCost ?? "",
    relatedOperationId: operation.relatedOperationId ?? "",
    taxDeductible: operation.taxDeductible === true,
  };
}

/** The field change for a new type: a contribution carries no VAT. */
export function withType(fields: OperationFields, type: OperationType): OperationFields {
  return type === "contribution" ? { ...fields, type, vatRate: "0" } : { ...fields, type };
}

const kRelatedTypes: Partial<Record<OperationType, OperationType[]>> = {
  collection: ["sale"],
  sale_return: ["sale"],
  payment: ["purchase", "expense"],
  purchase_return: ["purchase", "expense"],
};

export function needsRelated(type: OperationType): boolean {
  return type in kRelatedTypes;
}

/** Confirmed operations an operation of this type may refer to, in project order. */
export function relatedChoices(project: Project, type: OperationType, editingId?: string): Operation[] {
  const allowed = kRelatedTypes[type];
  if (!allowed) return [];
  return project.operations.filter(
    (operation) => operation.confirmed && allowed.includes(operation.type) && operation.id !== editingId,
  );
}

export function relatedLabel(operation: Operation): string {
  return [operation.description, formatDate(operation.date), formatMoney(operation.amount)].join(" · ");
}

/** Choosing the original operation copies its article and its rate. */
export function withRelated(fields: OperationFields, related: Operation | undefined, id: string): OperationFields {
  if (!related) return { ...fields, relatedOperationId: id };
  return {
    ...fields,
    relatedOperationId: id,
    productId: related.productId ?? "",
    vatRate: vatChoice(related.vatRate),
  };
}

export function articleShown(fields: Pick<OperationFields, "type" | "productId">, mode: Project["mode"]): boolean {
  if (fields.type === "purchase" || fields.type === "purchase_return") return true;
  if (fields.type === "sale" || fields.type === "sale_return") return mode !== "individual" || fields.productId !== "";
  return false;
}


export const operationMessages = {
  concept: "Escribe un concepto.",
  amount: "Indica una base mayor a cero.",
  date: "La fecha debe estar dentro del periodo del proyecto.",
  related: "Relaciona la operación original.",
  article: "Indica artículo y cantidad.",
} as const;

/**
 * The first failed check, in the order the form reports them, or null. `amount` is the engine's
 * reading of the typed subtotal (readAmount: null when it is not an amount above zero).
 */
export function validateOperation(fields: OperationFields, project: Project, amount: string | null): string | null {
  if (!fields.description.trim()) return operationMessages.concept;
  if (amount === null) return operationMessages.amount;
  if (!fields.date.startsWith(project.period)) return operationMessages.date;
  if (needsRelated(fields.type) && !fields.relatedOperationId) return operationMessages.related;
  if (articleShown(fields, project.mode)) {
    if (!fields.productId.trim() || !isPositiveAmount(fields.quantity)) return operationMessages.article;
  }
  return null;
}

const keptOnEdit = ["counterpartyCode", "referenceOnly", "openingOutstandingBase"] as const;

/**
 * The record the form saves, with `amount` the engine's reading of the subtotal (two decimals).
 * Keys follow the record's order; the optional ones are left out when empty, and taxDeductible
 * is always decided.
 */
export function buildOperation(
  fields: OperationFields,
  project: Project,
  id: string,
  amount: string,
  editing?: Operation | null,
): Operation {
  const operation: Operation = {
    id,
    date: fields.date,
    type: fields.type,
    description: fields.description.trim(),
    amount,
    vatRate: fields.vatRate,
    paymentMethod: fields.paymentMethod,
    sourceIds: editing?.sourceIds ? [...editing.sourceIds] : [],
    confirmed: true,
    accountCode: fields.accountCode,
  };
  if (articleShown(fields, project.mode)) {
    operation.productId = fields.productId.trim();
    operation.quantity = fields.quantity;
  }
  if (fields.unitCost !== "") operation.unitCost = fields.unitCost;
  if (fields.relatedOperationId !== "") operation.relatedOperationId = fields.relatedOperationId;
  if (editing?.invoiceId !== undefined) operation.invoiceId = editing.invoiceId;
  operation.taxDeductible = fields.taxDeductible;
  // The form has no field for these, but an imported operation may carry them: dropping them
  // on an edit would post it against another account or post a reference-only document.
  for (const key of keptOnEdit) {
    if (editing?.[key] !== undefined) (operation as Record<string, unknown>)[key] = editing[key];
  }
  return operation;
}
