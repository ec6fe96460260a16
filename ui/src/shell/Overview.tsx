import { Decimal } from "../lib/decimal";
import { formatDate, formatMoney, formatPeriod } from "../lib/format";
import { modeInfo, operationTypeLabel } from "../lib/labels";
import type { LedgerResult, Project } from "../lib/types";
import { useWorkspace } from "./context";
import { icons } from "./icons";
import { PageTitle } from "./PageTitle";
import {
  costsAndExpenses,
  equityAndProfit,
  isIncomeType,
  liabilitiesShare,
  recentOperations,
  reviewBanner,
} from "./state";

function Figure({ label, value, caption }: { label: string; value: string; caption: string }) {
  return (
    <article className="figure-card">
      <h2>{label}</h2>
      <p className="figure-value money">{formatMoney(value)}</p>
      <p className="figure-caption">{caption}</p>
    </article>
  );
}

function BalanceRing({ ledger }: { ledger: LedgerResult }) {
  const share = liabilitiesShare(ledger);
  const difference = Decimal.of(ledger.balanceSheet.difference);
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
            {share > 0 ? (
              <circle
                className="ring-share"
                cx="60"
                cy="60"
                r="50"
                pathLength={1000}
                strokeDasharray={`${share} 1000`}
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
            <dd className="money">{formatMoney(equityAndProfit(ledger))}</dd>
          </div>
          <div className="ring-difference">
            <dt>Diferencia contable</dt>
            <dd className={difference.isZero() ? "money" : "money negative"}>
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
        <Figure label="Costos y gastos" value={costsAndExpenses(ledger)} caption="Costo de ventas y gastos registrados" />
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
        <BalanceRing ledger={ledger} />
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
