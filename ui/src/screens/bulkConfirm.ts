// Confirming many proposed operations at once ("Movimientos"): all pending ones, or those of one
// source document, in one step with one revision; the engine decides which it can post.
import { engine } from "../client";
import { ledgerInput } from "../lib/ledger";
import type { Project } from "../lib/types";
import { kClosedRefusal, type Workspace } from "../shell/context";

/** Confirms the operations with these ids; the others keep their identity. */
export const confirmOperations =
  (ids: readonly string[]) =>
  (project: Project): Project => {
    const confirmed = new Set(ids);
    return {
      ...project,
      operations: project.operations.map((operation) =>
        confirmed.has(operation.id) && !operation.confirmed ? { ...operation, confirmed: true } : operation,
      ),
    };
  };

export interface PendingSource {
  id: string;
  name: string;
  /** Unconfirmed operations that name this document among their sources. */
  operationIds: string[];
}

/** The unconfirmed operations, all of them and by source document (in document order). */
export function pendingOperations(project: Project): { all: string[]; byDocument: PendingSource[] } {
  const all: string[] = [];
  const byId = new Map<string, string[]>();
  for (const operation of project.operations ?? []) {
    if (operation.confirmed) continue;
    all.push(operation.id);
    for (const source of operation.sourceIds ?? []) {
      const list = byId.get(source);
      if (list) list.push(operation.id);
      else byId.set(source, [operation.id]);
    }
  }
  const byDocument: PendingSource[] = [];
  for (const document of project.documents ?? []) {
    const operationIds = byId.get(document.id);
    if (operationIds) byDocument.push({ id: document.id, name: document.name, operationIds });
  }
  return { all, byDocument };
}

export const kConfirmingLabel = "Confirmando movimientos";
export const kConfirmManyLabel = "Confirmar movimientos";

interface ConfirmationCheck {
  confirmed: string[];
  refused: { id: string; description: string; reason: string; detail: string }[];
  notice: string;
  noticeIsError: boolean;
}

type EngineCall = <T>(op: string, args: Record<string, unknown>) => Promise<T>;

/**
 * Confirms many proposed operations in one step: the engine says which of them it posts once
 * confirmed and why it refuses the others; those it accepts are confirmed with one revision, and
 * its notice says how many went in and why the rest did not.
 */
export async function confirmPending(
  ws: Pick<Workspace, "project" | "runBusy" | "editProject" | "notify">,
  ids: readonly string[],
  call: EngineCall = (op, args) => engine.call(op, args),
): Promise<void> {
  const project = ws.project;
  if (!project || ids.length === 0) return;
  if (project.closed === true) {
    ws.notify(kClosedRefusal, true);
    return;
  }
  await ws.runBusy(kConfirmingLabel, async () => {
    const check = await call<ConfirmationCheck>("confirmOperations", { project: ledgerInput(project), ids });
    if (check.confirmed.length > 0 && !(await ws.editProject(confirmOperations(check.confirmed), kConfirmManyLabel))) return;
    ws.notify(check.notice, check.noticeIsError);
  });
}
