// "Movimientos": the operations of the open project, searched, confirmed, edited and deleted,
// and its opening and manual entries. Every change is a guarded edit with its revision label.
import { memo, useCallback, useId, useMemo, useState } from "react";
import { formatDate, formatMoney } from "../lib/format";
import { operationTypeLabel } from "../lib/labels";
import { useAmountTotals } from "../lib/totals";
import type { JournalEntry, Operation } from "../lib/types";
import { useWorkspace } from "../shell/context";
import { PageTitle } from "../shell/PageTitle";
import { BulkConfirm } from "./BulkConfirm";
import { screenIcons } from "./icons";
import {
  confirmOperation,
  entryDebitLines,
  operationDetail,
  removeEntry,
  removeOperation,
  searchOperations,
} from "./movements";
import { useRevealedCount } from "./useRevealedCount";
import "./screens.css";

const kNoOperations: Operation[] = [];
const kNoEntries: JournalEntry[] = [];

interface RowActions {
  edit(operation: Operation): void;
  confirm(id: string): void;
  remove(id: string): void;
}

/** Memoised and free of the workspace context: a change re-renders only the rows it touched. */
const OperationRow = memo(function OperationRow({ operation, actions }: { operation: Operation; actions: RowActions }) {
  const conceptId = useId();
  return (
    <tr>
      <td className="nowrap">{formatDate(operation.date)}</td>
      <td>
        <strong id={conceptId} className="row-title">
          {operation.description}
        </strong>
        <span className="row-detail">{operationDetail(operation)}</span>
      </td>
      <td>{operationTypeLabel(operation.type)}</td>
      <td className="money">{formatMoney(operation.amount)}</td>
      <td>
        {operation.confirmed ? (
          <span className="pill pill-success">Confirmado</span>
        ) : (
          <span className="pill pill-warning">Por confirmar</span>
        )}
      </td>
      <td>
        <div className="row-actions">
          <button
            type="button"
            className="icon-button"
            aria-label="Editar movimiento"
            aria-describedby={conceptId}
            title="Editar movimiento"
            onClick={() => actions.edit(operation)}
          >
            {screenIcons.edit}
          </button>
          {operation.confirmed ? null : (
            <button
              type="button"
              className="icon-button confirm-button"
              aria-label="Confirmar movimiento"
              aria-describedby={conceptId}
              title="Confirmar movimiento"
              onClick={() => actions.confirm(operation.id)}
            >
              {screenIcons.check}
            </button>
          )}
          <button
            type="button"
            className="icon-button danger-button"
            aria-label="Eliminar movimiento"
            aria-describedby={conceptId}
            title="Eliminar movimiento"
            onClick={() => actions.remove(operation.id)}
          >
            {screenIcons.trash}
          </button>
        </div>
      </td>
    </tr>
  );
});

// Drawn again only when its entry changes: the removal comes in as a stable callback, not
// through the workspace, whose value changes with every edit of the project.
// `debits` is the engine's total of the entry's debits, null until it arrives.
const EntryItem = memo(function EntryItem({
  entry,
  debits,
  onRemove,
}: {
  entry: JournalEntry;
  debits: string | null;
  onRemove: (id: string) => void;
}) {
  const conceptId = useId();
  return (
    <li className="entry-item">
      <span>
        <strong id={conceptId} className="row-title">
          {entry.concept}
        </strong>
        <span className="row-detail">
          {formatDate(entry.date)} · {(entry.lines ?? []).length} movimientos
        </span>
      </span>
      <span className="money">{debits === null ? "—" : formatMoney(debits)}</span>
      <button
        type="button"
        className="icon-button danger-button"
        aria-label="Eliminar asiento"
        aria-describedby={conceptId}
        title="Eliminar asiento"
        onClick={() => onRemove(entry.id)}
      >
        {screenIcons.trash}
      </button>
    </li>
  );
});

export function MovementsSection() {
  const ws = useWorkspace();
  const [search, setSearch] = useState("");
  const project = ws.project;
  const { openDialog, editProject } = ws;
  const actions = useMemo<RowActions>(
    () => ({
      edit: (operation) => openDialog("operation", { operation }),
      confirm: (id) => void editProject(confirmOperation(id), "Confirmar movimiento"),
      remove: (id) => void editProject(removeOperation(id), "Eliminar movimiento"),
    }),
    [openDialog, editProject],
  );
  const removeManualEntry = useCallback(
    (id: string) => void editProject(removeEntry(id), "Eliminar asiento"),
    [editProject],
  );
  const operations = project?.operations ?? kNoOperations;
  const listed = useMemo(() => searchOperations(operations, search), [operations, search]);
  const confirmed = useMemo(() => operations.filter((operation) => operation.confirmed).length, [operations]);
  const [shown, revealMarker] = useRevealedCount(listed.length);
  const entries = project?.manualEntries ?? kNoEntries;
  const [shownEntries, revealEntriesMarker] = useRevealedCount(entries.length);
  const entryTotals = useAmountTotals(useMemo(() => entries.map(entryDebitLines), [entries]));
  if (!project) return null;

  return (
    <div className="movements-section">
      <PageTitle
        eyebrow="REGISTRO CONTABLE"
        title="Movimientos"
        subtitle="Importes de captura sin IVA. Confirma los datos para incorporarlos a tus reportes."
      >
        <button type="button" onClick={() => ws.openDialog("opening")}>
          Apertura
        </button>
        <button type="button" onClick={() => ws.openDialog("adjustment")}>
          Asiento manual
        </button>
        <button type="button" className="primary" onClick={() => ws.openDialog("operation")}>
          {screenIcons.plus}
          Nuevo movimiento
        </button>
      </PageTitle>

      <section className="panel movements-panel" aria-label="Movimientos">
        {operations.length === 0 ? (
          <div className="empty-state">
            <strong>Comienza por tu primera operación</strong>
            <p>Puedes registrar compras, ventas, cobros, pagos y gastos, o importar tus documentos.</p>
            <button type="button" className="primary" onClick={() => ws.openDialog("operation")}>
              Registrar movimiento
            </button>
          </div>
        ) : (
          <>
            <div className="movements-toolbar">
              <label className="search-field">
                {screenIcons.search}
                <span className="visually-hidden">Buscar movimientos</span>
                <input
                  type="search"
                  value={search}
                  placeholder="Buscar concepto, fecha o tipo…"
                  onChange={(event) => setSearch(event.target.value)}
                />
              </label>
              <span className="confirmed-count" aria-live="polite">
                {confirmed} confirmados de {operations.length}
              </span>
              <BulkConfirm />
            </div>
            <div className="table-scroll">
              <table className="data-table movements-table">
                <thead>
                  <tr>
                    <th scope="col">FECHA</th>
                    <th scope="col">CONCEPTO</th>
                    <th scope="col">TIPO</th>
                    <th scope="col" className="money">
                      BASE
                    </th>
                    <th scope="col">ESTADO</th>
                    <th scope="col">
                      <span className="visually-hidden">Acciones</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {(shown < listed.length ? listed.slice(0, shown) : listed).map((operation) => (
                    <OperationRow key={operation.id} operation={operation} actions={actions} />
                  ))}
                  {shown < listed.length ? (
                    <tr ref={revealMarker} className="reveal-more" aria-hidden="true">
                      <td colSpan={6} />
                    </tr>
                  ) : null}
                  {listed.length === 0 ? (
                    <tr>
                      <td colSpan={6} className="no-match">
                        Ningún movimiento coincide con la búsqueda.
                      </td>
                    </tr>
                  ) : null}
                </tbody>
              </table>
            </div>
          </>
        )}
      </section>

      {entries.length > 0 ? (
        <section className="panel entries-panel" aria-labelledby="entries-title">
          <header className="panel-header">
            <h2 id="entries-title">Apertura y asientos manuales</h2>
          </header>
          <ul className="entry-list">
            {(shownEntries < entries.length ? entries.slice(0, shownEntries) : entries).map((entry, index) => (
              <EntryItem key={entry.id} entry={entry} debits={entryTotals[index]?.debit ?? null} onRemove={removeManualEntry} />
            ))}
          </ul>
          {shownEntries < entries.length ? <div ref={revealEntriesMarker} className="reveal-more" aria-hidden="true" /> : null}
        </section>
      ) : null}
    </div>
  );
}
