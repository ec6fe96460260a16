// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AccountDialog } from "./AccountDialog";
import { AssetDialog } from "./AssetDialog";
import { project } from "./fixtures";
import { LotDialog } from "./LotDialog";

afterEach(cleanup);

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement & HTMLSelectElement;
const fill = (values: Record<string, string>) => {
  for (const [label, value] of Object.entries(values)) fireEvent.change(input(label), { target: { value } });
};
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("account form", () => {
  it.each([
    ["an empty code", { Código: "  ", Nombre: "Renta" }],
    ["an empty name", { Código: "601.05", Nombre: " " }],
    ["a code already in the chart", { Código: " 601.01 ", Nombre: "Otra" }],
  ])("is disabled with %s", (_name, values) => {
    const save = vi.fn();
    render(<AccountDialog project={project()} save={save} close={vi.fn()} />);
    fill(values);
    expect(button("Agregar cuenta").disabled).toBe(true);
    fireEvent.submit(button("Agregar cuenta").closest("form")!);
    expect(save).not.toHaveBeenCalled();
  });

  it("saves code, name, classification and nature, trimmed and without satCode", () => {
    const save = vi.fn();
    render(<AccountDialog project={project()} save={save} close={vi.fn()} />);
    expect(input("Clasificación").value).toBe("expense");
    expect(input("Naturaleza").value).toBe("debit");
    expect([...input("Clasificación").options].map((option) => option.text)).toEqual(["Activo", "Pasivo", "Capital", "Ingreso", "Costo", "Gasto"]);
    fill({ Código: " 105.02 ", Nombre: " Clientes del extranjero ", Clasificación: "asset" });
    fireEvent.click(button("Agregar cuenta"));
    expect(save).toHaveBeenCalledWith({ code: "105.02", name: "Clientes del extranjero", type: "asset", nature: "debit" });
  });
});

describe("asset form", () => {
  it.each([
    ["no description", { Descripción: " ", "Costo sin IVA": "1000" }],
    ["no cost", { Descripción: "Camioneta" }],
    ["a residual above the cost", { Descripción: "Camioneta", "Costo sin IVA": "1000", "Valor residual": "1000.01" }],
    ["a life of zero months", { Descripción: "Camioneta", "Costo sin IVA": "1000", "Vida útil en meses": "0" }],
  ])("is disabled with %s", (_name, values) => {
    render(<AssetDialog project={project()} save={vi.fn()} close={vi.fn()} />);
    fill(values);
    expect(button("Confirmar activo").disabled).toBe(true);
  });

  it.each([
    ["depreciation", "150.01"],
    ["amortization", "170.01"],
  ])("saves a %s asset with its accounts", (type, accountCode) => {
    const save = vi.fn();
    render(<AssetDialog project={project({ period: "2025-06" })} save={save} close={vi.fn()} />);
    expect(input("Fecha de inicio de uso").value).toBe("2025-06-01");
    expect(input("Valor residual").value).toBe("0");
    expect(input("Vida útil en meses").value).toBe("60");
    fill({ Descripción: " Equipo de cómputo ", Tratamiento: type, "Costo sin IVA": "24000", "Valor residual": "2400", "Vida útil en meses": "36" });
    fireEvent.click(button("Confirmar activo"));
    expect(save).toHaveBeenCalledWith({
      id: expect.any(String),
      name: "Equipo de cómputo",
      type,
      cost: "24000",
      residual: "2400",
      usefulLifeMonths: 36,
      startDate: "2025-06-01",
      accountCode,
      expenseAccountCode: "603.01",
    });
  });
});

describe("opening inventory form", () => {
  it.each([
    ["no article", { Cantidad: "5", "Costo unitario sin IVA": "10" }, true],
    ["zero quantity", { "Artículo / clave": "OMEGA", Cantidad: "0", "Costo unitario sin IVA": "10" }, true],
    ["no unit cost", { "Artículo / clave": "OMEGA", Cantidad: "5" }, true],
    ["a unit cost of zero", { "Artículo / clave": "OMEGA", Cantidad: "5", "Costo unitario sin IVA": "0" }, false],
  ])("with %s the button disabled is %s", (_name, values, disabled) => {
    render(<LotDialog project={project()} save={vi.fn()} close={vi.fn()} />);
    fill(values);
    expect(button("Agregar existencias").disabled).toBe(disabled);
  });

  it("saves the lot at the period start", () => {
    const save = vi.fn();
    render(<LotDialog project={project()} save={save} close={vi.fn()} />);
    fill({ "Artículo / clave": " OMEGA ", Cantidad: "100", "Costo unitario sin IVA": "99.5" });
    fireEvent.click(button("Agregar existencias"));
    expect(save).toHaveBeenCalledWith({ id: expect.any(String), productId: "OMEGA", date: "2026-01-01", quantity: "100", unitCost: "99.5" });
  });
});
