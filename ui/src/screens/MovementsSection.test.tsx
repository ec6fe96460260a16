// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CaptureDialogs } from "../forms";
import { engineDouble } from "../lib/testEngine";
import type { Operation, Project } from "../lib/types";
import { MovementsSection } from "./MovementsSection";
import { FakeWorkspace, makeRecorder, sampleProject } from "./testWorkspace";

// The engine gives the entries' totals and reads the operation dialog's subtotal.
vi.mock("../client", () => ({ engine: { call: (op: string, args: Record<string, unknown>) => engineDouble(op, args) } }));

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

/** The business sample with its purchase and sale still to confirm, as an import leaves them. */
function pendingProject(): Project {
  const project = sampleProject();
  return {
    ...project,
    operations: project.operations.map((operation) =>
      operation.id === "demo-purchase" || operation.id === "demo-sale" ? { ...operation, confirmed: false } : operation,
    ),
  };
}

function show(project: Project | null = pendingProject(), withDialogs = false) {
  const recorder = makeRecorder();
  render(
    <FakeWorkspace project={project} recorder={recorder}>
      <MovementsSection />
      {withDialogs ? <CaptureDialogs /> : null}
    </FakeWorkspace>,
  );
  return recorder;
}

const table = () => screen.getByRole("table");
const bodyRows = () => within(table()).getAllByRole("row").slice(1);
const concepts = () => bodyRows().map((row) => within(row).queryByText((_, el) => el?.classList.contains("row-title") ?? false)?.textContent);
const rowOf = (description: string) => bodyRows().find((row) => within(row).queryByText(description)) as HTMLElement;
const search = (text: string) => fireEvent.change(screen.getByLabelText("Buscar movimientos"), { target: { value: text } });

describe("movements list", () => {
  it("shows the title, the toolbar and one row per operation in project order", () => {
    show();
    expect(screen.getByText("REGISTRO CONTABLE")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1, name: "Movimientos" })).toBeTruthy();
    expect(screen.getByText("Importes de captura sin IVA. Confirma los datos para incorporarlos a tus reportes.")).toBeTruthy();
    const input = screen.getByLabelText("Buscar movimientos") as HTMLInputElement;
    expect(input.placeholder).toBe("Buscar concepto, fecha o tipo…");
    expect(screen.getByText("2 confirmados de 4")).toBeTruthy();
    expect(within(table()).getAllByRole("columnheader").map((th) => th.textContent)).toEqual([
      "FECHA",
      "CONCEPTO",
      "TIPO",
      "BASE",
      "ESTADO",
      "Acciones",
    ]);
    const cells = (description: string) => within(rowOf(description)).getAllByRole("cell").slice(0, 5).map((td) => td.textContent);
    expect(cells("Compra 50 unidades OMEGA a $120")).toEqual([
      "03 ene 2026",
      "Compra 50 unidades OMEGA a $120OMEGA · 50 unidades",
      "Compra",
      "$6,000.00",
      "Por confirmar",
    ]);
    expect(cells("Cobro de la venta del 8 de enero")).toEqual([
      "12 ene 2026",
      "Cobro de la venta del 8 de eneroBancos",
      "Cobro de factura",
      "$16,000.00",
      "Confirmado",
    ]);
  });

  it.each([
    ["", ["Compra 50 unidades OMEGA a $120", "Venta 80 unidades OMEGA a $200", "Cobro de la venta del 8 de enero", "Gasto administrativo confirmado"]],
    // the type label "Venta" and a description that mentions it
    ["venta", ["Venta 80 unidades OMEGA a $200", "Cobro de la venta del 8 de enero"]],
    // the stored date: 10th to 19th of January
    ["2026-01-1", ["Cobro de la venta del 8 de enero", "Gasto administrativo confirmado"]],
    ["COBRO DE FACTURA", ["Cobro de la venta del 8 de enero"]],
    ["gasto", ["Gasto administrativo confirmado"]],
    // the formatted date is not searched
    ["ene 2026", []],
  ])("search %j lists the matching operations", (text, expected) => {
    show();
    search(text);
    if (expected.length === 0) {
      expect(screen.getByText("Ningún movimiento coincide con la búsqueda.")).toBeTruthy();
      expect(bodyRows()).toHaveLength(1);
    } else {
      expect(concepts()).toEqual(expected);
    }
    // the count always speaks of every operation
    expect(screen.getByText("2 confirmados de 4")).toBeTruthy();
  });

  it.each<[Partial<Operation>, string]>([
    [{ productId: "OMEGA", quantity: "" }, "OMEGA · — unidades"],
    [{ productId: "OMEGA", quantity: undefined }, "OMEGA · — unidades"],
    [{ productId: "OMEGA", quantity: "2.5" }, "OMEGA · 2.5 unidades"],
    [{ paymentMethod: "credit" }, "A crédito"],
    [{ paymentMethod: "cash" }, "Efectivo"],
    [{ paymentMethod: "bank" }, "Bancos"],
  ])("the line under the concept for %j is %j", (extra, expected) => {
    const project = sampleProject();
    const base = project.operations.find((op) => op.id === "demo-expense") as Operation;
    show({ ...project, operations: [{ ...base, ...extra }] });
    expect(within(rowOf("Gasto administrativo confirmado")).getByText(expected)).toBeTruthy();
  });

  it("long lists mount their rows as the reader nears their end, and the search reaches every one", () => {
    // Each observer with the marker it watches: the operations' and the manual entries'.
    const observed: Array<{ target: Element; callback: (entries: Array<{ isIntersecting: boolean }>) => void }> = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(private readonly callback: (entries: Array<{ isIntersecting: boolean }>) => void) {}
        observe(target: Element) {
          observed.push({ target, callback: this.callback });
        }
        disconnect() {}
      },
    );
    const reveal = (inEntries: boolean, isIntersecting: boolean) => {
      const latest = observed.filter((o) => Boolean(o.target.closest(".entries-panel")) === inEntries).at(-1)!;
      act(() => latest.callback([{ isIntersecting }]));
    };
    const base = sampleProject().operations.find((op) => op.id === "demo-expense") as Operation;
    const operations = Array.from({ length: 260 }, (_, i) => ({ ...base, id: `op-${i}`, description: `Gasto ${i}` }));
    const opening = sampleProject().manualEntries[0];
    const manualEntries = Array.from({ length: 230 }, (_, i) => ({ ...opening, id: `e-${i}`, concept: `Asiento ${i}` }));
    show({ ...sampleProject(), operations, manualEntries });
    const entryItems = () => document.querySelectorAll(".entry-list > li");
    expect(bodyRows()).toHaveLength(200);
    expect(entryItems()).toHaveLength(200);
    reveal(false, false);
    expect(bodyRows()).toHaveLength(200);
    reveal(false, true);
    expect(concepts()).toEqual(operations.map((op) => op.description));
    expect(entryItems()).toHaveLength(200);
    reveal(true, true);
    expect([...entryItems()].map((item) => item.querySelector(".row-title")?.textContent)).toEqual(
      manualEntries.map((entry) => entry.concept),
    );
    expect(document.querySelector(".reveal-more")).toBeNull();

    cleanup();
    show({ ...sampleProject(), operations });
    search("gasto 259");
    expect(concepts()).toEqual(["Gasto 259"]);
  }, 20_000);

  it("without operations invites to record the first one", () => {
    const recorder = show({ ...sampleProject(), operations: [] });
    expect(screen.getByText("Comienza por tu primera operación")).toBeTruthy();
    expect(
      screen.getByText("Puedes registrar compras, ventas, cobros, pagos y gastos, o importar tus documentos."),
    ).toBeTruthy();
    expect(screen.queryByRole("table")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Registrar movimiento" }));
    expect(recorder.openDialog.mock.calls.map((call) => call[0])).toEqual(["operation"]);
  });

  it.each([
    ["Apertura", "opening"],
    ["Asiento manual", "adjustment"],
    ["Nuevo movimiento", "operation"],
  ])("%s opens the %s dialog", (label, kind) => {
    const recorder = show();
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(recorder.openDialog).toHaveBeenCalledTimes(1);
    expect(recorder.openDialog.mock.calls[0][0]).toBe(kind);
    expect(recorder.openDialog.mock.calls[0][1]?.operation).toBeUndefined();
  });

  it("renders nothing without an open project", () => {
    show(null);
    expect(screen.queryByRole("heading")).toBeNull();
  });
});

describe("movement actions", () => {
  it("confirming marks only that operation, with its revision label, without touching the old value", () => {
    const recorder = show();
    const sale = rowOf("Venta 80 unidades OMEGA a $200");
    expect(within(rowOf("Gasto administrativo confirmado")).queryByRole("button", { name: "Confirmar movimiento" })).toBeNull();
    fireEvent.click(within(sale).getByRole("button", { name: "Confirmar movimiento" }));

    expect(recorder.edits.map((edit) => edit.label)).toEqual(["Confirmar movimiento"]);
    const { before, after } = recorder.edits[0];
    expect(after.operations.map((op) => [op.id, op.confirmed])).toEqual([
      ["demo-purchase", false],
      ["demo-sale", true],
      ["demo-collection", true],
      ["demo-expense", true],
    ]);
    expect(before.operations[1].confirmed).toBe(false);
    expect(after.operations[0]).toBe(before.operations[0]);

    expect(screen.getByText("3 confirmados de 4")).toBeTruthy();
    expect(within(rowOf("Venta 80 unidades OMEGA a $200")).getByText("Confirmado")).toBeTruthy();
    expect(within(rowOf("Venta 80 unidades OMEGA a $200")).queryByRole("button", { name: "Confirmar movimiento" })).toBeNull();
  });

  it("each action button names its action and points at its row's concept", () => {
    show();
    const purchase = rowOf("Compra 50 unidades OMEGA a $120");
    const names = within(purchase).getAllByRole("button").map((button) => button.getAttribute("aria-label"));
    expect(names).toEqual(["Editar movimiento", "Confirmar movimiento", "Eliminar movimiento"]);
    for (const button of within(purchase).getAllByRole("button")) {
      const described = document.getElementById(button.getAttribute("aria-describedby") ?? "");
      expect(described?.textContent).toBe("Compra 50 unidades OMEGA a $120");
    }
  });

  it("deleting an operation removes it with the label «Eliminar movimiento»", () => {
    const recorder = show();
    fireEvent.click(within(rowOf("Cobro de la venta del 8 de enero")).getByRole("button", { name: "Eliminar movimiento" }));
    expect(recorder.edits.map((edit) => edit.label)).toEqual(["Eliminar movimiento"]);
    expect(recorder.latest?.operations.map((op) => op.id)).toEqual(["demo-purchase", "demo-sale", "demo-expense"]);
    expect(screen.getByText("1 confirmados de 3")).toBeTruthy();
    expect(screen.queryByText("Cobro de la venta del 8 de enero")).toBeNull();
  });

  it("editing opens the operation dialog on that operation and saving replaces it in place", async () => {
    const recorder = show(pendingProject(), true);
    fireEvent.click(within(rowOf("Venta 80 unidades OMEGA a $200")).getByRole("button", { name: "Editar movimiento" }));
    expect(recorder.openDialog.mock.calls[0][0]).toBe("operation");
    expect(recorder.openDialog.mock.calls[0][1]?.operation?.id).toBe("demo-sale");

    const dialog = screen.getByRole("dialog", { name: "Registrar movimiento" });
    const concept = within(dialog).getByLabelText("Concepto") as HTMLInputElement;
    expect(concept.value).toBe("Venta 80 unidades OMEGA a $200");
    fireEvent.change(concept, { target: { value: "Venta 80 OMEGA corregida" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Confirmar movimiento" }));

    await screen.findByText("Venta 80 OMEGA corregida");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(recorder.edits.map((edit) => edit.label)).toEqual(["Registrar Venta"]);
    expect(recorder.latest?.operations.map((op) => op.id)).toEqual([
      "demo-purchase",
      "demo-sale",
      "demo-collection",
      "demo-expense",
    ]);
    expect(concepts()[1]).toBe("Venta 80 OMEGA corregida");
  });
});

describe("opening and manual entries", () => {
  it("lists each entry with its date, number of lines and the engine's total of its debits; deleting it leaves a revision", async () => {
    const project = sampleProject();
    const adjustment = {
      id: "adj-1",
      date: "2026-01-31",
      concept: "Reclasificación",
      kind: "adjustment" as const,
      sourceIds: [],
      lines: [
        { id: "l1", accountCode: "601.01", debit: "0.10", credit: "0.00" },
        { id: "l2", accountCode: "602.01", debit: "0.20", credit: "0.00" },
        { id: "l3", accountCode: "102.01", debit: "0.00", credit: "0.30" },
      ],
    };
    const recorder = show({ ...project, manualEntries: [...project.manualEntries, adjustment] });
    const panel = screen.getByRole("region", { name: "Apertura y asientos manuales" });
    const items = within(panel).getAllByRole("listitem");
    await vi.waitFor(() =>
      expect(items.map((item) => item.textContent)).toEqual([
        "Asiento de apertura confirmado01 ene 2026 · 3 movimientos$110,000.00",
        "Reclasificación31 ene 2026 · 3 movimientos$0.30",
      ]),
    );
    fireEvent.click(within(items[0]).getByRole("button", { name: "Eliminar asiento" }));
    expect(recorder.edits.map((edit) => edit.label)).toEqual(["Eliminar asiento"]);
    expect(recorder.latest?.manualEntries.map((entry) => entry.id)).toEqual(["adj-1"]);
  });

  it("hides the panel when there are no manual entries", () => {
    show({ ...sampleProject(), manualEntries: [] });
    expect(screen.queryByText("Apertura y asientos manuales")).toBeNull();
  });
});
