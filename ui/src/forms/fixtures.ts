// Small projects built in code for the form tests.
import type { Account, Operation, Project } from "../lib/types";

export const chart: Account[] = [
  { code: "101.01", name: "Caja", type: "asset", nature: "debit" },
  { code: "102.01", name: "Bancos nacionales", type: "asset", nature: "debit" },
  { code: "115.01", name: "Almacén de mercancías", type: "asset", nature: "debit" },
  { code: "301.01", name: "Capital / patrimonio", type: "equity", nature: "credit" },
  { code: "401.01", name: "Ventas y servicios", type: "income", nature: "credit" },
  { code: "601.01", name: "Gastos de administración", type: "expense", nature: "debit" },
  { code: "602.01", name: "Gastos de venta", type: "expense", nature: "debit" },
];

export function operation(extra: Partial<Operation> & Pick<Operation, "id" | "type">): Operation {
  return {
    date: "2026-01-05",
    description: "Operación " + extra.id,
    amount: "100.00",
    vatRate: "0.16",
    paymentMethod: "bank",
    sourceIds: [],
    confirmed: true,
    ...extra,
  };
}

export function project(extra: Partial<Project> = {}): Project {
  return {
    schemaVersion: 1,
    id: "p1",
    name: "Comercial de prueba",
    mode: "business",
    period: "2026-01",
    rfc: "",
    regime: "601",
    inventorySystem: "perpetual",
    valuation: "fifo",
    currency: "MXN",
    jurisdiction: "MX",
    ruleSetId: "mx-2026-v1",
    accounts: chart,
    documents: [],
    operations: [],
    manualEntries: [],
    inventoryInitial: [],
    bankTransactions: [],
    assets: [],
    chat: [],
    revisions: [],
    notes: [],
    closed: false,
    taxConfig: {
      coefficient: "",
      previousIsr: "",
      priorTaxableIncome: "",
      priorDeductions: "",
      priorRetentions: "",
      openingBalancesConfirmed: false,
      finalInventory: "",
      priorPeriodConfirmed: false,
      vatRetentions: "",
      retentionsConfirmed: false,
    },
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    ...extra,
  };
}
