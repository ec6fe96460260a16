// The toolbar control of "Movimientos" that confirms every pending operation, or those of one
// source document, in one step.
import { useMemo, useState } from "react";
import { useWorkspace } from "../shell/context";
import { confirmPending, pendingOperations } from "./bulkConfirm";
import { screenIcons } from "./icons";

const kAll = "";

export function BulkConfirm() {
  const ws = useWorkspace();
  const project = ws.project;
  const pending = useMemo(() => (project ? pendingOperations(project) : { all: [], byDocument: [] }), [project]);
  const [scope, setScope] = useState(kAll);
  const source = pending.byDocument.find((candidate) => candidate.id === scope);
  // A document whose operations were all confirmed leaves the list; the choice goes back to all.
  const ids = source ? source.operationIds : pending.all;
  if (pending.all.length === 0) return null;
  return (
    <div className="bulk-confirm">
      <label className="bulk-scope">
        <span className="visually-hidden">Movimientos por confirmar</span>
        <select value={source ? scope : kAll} onChange={(event) => setScope(event.target.value)}>
          <option value={kAll}>Todos los pendientes ({pending.all.length})</option>
          {pending.byDocument.map((document) => (
            <option key={document.id} value={document.id}>
              {document.name} ({document.operationIds.length})
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="confirm-all" onClick={() => void confirmPending(ws, ids)}>
        {screenIcons.check}
        Confirmar pendientes
      </button>
    </div>
  );
}
