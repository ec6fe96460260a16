// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { engineDouble } from "../lib/testEngine";
import type { Operation, Project } from "../lib/types";
import { kClosedRefusal, WorkspaceContext, type DialogKind, type Workspace } from "../shell/context";
import { CaptureDialogs } from "./CaptureDialogs";
import { operation, project } from "./fixtures";

vi.mock("../client", () => ({ engine: { call: (op: string, args: Record<string, unknown>) => engineDouble(op, args) } }));

afterEach(cleanup);

/** A workspace whose guarded edit behaves as project mode's: refused when closed, applied otherwise. */
function workspace(open: Project, dialog: DialogKind, editingOperation: Operation | null = null) {
  const state = { project: open, labels: [] as string[], notices: [] as Array<[string, boolean]>, closed: 0 };
  const ws = {
    project: open,
    dialog,
    editingOperation,
    closeDialog: () => {
      state.closed += 1;
    },
    notify: (text: string, error = false) => {
      state.notices.push([text, error]);
    },
    editProject: async (change: (p: Project) => Project, label?: string) => {
      if (state.project.closed) {
        state.notices.push([kClosedRefusal, true]);
        return false;
      }
      if (label) state.labels.push(label);
      state.project = change(state.project);
      return true;
    },
  } as unknown as Workspace;
  render(
    <WorkspaceContext.Provider value={ws}>
      <CaptureDialogs />
    </WorkspaceContext.Provider>,
  );
  return state;
}

const fill = (values: Record<string, string>) => {
  for (const [label, value] of Object.entries(values)) fireEvent.change(screen.getByLabelText(label), { target: { value } });
};
const press = async (name: string) => {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });
};

const opening = {
  id: "old-opening",
  date: "2026-01-01",
  concept: "Asiento de apertura confirmado",
  kind: "opening" as const,
  sourceIds: [],
  lines: [],
};
const adjustment = { ...opening, id: "adj", kind: "adjustment" as const, concept: "Ajuste previo" };

interface Case {
  name: string;
  dialog: DialogKind;
  fill: Record<string, string>;
  button: string;
  label: string;
  notice: string;
  check(project: Project): void;
}

describe("results of the capture dialogs", () => {
  it.each<Case>([
    {
      name: "a new operation is appended",
      dialog: "operation",
      fill: { Concepto: "Renta", "Subtotal sin IVA": "1000" },
      button: "Confirmar movimiento",
      label: "Registrar Gasto",
      notice: "Movimiento registrado y reportes actualizados.",
      check: (p: Project) => expect(p.operations.map((op) => op.description)).toEqual(["Operación a", "Operación b", "Renta"]),
    },
    {
      name: "a manual entry is appended",
      dialog: "adjustment",
      fill: { "Concepto del asiento": "Provisión", "Debe apertura 1": "10", "Haber apertura 2": "10" },
      button: "Confirmar asiento",
      label: "Registrar asiento manual",
      notice: "Asiento manual registrado y revisado por el motor.",
      check: (p: Project) => {
        expect(p.manualEntries.map((entry) => entry.id).slice(0, 3)).toEqual(["old-opening", "adj", "stray-opening"]);
        expect(p.manualEntries.map((entry) => entry.concept).at(-1)).toBe("Provisión");
        expect(p.manualEntries).toHaveLength(4);
      },
    },
    {
      name: "the opening replaces every opening entry and confirms the balances",
      dialog: "opening",
      fill: {},
      button: "Confirmar apertura",
      label: "Registrar apertura",
      notice: "Apertura registrada.",
      check: (p: Project) => {
        expect(p.manualEntries.filter((entry) => entry.kind === "opening").map((entry) => entry.id)).toEqual(["old-opening"]);
        expect(p.manualEntries.map((entry) => entry.id)).toEqual(["adj", "old-opening"]);
        expect(p.manualEntries[1].lines).toHaveLength(2);
        expect(p.taxConfig.openingBalancesConfirmed).toBe(true);
      },
    },
    {
      name: "an account is appended to the chart",
      dialog: "account",
      fill: { Código: "105.02", Nombre: "Clientes B" },
      button: "Agregar cuenta",
      label: "Agregar cuenta",
      notice: "Cuenta agregada al catálogo.",
      check: (p: Project) => expect(p.accounts.at(-1)).toEqual({ code: "105.02", name: "Clientes B", type: "expense", nature: "debit" }),
    },
    {
      name: "an asset is appended",
      dialog: "asset",
      fill: { Descripción: "Camioneta", "Costo sin IVA": "300000" },
      button: "Confirmar activo",
      label: "Registrar activo",
      notice: "Activo registrado. Revisa que su adquisición esté en los asientos.",
      check: (p: Project) => expect(p.assets.map((asset) => asset.name)).toEqual(["Camioneta"]),
    },
    {
      name: "an opening stock lot is appended",
      dialog: "lot",
      fill: { "Artículo / clave": "OMEGA", Cantidad: "100", "Costo unitario sin IVA": "100" },
      button: "Agregar existencias",
      label: "Registrar inventario inicial",
      notice: "Existencias iniciales registradas. Comprueba su valor en la apertura.",
      check: (p: Project) => expect(p.inventoryInitial.map((lot) => lot.productId)).toEqual(["OMEGA"]),
    },
  ])("$name", async (row) => {
    const start = project({
      operations: [operation({ id: "a", type: "sale" }), operation({ id: "b", type: "expense" })],
      manualEntries: [opening, adjustment, { ...opening, id: "stray-opening" }],
    });
    const state = workspace(start, row.dialog);
    fill(row.fill);
    // Entries wait for the engine's totals of what was typed.
    const submit = screen.getByRole("button", { name: row.button }) as HTMLButtonElement;
    await vi.waitFor(() => expect(submit.disabled).toBe(false));
    await press(row.button);
    expect(state.closed).toBe(1);
    expect(state.labels).toEqual([row.label]);
    expect(state.notices).toEqual([[row.notice, false]]);
    row.check(state.project);
  });

  it("editing an operation replaces it in place under the label of its new type", async () => {
    const ops = [operation({ id: "a", type: "sale" }), operation({ id: "b", type: "expense" }), operation({ id: "c", type: "sale" })];
    const state = workspace(project({ operations: ops }), "operation", ops[1]);
    fill({ "Tipo de operación": "contribution", Concepto: "Aportación del socio" });
    await press("Confirmar movimiento");
    expect(state.labels).toEqual(["Registrar Aportación de capital"]);
    expect(state.project.operations.map((op) => [op.id, op.type])).toEqual([
      ["a", "sale"],
      ["b", "contribution"],
      ["c", "sale"],
    ]);
    expect(state.project.operations[1].vatRate).toBe("0");
  });

  it("on a closed project the dialog closes, the refusal stays and nothing is added", async () => {
    const start = project({ closed: true });
    const state = workspace(start, "operation");
    fill({ Concepto: "Renta", "Subtotal sin IVA": "1000" });
    await press("Confirmar movimiento");
    expect(state.closed).toBe(1);
    expect(state.notices).toEqual([[kClosedRefusal, true]]);
    expect(state.project).toBe(start);
  });

  it("cancelling closes without any change", async () => {
    const start = project();
    const state = workspace(start, "asset");
    fill({ Descripción: "Camioneta", "Costo sin IVA": "300000" });
    await press("Cancelar");
    expect(state.closed).toBe(1);
    expect(state.project).toBe(start);
    expect(state.notices).toEqual([]);
  });

  it.each([["new"], ["history"]] as const)("leaves the %s dialog to the shell", (dialog) => {
    workspace(project(), dialog);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
