// Account, asset and opening-stock forms as data: when their button is enabled and what they save.
import type { Account, FixedAsset, InitialInventoryLot, Project } from "../lib/types";
import { compareAmounts, isAmountText, isPositiveAmount } from "../lib/decimalText";
import { periodStart } from "./values";

export const kAccountTypes: ReadonlyArray<readonly [Account["type"], string]> = [
  ["asset", "Activo"],
  ["liability", "Pasivo"],
  ["equity", "Capital"],
  ["income", "Ingreso"],
  ["cost", "Costo"],
  ["expense", "Gasto"],
];

export const kNatures: ReadonlyArray<readonly [Account["nature"], string]> = [
  ["debit", "Deudora"],
  ["credit", "Acreedora"],
];

export interface AccountFields {
  code: string;
  name: string;
  type: Account["type"];
  nature: Account["nature"];
}

export const kAccountDefaults: AccountFields = { code: "", name: "", type: "expense", nature: "debit" };

export function accountAcceptable(fields: AccountFields, project: Project): boolean {
  const code = fields.code.trim();
  if (!code || !fields.name.trim()) return false;
  return !project.accounts.some((account) => account.code.trim() === code);
}

export function buildAccount(fields: AccountFields): Account {
  return { code: fields.code.trim(), name: fields.name.trim(), type: fields.type, nature: fields.nature };
}

export const kAssetTypes: ReadonlyArray<readonly [FixedAsset["type"], string]> = [
  ["depreciation", "Depreciación"],
  ["amortization", "Amortización"],
];

export interface AssetFields {
  name: string;
  type: FixedAsset["type"];
  startDate: string;
  cost: string;
  residual: string;
  life: string;
}

export function initialAssetFields(project: Project): AssetFields {
  return { name: "", type: "depreciation", startDate: periodStart(project), cost: "", residual: "0", life: "60" };
}

export function assetAcceptable(fields: AssetFields): boolean {
  if (!fields.name.trim()) return false;
  if (!isPositiveAmount(fields.cost) || !isAmountText(fields.residual)) return false;
  if (compareAmounts(fields.residual, fields.cost) > 0) return false;
  // Whole months, at least one.
  return /^\d+$/.test(fields.life) && Number(fields.life) >= 1;
}

export function buildAsset(fields: AssetFields, id: string): FixedAsset {
  return {
    id,
    name: fields.name.trim(),
    type: fields.type,
    cost: fields.cost,
    residual: fields.residual,
    usefulLifeMonths: Number(fields.life),
    startDate: fields.startDate,
    accountCode: fields.type === "amortization" ? "170.01" : "150.01",
    expenseAccountCode: "603.01",
  };
}

export interface LotFields {
  productId: string;
  quantity: string;
  unitCost: string;
}

export const kLotDefaults: LotFields = { productId: "", quantity: "", unitCost: "" };

export function lotAcceptable(fields: LotFields): boolean {
  return fields.productId.trim() !== "" && isPositiveAmount(fields.quantity) && isAmountText(fields.unitCost);
}

export function buildLot(fields: LotFields, project: Project, id: string): InitialInventoryLot {
  return {
    id,
    productId: fields.productId.trim(),
    date: periodStart(project),
    quantity: fields.quantity,
    unitCost: fields.unitCost,
  };
}
