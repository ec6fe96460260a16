// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { engineDouble } from "../lib/testEngine";
import { forgetAmountTotals } from "../lib/totals";
import type { FixedAsset, LedgerResult, Project } from "../lib/types";
import { InventorySection } from "./InventorySection";
import { FakeWorkspace, makeRecorder, sampleLedger, sampleProject } from "./testWorkspace";

const engineCall = vi.hoisted(() => vi.fn((op: string, args: Record<string, unknown>) => engineDouble(op, args)));
vi.mock("../client", () => ({ engine: { call: engineCall } }));

afterEach(() => {
  cleanup();
  forgetAmountTotals();
});

function show(project: Project = sampleProject(), ledger: LedgerResult | null = sampleLedger(), ledgerError: string | null = null) {
  const recorder = makeRecorder();
  const view = render(
    <FakeWorkspace project={project} ledger={ledger} ledgerError={ledgerError} recorder={recorder}>
      <InventorySection />
    </FakeWorkspace>,
  );
  return { recorder, view };
}

const panel = (name: string) => screen.getByRole("region", { name });
const rowsOf = (region: HTMLElement) =>
  within(region)
    .getAllByRole("row")
    .slice(1)
    .map((row) => within(row).getAllByRole("cell").map((cell) => cell.textContent));

function asset(extra: Partial<FixedAsset> = {}): FixedAsset {
  return {
    id: "asset-1",
    name: "Camioneta de reparto",
    type: "depreciation",
    cost: "450000.00",
    residual: "50000.00",
    usefulLifeMonths: 48,
    startDate: "2026-01-15",
    accountCode: "151.01",
    expenseAccountCode: "603.01",
    ...extra,
  };
}

describe("stock card", () => {
  it("shows the engine's rows of the sample under PEPS, in their order", () => {
    show();
    expect(screen.getByRole("heading", { level: 1, name: "Inventario y activos" })).toBeTruthy();
    expect(screen.getByText("CONTROL DE EXISTENCIAS")).toBeTruthy();
    expect(screen.getByText("Cantidades, capas de costo y activos con un origen verificable.")).toBeTruthy();
    const card = panel("Tarjeta de almacén");
    expect(within(card).getByText("PEPS")).toBeTruthy();
    expect(within(card).getAllByRole("columnheader").map((th) => th.textContent)).toEqual([
      "FECHA / CONCEPTO",
      "ARTÍCULO",
      "ENTRADAS",
      "SALIDAS",
      "EXISTENCIA",
      "COSTO SALIDA",
      "SALDO",
    ]);
    expect(rowsOf(card)).toEqual([
      ["01 ene 2026Inventario inicial", "OMEGA", "100", "0", "100", "—", "$10,000.00"],
      ["03 ene 2026Compra 50 unidades OMEGA a $120", "OMEGA", "50", "0", "150", "—", "$16,000.00"],
      ["08 ene 2026Venta 80 unidades OMEGA a $200", "OMEGA", "0", "80", "70", "$8,000.00", "$8,000.00"],
    ]);
  });

  it("under moving average shows the engine's average cost of the sale", () => {
    show({ ...sampleProject(), valuation: "average" }, sampleLedger("average"));
    const card = panel("Tarjeta de almacén");
    expect(within(card).getByText("Promedio móvil")).toBeTruthy();
    expect(rowsOf(card)[2]).toEqual([
      "08 ene 2026Venta 80 unidades OMEGA a $200",
      "OMEGA",
      "0",
      "80",
      "70",
      "$8,533.33",
      "$7,466.67",
    ]);
  });

  it("without rows says how to start following an article", () => {
    show(sampleProject(), { ...sampleLedger(), inventory: [] });
    const card = panel("Tarjeta de almacén");
    expect(within(card).queryByRole("table")).toBeNull();
    expect(within(card).getByText("Sin movimientos de inventario")).toBeTruthy();
    expect(
      within(card).getByText("Agrega un artículo en las compras y ventas para seguir sus cantidades y costos."),
    ).toBeTruthy();
  });

  it("waits for the ledger: nothing while it is computed, the engine's message when it failed", () => {
    const first = show(sampleProject(), null);
    expect(first.view.container.innerHTML).toBe("");
    cleanup();
    show(sampleProject(), null, "El proyecto no se pudo calcular.");
    expect(screen.getByRole("alert").textContent).toBe("El proyecto no se pudo calcular.");
  });
});

describe("method box", () => {
  it.each([
    ["perpetual", "fifo", "Inventarios perpetuos", "PEPS · primeras entradas, primeras salidas"],
    ["perpetual", "average", "Inventarios perpetuos", "Costo promedio móvil"],
    ["analytical", "fifo", "Método analítico", "PEPS · primeras entradas, primeras salidas"],
    ["analytical", "average", "Método analítico", "Costo promedio móvil"],
  ] as const)("%s + %s reads «%s» / «%s»", (inventorySystem, valuation, system, method) => {
    show({ ...sampleProject(), inventorySystem, valuation });
    const box = screen.getByRole("region", { name: "Método de inventario" });
    expect(within(box).getByText(system)).toBeTruthy();
    expect(within(box).getByText(method)).toBeTruthy();
  });

  it("«Configurar método» goes to the settings section", () => {
    const { recorder } = show();
    fireEvent.click(screen.getByRole("button", { name: "Configurar método" }));
    expect(recorder.setSection).toHaveBeenCalledWith("settings");
  });

  it.each([
    ["Activo", "asset"],
    ["Inventario inicial", "lot"],
    ["Agregar activo", "asset"],
  ])("%s opens the %s dialog", (label, kind) => {
    const { recorder } = show();
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(recorder.openDialog.mock.calls.map((call) => call[0])).toEqual([kind]);
  });
});

describe("opening stock", () => {
  it("values each lot as the engine's units × unit cost, rounded half-up to show", async () => {
    const project = sampleProject();
    show({
      ...project,
      inventoryInitial: [
        ...project.inventoryInitial,
        // 3 × 0.075 = 0.225 exactly, half-up 0.23; in binary floating point it is 0.22499…
        { id: "lot-2", productId: "SIGMA", date: "2026-01-01", quantity: "3", unitCost: "0.075" },
      ],
    });
    const stock = panel("Existencias iniciales");
    expect(within(stock).getByText("Registra también su valor en el asiento de apertura.")).toBeTruthy();
    expect(within(stock).getAllByRole("columnheader").map((th) => th.textContent)).toEqual([
      "ARTÍCULO",
      "UNIDADES",
      "COSTO UNITARIO",
      "VALOR",
    ]);
    await vi.waitFor(() =>
      expect(rowsOf(stock)).toEqual([
        ["OMEGA", "100", "$100.00", "$10,000.00"],
        ["SIGMA", "3", "$0.08", "$0.23"],
      ]),
    );
    expect(engineCall).toHaveBeenCalledWith("amountTotals", {
      groups: [[{ debit: ["100", "100"] }], [{ debit: ["3", "0.075"] }]],
    });
  });

  it("is not shown without opening stock", () => {
    show({ ...sampleProject(), inventoryInitial: [] });
    expect(screen.queryByText("Existencias iniciales")).toBeNull();
  });
});

describe("assets", () => {
  it("lists each asset with its kind, life and start, and deletes it with a revision", () => {
    const { recorder } = show({
      ...sampleProject(),
      assets: [asset(), asset({ id: "asset-2", name: "Licencia de software", type: "amortization", cost: "36000", usefulLifeMonths: 12, startDate: "2026-01-01" })],
    });
    const region = panel("Activos y periodificación");
    expect(within(region).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "Camioneta de reparto" + "Depreciación · 48 meses · desde 15 ene 2026" + "$450,000.00",
      "Licencia de software" + "Amortización · 12 meses · desde 01 ene 2026" + "$36,000.00",
    ]);
    fireEvent.click(within(within(region).getAllByRole("listitem")[0]).getByRole("button", { name: "Eliminar activo" }));
    expect(recorder.edits.map((edit) => edit.label)).toEqual(["Eliminar activo"]);
    expect(recorder.latest?.assets.map((item) => item.id)).toEqual(["asset-2"]);
    expect(within(region).getAllByRole("listitem")).toHaveLength(1);
  });

  it("without assets explains what to record", () => {
    show();
    expect(
      within(panel("Activos y periodificación")).getByText(
        "Registra costo, valor residual, vida útil y fecha de inicio. El cálculo contable se mantiene separado de las deducciones fiscales.",
      ),
    ).toBeTruthy();
  });
});
