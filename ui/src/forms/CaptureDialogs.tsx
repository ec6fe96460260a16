import { operationTypeLabel } from "../lib/labels";
import type { Account, FixedAsset, InitialInventoryLot, JournalEntry, Operation, Project } from "../lib/types";
import { useWorkspace } from "../shell/context";
import { AccountDialog } from "./AccountDialog";
import { AssetDialog } from "./AssetDialog";
import { EntryDialog } from "./EntryDialog";
import { LotDialog } from "./LotDialog";
import { OperationDialog } from "./OperationDialog";

/** What the workspace does with each dialog's record: the change, its revision label and notice. */
export interface CaptureResult {
  change(project: Project): Project;
  label: string;
  notice: string;
}

export function operationResult(operation: Operation): CaptureResult {
  return {
    // Editing replaces in place; an operation no longer in the list (deleted meanwhile) is added back.
    change: (project) => {
      const index = project.operations.findIndex((candidate) => candidate.id === operation.id);
      const operations =
        index < 0
          ? [...project.operations, operation]
          : project.operations.map((candidate, at) => (at === index ? operation : candidate));
      return { ...project, operations };
    },
    label: "Registrar " + operationTypeLabel(operation.type),
    notice: "Movimiento registrado y reportes actualizados.",
  };
}

export function adjustmentResult(entry: JournalEntry): CaptureResult {
  return {
    change: (project) => ({ ...project, manualEntries: [...project.manualEntries, entry] }),
    label: "Registrar asiento manual",
    notice: "Asiento manual registrado y revisado por el motor.",
  };
}

export function openingResult(entry: JournalEntry): CaptureResult {
  return {
    change: (project) => ({
      ...project,
      manualEntries: [...project.manualEntries.filter((candidate) => candidate.kind !== "opening"), entry],
      taxConfig: { ...project.taxConfig, openingBalancesConfirmed: true },
    }),
    label: "Registrar apertura",
    notice: "Apertura registrada.",
  };
}

export function accountResult(account: Account): CaptureResult {
  return {
    change: (project) => ({ ...project, accounts: [...project.accounts, account] }),
    label: "Agregar cuenta",
    notice: "Cuenta agregada al catálogo.",
  };
}

export function assetResult(asset: FixedAsset): CaptureResult {
  return {
    change: (project) => ({ ...project, assets: [...project.assets, asset] }),
    label: "Registrar activo",
    notice: "Activo registrado. Revisa que su adquisición esté en los asientos.",
  };
}

export function lotResult(lot: InitialInventoryLot): CaptureResult {
  return {
    change: (project) => ({ ...project, inventoryInitial: [...project.inventoryInitial, lot] }),
    label: "Registrar inventario inicial",
    notice: "Existencias iniciales registradas. Comprueba su valor en la apertura.",
  };
}

/** The open capture dialog of project mode; each saved record becomes one guarded edit. */
export function CaptureDialogs() {
  const ws = useWorkspace();
  const project = ws.project;
  if (!project) return null;

  const apply = (result: CaptureResult) => {
    ws.closeDialog();
    void ws.editProject(result.change, result.label).then((applied) => {
      if (applied) ws.notify(result.notice);
    });
  };
  const close = () => ws.closeDialog();

  switch (ws.dialog) {
    case "operation":
      return (
        <OperationDialog
          key={ws.editingOperation?.id ?? "new"}
          project={project}
          operation={ws.editingOperation}
          save={(operation) => apply(operationResult(operation))}
          close={close}
        />
      );
    case "adjustment":
      return <EntryDialog project={project} kind="adjustment" save={(entry) => apply(adjustmentResult(entry))} close={close} />;
    case "opening":
      return <EntryDialog project={project} kind="opening" save={(entry) => apply(openingResult(entry))} close={close} />;
    case "account":
      return <AccountDialog project={project} save={(account) => apply(accountResult(account))} close={close} />;
    case "asset":
      return <AssetDialog project={project} save={(asset) => apply(assetResult(asset))} close={close} />;
    case "lot":
      return <LotDialog project={project} save={(lot) => apply(lotResult(lot))} close={close} />;
    default:
      return null;
  }
}
