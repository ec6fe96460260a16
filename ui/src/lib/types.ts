// Loose shapes of the records the engine reads and writes. Unknown members are kept as they
// are by every core operation, so the screens never drop them either.

export type ProjectMode = "business" | "individual" | "student";
export type OperationType =
  | "purchase"
  | "sale"
  | "collection"
  | "payment"
  | "purchase_return"
  | "sale_return"
  | "expense"
  | "contribution"
  | "adjustment";
export type PaymentMethod = "cash" | "bank" | "credit";
export type Severity = "error" | "warning" | "info";

export interface Account {
  code: string;
  name: string;
  type: "asset" | "liability" | "equity" | "income" | "cost" | "expense";
  nature: "debit" | "credit";
  satCode?: string;
  [key: string]: unknown;
}

export interface Operation {
  id: string;
  date: string;
  type: OperationType;
  description: string;
  amount: string;
  vatRate: string;
  paymentMethod: PaymentMethod;
  sourceIds: string[];
  confirmed: boolean;
  accountCode?: string;
  counterpartyCode?: string;
  productId?: string;
  quantity?: string;
  unitCost?: string;
  relatedOperationId?: string;
  invoiceId?: string;
  openingOutstandingBase?: string;
  taxDeductible?: boolean;
  referenceOnly?: boolean;
  [key: string]: unknown;
}

export interface EntryLine {
  id: string;
  accountCode: string;
  debit: string;
  credit: string;
  [key: string]: unknown;
}

export interface JournalEntry {
  id: string;
  operationId?: string;
  date: string;
  concept: string;
  kind: "opening" | "income" | "expense" | "diary" | "adjustment";
  sourceIds: string[];
  lines: EntryLine[];
  [key: string]: unknown;
}

export interface InitialInventoryLot {
  id: string;
  productId: string;
  date: string;
  quantity: string;
  unitCost: string;
  [key: string]: unknown;
}

export interface SourceDocument {
  id: string;
  name: string;
  mime: string;
  hash: string;
  importedAt: string;
  status: "pending" | "confirmed" | "duplicate";
  uuid?: string;
  text?: string;
  contentBase64?: string;
  reviewNotes?: string[];
  [key: string]: unknown;
}

export interface BankTransaction {
  id: string;
  date: string;
  description: string;
  amount: string;
  sourceId?: string;
  matchedOperationId?: string;
  [key: string]: unknown;
}

export interface FixedAsset {
  id: string;
  name: string;
  type: "depreciation" | "amortization";
  cost: string;
  residual: string;
  usefulLifeMonths: number;
  startDate: string;
  accountCode: string;
  expenseAccountCode: string;
  [key: string]: unknown;
}

export interface Revision {
  id: string;
  at: string;
  label: string;
  snapshot?: unknown;
  [key: string]: unknown;
}

/** A piece of the revisions' snapshots: its id and, except in a request, its text. */
export type RevisionPiece = [string] | [string, string];

export interface TaxConfig {
  coefficient: string;
  previousIsr: string;
  priorTaxableIncome: string;
  priorDeductions: string;
  priorRetentions: string;
  openingBalancesConfirmed: boolean;
  finalInventory: string;
  priorPeriodConfirmed?: boolean;
  vatRetentions?: string;
  retentionsConfirmed?: boolean;
  [key: string]: unknown;
}

export interface Project {
  schemaVersion: number;
  id: string;
  name: string;
  mode: ProjectMode;
  period: string;
  rfc: string;
  regime: string;
  inventorySystem: "perpetual" | "analytical";
  valuation: "fifo" | "average";
  currency: string;
  jurisdiction: string;
  ruleSetId: string;
  accounts: Account[];
  documents: SourceDocument[];
  operations: Operation[];
  manualEntries: JournalEntry[];
  inventoryInitial: InitialInventoryLot[];
  bankTransactions: BankTransaction[];
  assets: FixedAsset[];
  chat: unknown[];
  revisions: Revision[];
  /** The revisions' snapshots are kept as pieces, each once (the engine writes and reads them). */
  revisionChunks?: RevisionPiece[];
  revisionContents?: RevisionPiece[];
  notes: string[];
  closed: boolean;
  taxConfig: TaxConfig;
  createdAt: string;
  updatedAt: string;
  studentPractice?: unknown;
  [key: string]: unknown;
}

export interface Issue {
  id: string;
  code: string;
  title: string;
  detail: string;
  suggestion: string;
  severity: Severity;
  operationId?: string;
  location?: string;
  sourceId?: string;
}

export interface TrialBalanceRow {
  account: Account;
  openingDebit: string;
  openingCredit: string;
  debit: string;
  credit: string;
  balanceDebit: string;
  balanceCredit: string;
}

export interface InventoryMovement {
  operationId: string;
  productId: string;
  date: string;
  description: string;
  incoming: string;
  outgoing: string;
  quantity: string;
  unitCost: string;
  cost: string;
  balance: string;
}

export interface TaxWorksheet {
  vatCollected: string;
  vatPaid: string;
  vatDue: string;
  taxableRevenue: string;
  deductions: string;
  isr: string | null;
  isrBase: string | null;
  status: "incomplete" | "draft";
  notes: string[];
}

export interface LedgerResult {
  entries: JournalEntry[];
  trialBalance: TrialBalanceRow[];
  inventory: InventoryMovement[];
  issues: Issue[];
  incomeStatement: { revenue: string; costOfSales: string; expenses: string; profit: string };
  balanceSheet: { assets: string; liabilities: string; equity: string; profit: string; difference: string };
  taxes: TaxWorksheet;
  bankReconciliation: { ledgerBalance: string; statementBalance: string; difference: string; unmatchedCount: number };
}

/** One finding of a workbook diagnosis (analyzeWorkbook, repairWorkbook). */
export interface WorkbookFinding {
  sheet: string;
  cell?: string | null;
  message: string;
  suggestion: string;
  severity: Severity;
  [key: string]: unknown;
}

/** A workbook diagnosis: how many formulas were checked and what was found. */
export interface WorkbookAudit {
  formulaCount: number;
  findings: WorkbookFinding[];
  [key: string]: unknown;
}
