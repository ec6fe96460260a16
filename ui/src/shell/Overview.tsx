import { useMemo } from "react";
import { decimalKey, isAboveZero, readsAsZero } from "../lib/decimalText";
import { formatDate, formatMoney, formatPeriod } from "../lib/format";
import { modeInfo, operationTypeLabel } from "../lib/labels";
import { useAmountTotals, type Totals } from "../lib/totals";
import type { LedgerResult, Project } from "../lib/types";
import { useWorkspace } from "./context";
import { icons } from "./icons";
import { PageTitle } from "./PageTitle";
import { isIncomeType, recentOperations, reviewBanner } from "./state";

/**
 * The overview's two subtotals from the engine: cost of sales and expenses are debit-side
 * figures, equity and the period's profit credit-side ones, so one group of two lines gives
 * both. The figures of the previous ledger stay until the engine answers.
 */
function useSubtotals(ledger: LedgerResult): Totals | null {
  const { incomeStatement: income, balanceSheet: balance } = ledger;
  const groups = useMemo(
    () => [
      [
        { debit: income.costOfSales, credit: balance.equity },
        { debit: income.expenses, credit: balance.profit },
      ],
    ],
    [income.costOfSales, income.expenses, balance.equity, balance.profit],
  );
  return useAmountTotals(groups, { hold: true })[0];
}

/** A figure's text; "—" while the engine has not given it. */
const shownMoney = (value: string | null | undefined) => (value == null ? "—" : formatMoney(value));

function Figure({ label, value, caption }: { label: string; value: string | null | undefined; caption: string }) {
  return (
    <article className="figure-card">
      <h2>{label}</h2>
      <p className="figure-value money">{shownMoney(value)}</p>
      <p className="figure-caption">{caption}</p>
    </article>
  );
}

/**
 * The ring's scale, drawn by the ring itself: the circle is as long as the assets (1 when they
 * are 0) and the liabilities' dash that long along it, a dash past the end filling it whole.
 * Nothing is drawn for liabilities of 0 or less, or for negative assets.
 */
function ringScale(balance: LedgerResult["balanceSheet"]): { length: string; dash: string } | null {
  const length = readsAsZero(balance.assets) ? "1" : decimalKey(balance.assets);
  const dash = decimalKey(balance.liabilities);
  if (length === null || dash === null || !isAboveZero(length) || !isAboveZero(dash)) return null;
  return { length, dash };
}

function BalanceRing({ ledger, equityAndProfit }: { ledger: LedgerResult; equityAndProfit: string | null | undefined }) {
  const scale = ringScale(ledger.balanceSheet);
  return (
    <section className="panel balance-panel" aria-labelledby="balance-title">
      <header className="panel-header">
        <div>
          <h2 id="balance-title">Una vista del balance</h2>
          <p>Activos, pasivos y capital.</p>
        </div>
      </header>
      <div className="balance-body">
        <div className="ring">
          <svg viewBox="0 0 120 120" aria-hidden="true" focusable="false">
            <circle className="ring-track" cx="60" cy="60" r="50" pathLength={1000} />
            {scale ? (
              <circle
                className="ring-share"
                cx="60"
                cy="60"
                r="50"
                pathLength={scale.length}
                strokeDasharray={`${scale.dash} ${scale.length}`}
                transform="rotate(-90 60 60)"
              />
            ) : null}
          </svg>
          <div className="ring-centre">
            <span className="ring-caption">ACTIVOS</span>
            <strong className="money">{formatMoney(ledger.balanceSheet.assets)}</strong>
            <span className="ring-caption">MXN</span>
          </div>
        </div>
        <dl className="ring-legend">
          <div>
            <dt>
              <span className="swatch swatch-liabilities" aria-hidden="true" />
              Pasivos
            </dt>
            <dd className="money">{formatMoney(ledger.balanceSheet.liabilities)}</dd>
          </div>
          <div>
            <dt>
              <span className="swatch swatch-equity" aria-hidden="true" />
              Capital y resultado
            </dt>
            <dd className="money">{shownMoney(equityAndProfit)}</dd>
          </div>
          <div className="ring-difference">
            <dt>Diferencia contable</dt>
            <dd className={readsAsZero(ledger.balanceSheet.difference) ? "money" : "money negative"}>
              {formatMoney(ledger.balanceSheet.difference)}
            </dd>
          </div>
        </dl>
      </div>
    </section>
  );
}

function RecentMovements({ project }: { project: Project }) {
  const ws = useWorkspace();
  const recent = recentOperations(project);
  return (
    <section className="panel recent-panel" aria-labelledby="recent-title">
      <header className="panel-header">
        <div>
          <h2 id="recent-title">Movimientos recientes</h2>
          <p>Tu actividad contable, en un solo lugar.</p>
        </div>
        <button type="button" onClick={() => ws.setSection("operations")}>
          Ver todos
        </button>
      </header>
      {recent.length === 0 ? (
        <div className="empty-state">
          <strong>Todavía no hay movimientos</strong>
          <p>Registra una operación o importa los documentos del periodo.</p>
          <button type="button" className="primary" onClick={() => ws.openDialog("operation")}>
            Registrar movimiento
          </button>
        </div>
      ) : (
        <ul className="recent-list">
          {recent.map((operation) => {
            const income = isIncomeType(operation.type);
            return (
              <li key={operation.id}>
                <span className={income ? "movement-icon income" : "movement-icon expense"}>
                  {income ? icons.income : icons.expense}
                </span>
                <span className="movement-text">
                  <strong>{operation.description}</strong>
                  <span className="muted">
                    {operationTypeLabel(operation.type)} · {formatDate(operation.date)}
                  </span>
                </span>
                <span className="movement-side">
                  <span className="money">{formatMoney(operation.amount)}</span>
                  <span className={operation.confirmed ? "pill pill-success" : "pill pill-warning"}>
                    {operation.confirmed ? "Confirmado" : "Por confirmar"}
                  </span>
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

export function Overview() {
  const ws = useWorkspace();
  const { project, ledger, ledgerError } = ws;
  if (!project) return null;
  if (!ledger) {
    return ledgerError ? (
      <p className="ledger-error" role="alert">
        {ledgerError}
      </p>
    ) : null;
  }
  return <OverviewOf project={project} ledger={ledger} />;
}

function OverviewOf({ project, ledger }: { project: Project; ledger: LedgerResult }) {
  const ws = useWorkspace();
  const subtotals = useSubtotals(ledger);
  const banner = reviewBanner(ws.errorCount, ws.warningCount, (project.operations ?? []).length > 0);
  const sample = (project.notes ?? []).some((note) => typeof note === "string" && note.includes("datos ficticios"));
  return (
    <div className="overview">
      <PageTitle
        eyebrow={modeInfo[project.mode]?.label ?? project.mode}
        title={project.name}
        subtitle="Cada cifra tiene un origen. Cada cambio, una explicación."
      >
        <button type="button" className="period-button" onClick={() => ws.setSection("settings")}>
          {icons.calendar}
          {formatPeriod(project.period)}
        </button>
      </PageTitle>
      {sample ? <p className="sample-label">Ejemplo con datos ficticios · puedes crear tu propio proyecto</p> : null}

      <div className="figures">
        <Figure
          label="Ventas netas"
          value={ledger.incomeStatement.revenue}
          caption="Operaciones confirmadas del periodo"
        />
        <Figure label="Costos y gastos" value={subtotals?.debit} caption="Costo de ventas y gastos registrados" />
        <Figure
          label="Resultado del periodo"
          value={ledger.incomeStatement.profit}
          caption="Ingresos menos costos y gastos"
        />
        <Figure label="Saldo en activos" value={ledger.balanceSheet.assets} caption="Según el registro contable" />
      </div>

      <section className={banner.attention ? "review-banner attention" : "review-banner"} aria-labelledby="banner-title">
        <span className="review-banner-icon">{banner.attention ? icons.warning : icons.review}</span>
        <div>
          <h2 id="banner-title">{banner.heading}</h2>
          <p>{banner.text}</p>
        </div>
        <button type="button" onClick={() => ws.setSection("review")}>
          Ver revisión
        </button>
      </section>

      <div className="overview-panels">
        <RecentMovements project={project} />
        <BalanceRing ledger={ledger} equityAndProfit={subtotals?.credit} />
      </div>

      <div className="shortcuts">
        <button type="button" className="shortcut" onClick={() => ws.openImport()}>
          <span className="shortcut-icon">{icons.upload}</span>
          <span>
            <strong>De tus documentos a tus libros</strong>
            <span className="muted">Importa Excel, XML, PDF o estados de cuenta.</span>
          </span>
        </button>
        <button type="button" className="shortcut" onClick={() => ws.setSection("chat")}>
          <span className="shortcut-icon">{icons.chat}</span>
          <span>
            <strong>Cuéntale más a tu proyecto</strong>
            <span className="muted">Completa datos y aclara pendientes en el chat.</span>
          </span>
        </button>
      </div>
    </div>
  );
}
