// "Inventario y activos": the method in use, the opening stock, the stock card exactly as the
// engine computed it (ws.ledger) and the fixed assets.
import { useId, useMemo } from "react";
import { readsAsZero } from "../lib/decimalText";
import { formatDate, formatMoney } from "../lib/format";
import { useAmountTotals } from "../lib/totals";
import type { FixedAsset, InitialInventoryLot, InventoryMovement } from "../lib/types";
import { useWorkspace } from "../shell/context";
import { PageTitle } from "../shell/PageTitle";
import { screenIcons } from "./icons";
import { assetKind, lotValueLines, removeAsset } from "./movements";
import "./screens.css";

/** The row's cost belongs under "COSTO SALIDA" only when units left; an entry's cost is its
 * incoming value, which the balance already shows. */
function outgoingCost(row: InventoryMovement): string {
  return readsAsZero(row.outgoing) ? "—" : formatMoney(row.cost);
}

function OpeningStock({ lots }: { lots: InitialInventoryLot[] }) {
  const values = useAmountTotals(useMemo(() => lots.map(lotValueLines), [lots]));
  return (
    <section className="panel" aria-labelledby="opening-stock-title">
      <header className="panel-header">
        <div>
          <h2 id="opening-stock-title">Existencias iniciales</h2>
          <p>Registra también su valor en el asiento de apertura.</p>
        </div>
      </header>
      <div className="table-scroll">
        <table className="data-table">
          <thead>
            <tr>
              <th scope="col">ARTÍCULO</th>
              <th scope="col" className="money">
                UNIDADES
              </th>
              <th scope="col" className="money">
                COSTO UNITARIO
              </th>
              <th scope="col" className="money">
                VALOR
              </th>
            </tr>
          </thead>
          <tbody>
            {lots.map((lot, index) => (
              <tr key={lot.id}>
                <td>{lot.productId}</td>
                <td className="money">{lot.quantity}</td>
                <td className="money">{formatMoney(lot.unitCost)}</td>
                <td className="money">{values[index] ? formatMoney(values[index].debit) : "—"}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function StockCard({ rows, valuation }: { rows: InventoryMovement[]; valuation: string }) {
  return (
    <section className="panel stock-card" aria-labelledby="stock-card-title">
      <header className="panel-header">
        <h2 id="stock-card-title">Tarjeta de almacén</h2>
        <span className="pill valuation-mark">{valuation === "fifo" ? "PEPS" : "Promedio móvil"}</span>
      </header>
      {rows.length === 0 ? (
        <div className="empty-state">
          <strong>Sin movimientos de inventario</strong>
          <p>Agrega un artículo en las compras y ventas para seguir sus cantidades y costos.</p>
        </div>
      ) : (
        <div className="table-scroll">
          <table className="data-table stock-table">
            <thead>
              <tr>
                <th scope="col">FECHA / CONCEPTO</th>
                <th scope="col">ARTÍCULO</th>
                <th scope="col" className="money">
                  ENTRADAS
                </th>
                <th scope="col" className="money">
                  SALIDAS
                </th>
                <th scope="col" className="money">
                  EXISTENCIA
                </th>
                <th scope="col" className="money">
                  COSTO SALIDA
                </th>
                <th scope="col" className="money">
                  SALDO
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row, index) => (
                // A product can appear on one operation more than once, so the position is part of the key.
                <tr key={`${row.operationId}:${row.productId}:${index}`}>
                  <td>
                    <span className="row-title nowrap">{formatDate(row.date)}</span>
                    <span className="row-detail">{row.description}</span>
                  </td>
                  <td>{row.productId}</td>
                  <td className="money">{row.incoming}</td>
                  <td className="money">{row.outgoing}</td>
                  <td className="money">{row.quantity}</td>
                  <td className="money">{outgoingCost(row)}</td>
                  <td className="money">{formatMoney(row.balance)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function AssetItem({ asset }: { asset: FixedAsset }) {
  const ws = useWorkspace();
  const nameId = useId();
  return (
    <li className="entry-item">
      <span>
        <strong id={nameId} className="row-title">
          {asset.name}
        </strong>
        <span className="row-detail">
          {assetKind(asset)} · {asset.usefulLifeMonths} meses · desde {formatDate(asset.startDate)}
        </span>
      </span>
      <span className="money">{formatMoney(asset.cost)}</span>
      <button
        type="button"
        className="icon-button danger-button"
        aria-label="Eliminar activo"
        aria-describedby={nameId}
        title="Eliminar activo"
        onClick={() => void ws.editProject(removeAsset(asset.id), "Eliminar activo")}
      >
        {screenIcons.trash}
      </button>
    </li>
  );
}

export function InventorySection() {
  const ws = useWorkspace();
  const project = ws.project;
  const ledger = ws.ledger;
  if (!project) return null;
  if (!ledger) {
    return ws.ledgerError ? (
      <p className="panel ledger-error" role="alert">
        {ws.ledgerError}
      </p>
    ) : null;
  }

  return (
    <div className="inventory-section">
      <PageTitle
        eyebrow="CONTROL DE EXISTENCIAS"
        title="Inventario y activos"
        subtitle="Cantidades, capas de costo y activos con un origen verificable."
      >
        <button type="button" onClick={() => ws.openDialog("asset")}>
          {screenIcons.plus}
          Activo
        </button>
        <button type="button" className="primary" onClick={() => ws.openDialog("lot")}>
          {screenIcons.plus}
          Inventario inicial
        </button>
      </PageTitle>

      <section className="method-box" aria-label="Método de inventario">
        <span className="method-icon">{screenIcons.layers}</span>
        <div>
          <strong className="method-system">
            {project.inventorySystem === "analytical" ? "Método analítico" : "Inventarios perpetuos"}
          </strong>
          <span className="method-valuation">
            {project.valuation === "fifo" ? "PEPS · primeras entradas, primeras salidas" : "Costo promedio móvil"}
          </span>
        </div>
        <button type="button" onClick={() => ws.setSection("settings")}>
          Configurar método
        </button>
      </section>

      {project.inventoryInitial.length > 0 ? <OpeningStock lots={project.inventoryInitial} /> : null}

      <StockCard rows={ledger.inventory} valuation={project.valuation} />

      <section className="panel" aria-labelledby="assets-title">
        <header className="panel-header">
          <h2 id="assets-title">Activos y periodificación</h2>
          <button type="button" onClick={() => ws.openDialog("asset")}>
            Agregar activo
          </button>
        </header>
        {project.assets.length === 0 ? (
          <p className="muted">
            Registra costo, valor residual, vida útil y fecha de inicio. El cálculo contable se mantiene separado de las
            deducciones fiscales.
          </p>
        ) : (
          <ul className="entry-list">
            {project.assets.map((asset) => (
              <AssetItem key={asset.id} asset={asset} />
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
