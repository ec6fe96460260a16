// "Reportes": six tabs over the engine's LedgerResult and the three exports (linked Excel,
// Google sheet, project backup). Every figure shown is the engine's, formatted here.
import { memo, useCallback, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { formatDate, formatMoney, formatPeriod } from "../lib/format";
import type { BankTransaction, JournalEntry, LedgerResult, Project } from "../lib/types";
import { useWorkspace } from "../shell/context";
import { storedGoogleClient } from "../shell/googleClient";
import { PageTitle } from "../shell/PageTitle";
import { openLink } from "../storage/facade";
import { downloadBackup, downloadExcel, publishToGoogle } from "./reportExports";
import {
  accountNames,
  kMissingAccount,
  linkBankTransaction,
  operationChoices,
  regimeHeading,
  trialColumns,
  useColumnSums,
  visibleTrialRows,
  type OperationChoice,
} from "./reports";
import { SearchChooser } from "./SearchChooser";
import { useRevealedCount } from "./useRevealedCount";
import "./screens.css";
import "./reports.css";

export const kReportTabs = ["Balanza", "Resultados", "Balance", "Diario", "Fiscal", "Bancos"] as const;
export type ReportTab = (typeof kReportTabs)[number];

export const kLinkRevision = "Relacionar movimiento bancario";
const kUnlinked = "Por relacionar";
const kMissingOperation = "Operación no encontrada";

// ---- Statement table, shared by several tabs ----

interface StatementRow {
  label: string;
  value: string | null;
}

function StatementTable({ project, title, rows }: { project: Project; title: string; rows: StatementRow[] }) {
  return (
    <section className="panel statement" aria-label={title}>
      <p className="eyebrow">{project.name}</p>
      <h2>{title}</h2>
      <p className="statement-period">{formatPeriod(project.period)} · Pesos mexicanos</p>
      <dl className="statement-rows">
        {rows.map((row, index) => (
          <div key={row.label} className={index === rows.length - 1 ? "statement-row total" : "statement-row"}>
            <dt>{row.label}</dt>
            <dd className={row.value === null ? "missing" : "money"}>
              {row.value === null ? "Faltan datos" : formatMoney(row.value)}
            </dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

// ---- Balanza ----

function TrialBalance({ project, ledger }: { project: Project; ledger: LedgerResult }) {
  const all = ledger.trialBalance;
  const rows = useMemo(() => visibleTrialRows(all), [all]);
  const columns = useMemo(() => trialColumns(all), [all]);
  const { sums, error } = useColumnSums(columns);
  return (
    <section className="panel" aria-labelledby="trial-title">
      <header className="panel-header">
        <div>
          <h2 id="trial-title">Balanza de comprobación</h2>
          <p>{formatPeriod(project.period)} · MXN</p>
        </div>
      </header>
      <div className="table-scroll">
        <table className="data-table report-table trial-table" aria-labelledby="trial-title">
          <thead>
            <tr>
              <th scope="col">CUENTA</th>
              <th scope="col">CONCEPTO</th>
              <th scope="col" className="money">DEBE</th>
              <th scope="col" className="money">HABER</th>
              <th scope="col" className="money">SALDO DEUDOR</th>
              <th scope="col" className="money">SALDO ACREEDOR</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.account.code}>
                <td className="nowrap">{row.account.code}</td>
                <td>{row.account.name}</td>
                <td className="money">{formatMoney(row.debit)}</td>
                <td className="money">{formatMoney(row.credit)}</td>
                <td className="money">{formatMoney(row.balanceDebit)}</td>
                <td className="money">{formatMoney(row.balanceCredit)}</td>
              </tr>
            ))}
          </tbody>
          <tfoot>
            <tr className="sums-row" aria-busy={sums === null && error === null}>
              <th scope="row" colSpan={2}>
                Sumas
              </th>
              {[0, 1, 2, 3].map((column) => (
                <td key={column} className="money">
                  {sums ? formatMoney(sums[column]) : "—"}
                </td>
              ))}
            </tr>
          </tfoot>
        </table>
      </div>
      {error ? (
        <p className="ledger-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}

// ---- Diario ----

const JournalEntryRows = memo(function JournalEntryRows({
  entry,
  names,
}: {
  entry: JournalEntry;
  names: Map<string, string>;
}) {
  return (
    <tbody className="journal-entry">
      <tr className="journal-entry-head">
        <th scope="rowgroup" colSpan={4}>
          <span className="row-title">{entry.concept}</span>
          <span className="row-detail">{formatDate(entry.date)}</span>
        </th>
      </tr>
      {(entry.lines ?? []).map((line, index) => {
        const name = names.get(line.accountCode);
        return (
          <tr key={line.id ?? index}>
            <td className="nowrap">{line.accountCode}</td>
            <td className={name === undefined ? "missing" : undefined}>{name ?? kMissingAccount}</td>
            <td className="money">{formatMoney(line.debit)}</td>
            <td className="money">{formatMoney(line.credit)}</td>
          </tr>
        );
      })}
    </tbody>
  );
});

// Entries drawn at first and per step as the reader nears the end: a first paint of a project
// with 10,000 operations stays short.
const kFirstEntries = 60;
const kMoreEntries = 120;

function Journal({ project, ledger }: { project: Project; ledger: LedgerResult }) {
  const entries = ledger.entries;
  const names = useMemo(() => accountNames(project.accounts), [project.accounts]);
  const [shown, revealMarker] = useRevealedCount(entries.length, kFirstEntries, kMoreEntries);
  return (
    <section className="panel" aria-labelledby="journal-title">
      <header className="panel-header">
        <div>
          <h2 id="journal-title">Libro diario</h2>
          <p>{entries.length} asientos</p>
        </div>
      </header>
      <div className="table-scroll">
        <table className="data-table report-table journal-table" aria-labelledby="journal-title">
          <thead>
            <tr>
              <th scope="col">CUENTA</th>
              <th scope="col">NOMBRE</th>
              <th scope="col" className="money">DEBE</th>
              <th scope="col" className="money">HABER</th>
            </tr>
          </thead>
          {(shown < entries.length ? entries.slice(0, shown) : entries).map((entry, index) => (
            <JournalEntryRows key={`${entry.id}-${index}`} entry={entry} names={names} />
          ))}
        </table>
      </div>
      {shown < entries.length ? <div ref={revealMarker} className="reveal-more" aria-hidden="true" /> : null}
    </section>
  );
}

// ---- Fiscal ----

function Figure({ label, value, caption }: { label: string; value: string; caption: string }) {
  return (
    <article className="figure-card">
      <h2>{label}</h2>
      <p className="figure-value money">{formatMoney(value)}</p>
      <p className="figure-caption">{caption}</p>
    </article>
  );
}

function Fiscal({ project, ledger }: { project: Project; ledger: LedgerResult }) {
  const { setSection } = useWorkspace();
  const taxes = ledger.taxes;
  return (
    <div className="report-stack">
      <section className="fiscal-note">
        <div>
          <h2>Papeles de trabajo · {regimeHeading(project.regime)}</h2>
          <p>Cálculo preliminar según datos confirmados. Las diferencias fiscales y obligaciones requieren revisión.</p>
        </div>
        {taxes.status === "incomplete" ? (
          <span className="pill pill-warning">Datos pendientes</span>
        ) : (
          <span className="pill pill-muted">Borrador</span>
        )}
      </section>
      <div className="figures fiscal-figures">
        <Figure label="IVA cobrado" value={taxes.vatCollected} caption="Según cobros registrados" />
        <Figure label="IVA pagado" value={taxes.vatPaid} caption="Según pagos registrados" />
        <Figure label="Diferencia de IVA" value={taxes.vatDue} caption="Consulta retenciones y observaciones" />
      </div>
      <StatementTable
        project={project}
        title="ISR provisional · papel de trabajo"
        rows={[
          { label: "Ingresos considerados", value: taxes.taxableRevenue },
          { label: "Deducciones consideradas", value: taxes.deductions },
          { label: "Base de cálculo", value: taxes.isrBase },
          { label: "ISR provisional", value: taxes.isr },
        ]}
      />
      <section className="panel" aria-labelledby="scope-title">
        <header className="panel-header">
          <h2 id="scope-title">Datos y alcance del cálculo</h2>
        </header>
        {(taxes.notes ?? []).map((note, index) => (
          <p key={index} className="scope-note">
            {note}
          </p>
        ))}
        <button type="button" onClick={() => setSection("settings")}>
          Completar datos fiscales
        </button>
      </section>
    </div>
  );
}

// ---- Bancos ----

interface BankRowProps {
  transaction: BankTransaction;
  choices: OperationChoice[];
  /** A native list with every operation, or the search chooser (see kNativeOptions). */
  native: boolean;
  link(transactionId: string, operationId: string): void;
}

const BankRow = memo(function BankRow({ transaction, choices, native, link }: BankRowProps) {
  const matched = transaction.matchedOperationId ?? "";
  const label = "Relacionar " + transaction.description;
  // A link to an operation that no longer exists stays chosen rather than silently cleared.
  const unknown = matched !== "" && native && !choices.some((choice) => choice.id === matched);
  return (
    <tr>
      <td className="nowrap">{formatDate(transaction.date)}</td>
      <td>{transaction.description}</td>
      <td className="money">{formatMoney(transaction.amount)}</td>
      <td>
        {native ? (
          <select
            className="bank-link"
            aria-label={label}
            value={matched}
            onChange={(event) => link(transaction.id, event.target.value)}
          >
            <option value="">{kUnlinked}</option>
            {unknown ? <option value={matched}>{kMissingOperation}</option> : null}
            {choices.map((choice) => (
              <option key={choice.id} value={choice.id}>
                {choice.label}
              </option>
            ))}
          </select>
        ) : (
          <SearchChooser
            label={label}
            value={matched}
            empty={kUnlinked}
            unknown={kMissingOperation}
            choices={choices}
            choose={(operationId) => link(transaction.id, operationId)}
          />
        )}
      </td>
    </tr>
  );
});

// Up to this many options in all (operations times the statement's lines), every chooser is a
// native list of every operation; beyond it the lists would take seconds to draw, and each
// chooser finds its operation by search instead.
const kNativeOptions = 20000;

function Banks({ project, ledger }: { project: Project; ledger: LedgerResult }) {
  const { editProject } = useWorkspace();
  const reconciliation = ledger.bankReconciliation;
  const transactions = project.bankTransactions ?? [];
  const choices = useMemo(() => operationChoices(project.operations), [project.operations]);
  const link = useCallback(
    (transactionId: string, operationId: string) =>
      void editProject(linkBankTransaction(transactionId, operationId), kLinkRevision),
    [editProject],
  );
  const [shown, revealMarker] = useRevealedCount(transactions.length);
  const native = transactions.length * choices.length <= kNativeOptions;
  return (
    <div className="report-stack">
      <StatementTable
        project={project}
        title="Conciliación bancaria"
        rows={[
          { label: "Saldo contable de bancos", value: reconciliation.ledgerBalance },
          { label: "Movimientos de estado de cuenta", value: reconciliation.statementBalance },
          { label: "Diferencia por conciliar", value: reconciliation.difference },
        ]}
      />
      <p className="report-note">
        {reconciliation.unmatchedCount} movimientos sin vincular. Importa tu estado bancario CSV con fecha, descripción e
        importe. El saldo del extracto se debe revisar con su apertura.
      </p>
      {transactions.length > 0 ? (
        <section className="panel" aria-label="Movimientos bancarios">
          {/* Not a scrolling box: the search chooser's list opens below its row. */}
          <div className="bank-table-box">
            <table className="data-table report-table bank-table">
              <thead>
                <tr>
                  <th scope="col">FECHA</th>
                  <th scope="col">MOVIMIENTO BANCARIO</th>
                  <th scope="col" className="money">IMPORTE</th>
                  <th scope="col">RELACIONAR CON</th>
                </tr>
              </thead>
              <tbody>
                {(shown < transactions.length ? transactions.slice(0, shown) : transactions).map((transaction) => (
                  <BankRow
                    key={transaction.id}
                    transaction={transaction}
                    choices={choices}
                    native={native}
                    link={link}
                  />
                ))}
                {shown < transactions.length ? (
                  <tr ref={revealMarker} className="reveal-more" aria-hidden="true">
                    <td colSpan={4} />
                  </tr>
                ) : null}
              </tbody>
            </table>
          </div>
        </section>
      ) : null}
    </div>
  );
}

// ---- The section ----

function ReportBody({ tab, project, ledger }: { tab: ReportTab; project: Project; ledger: LedgerResult }) {
  switch (tab) {
    case "Balanza":
      return <TrialBalance project={project} ledger={ledger} />;
    case "Resultados":
      return (
        <StatementTable
          project={project}
          title="Estado de resultados"
          rows={[
            { label: "Ventas netas", value: ledger.incomeStatement.revenue },
            { label: "Costo de ventas", value: ledger.incomeStatement.costOfSales },
            { label: "Gastos de operación", value: ledger.incomeStatement.expenses },
            { label: "Resultado del periodo", value: ledger.incomeStatement.profit },
          ]}
        />
      );
    case "Balance":
      return (
        <StatementTable
          project={project}
          title="Estado de situación financiera"
          rows={[
            { label: "Activo", value: ledger.balanceSheet.assets },
            { label: "Pasivo", value: ledger.balanceSheet.liabilities },
            { label: "Capital", value: ledger.balanceSheet.equity },
            { label: "Resultado del periodo", value: ledger.balanceSheet.profit },
            { label: "Diferencia", value: ledger.balanceSheet.difference },
          ]}
        />
      );
    case "Diario":
      return <Journal project={project} ledger={ledger} />;
    case "Fiscal":
      return <Fiscal project={project} ledger={ledger} />;
    case "Bancos":
      return <Banks project={project} ledger={ledger} />;
  }
}

const tabId = (tab: ReportTab) => `report-tab-${tab}`;

export function ReportsSection() {
  const ws = useWorkspace();
  const { project, ledger, ledgerError, runBusy, notify } = ws;
  const [tab, setTab] = useState<ReportTab>("Balanza");
  const tabs = useRef<Array<HTMLButtonElement | null>>([]);

  // Arrow keys, Home and End move between the tabs, which select as they get focus.
  const moveTab = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = kReportTabs.indexOf(tab);
    const next =
      event.key === "ArrowRight"
        ? (index + 1) % kReportTabs.length
        : event.key === "ArrowLeft"
          ? (index + kReportTabs.length - 1) % kReportTabs.length
          : event.key === "Home"
            ? 0
            : event.key === "End"
              ? kReportTabs.length - 1
              : -1;
    if (next < 0) return;
    event.preventDefault();
    setTab(kReportTabs[next]);
    tabs.current[next]?.focus();
  };

  if (!project) return null;
  if (!ledger) {
    return ledgerError ? (
      <p className="ledger-error" role="alert">
        {ledgerError}
      </p>
    ) : null;
  }

  const exportExcel = () =>
    void runBusy("Preparando Excel vinculado", async () => {
      await downloadExcel(project);
      notify("Excel generado con fórmulas vinculadas y pendientes visibles.");
    });
  const exportGoogle = () =>
    void runBusy("Creando Google Sheets", async () => {
      const address = await publishToGoogle(project, ws.googleClient ?? storedGoogleClient());
      await openLink(address);
      notify("Hoja creada en tu cuenta de Google.");
    });
  const exportBackup = () =>
    void runBusy("Guardando respaldo", async () => {
      await downloadBackup(project);
      notify("Respaldo descargado. Guárdalo en un lugar privado.");
    });

  return (
    <div className="reports-section">
      <PageTitle
        eyebrow="DE LOS REGISTROS A LAS DECISIONES"
        title="Reportes"
        subtitle="Resultados derivados de las operaciones confirmadas. Descarga el trabajo y sus pendientes."
      >
        <button type="button" className="primary" onClick={exportExcel}>
          Descargar Excel
        </button>
      </PageTitle>

      <div className="report-tabs" role="tablist" aria-label="Reportes" onKeyDown={moveTab}>
        {kReportTabs.map((name, index) => (
          <button
            key={name}
            ref={(node) => {
              tabs.current[index] = node;
            }}
            type="button"
            role="tab"
            id={tabId(name)}
            aria-selected={tab === name}
            aria-controls="report-panel"
            tabIndex={tab === name ? 0 : -1}
            className={tab === name ? "report-tab current" : "report-tab"}
            onClick={() => setTab(name)}
          >
            {name}
          </button>
        ))}
      </div>

      <div className="report-panel" id="report-panel" role="tabpanel" aria-labelledby={tabId(tab)}>
        <ReportBody tab={tab} project={project} ledger={ledger} />
      </div>

      <div className="export-row">
        <button type="button" onClick={exportGoogle}>
          Abrir en Google Sheets
        </button>
        <button type="button" onClick={exportBackup}>
          Respaldo del proyecto
        </button>
      </div>
      <p className="report-note">
        CONTPAQi requiere un perfil de producto y versión validado. Consulta su estado en Configuración.
      </p>
    </div>
  );
}
