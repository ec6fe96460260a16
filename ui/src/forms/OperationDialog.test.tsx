// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { engineDouble } from "../lib/testEngine";
import type { Operation, Project } from "../lib/types";
import { operation, project } from "./fixtures";
import { OperationDialog } from "./OperationDialog";

// readAmount as the engine reads the subtotals typed here; no totals unless a test gives them.
const engineCall = vi.hoisted(() => vi.fn((op: string, args: Record<string, unknown>): Promise<unknown> => engineDouble(op, args)));
vi.mock("../client", () => ({ engine: { call: engineCall } }));

// The engine's figures for the amounts these tests type (base and VAT each rounded to cents).
const kTotals: Record<string, string> = { "1000|0.08": "1080.00", "100.005|0.16": "116.01", "0.0149|0.16": "0.01", "0.0149|0.08": "0.00" };
function engineTotals() {
  engineCall.mockImplementation(async (op: string, args: Record<string, unknown>) => {
    if (op !== "operationAmounts") return engineDouble(op, args);
    const total = kTotals[`${String(args.amount)}|${String(args.vatRate)}`];
    return total ? { total } : null;
  });
}

afterEach(() => {
  cleanup();
  engineCall.mockImplementation(engineDouble);
});

function open(target: Project = project(), editing?: Operation) {
  const save = vi.fn<(op: Operation) => void>();
  const close = vi.fn();
  render(<OperationDialog project={target} operation={editing} save={save} close={close} />);
  return { save, close };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement & HTMLSelectElement;
const change = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
// The form asks the engine to read the subtotal before it checks and saves.
const confirm = () => act(async () => void fireEvent.click(screen.getByRole("button", { name: "Confirmar movimiento" })));
const saved = (save: ReturnType<typeof vi.fn>) => save.mock.calls[0][0] as Operation;

describe("operation form", () => {
  // Issue 18: the total was worked out here as subtotal × (1 + rate) rounded once; it is the
  // engine's now, with the base and the VAT each rounded as the entry carries them.
  it("shows the total the engine gives for what is typed, or 0 while the subtotal cannot be read", async () => {
    engineTotals();
    open();
    const total = () => document.querySelector(".fm-total strong")?.textContent ?? "";
    expect(total()).toBe("$0.00");
    change("Subtotal sin IVA", "0.0149");
    await vi.waitFor(() => expect(total()).toBe("$0.01"));
    change("IVA", "0.08");
    await vi.waitFor(() => expect(total()).toBe("$0.00"));
    expect(engineCall).toHaveBeenCalledWith("operationAmounts", { amount: "0.0149", vatRate: "0.08" });
    change("Subtotal sin IVA", "1000");
    await vi.waitFor(() => expect(total()).toBe("$1,080.00"));
    change("Subtotal sin IVA", "mil");
    await vi.waitFor(() => expect(total()).toBe("$0.00"));
  });

  it("opens with the defaults, the concept focused", () => {
    open();
    expect(screen.getByRole("dialog", { name: "Registrar movimiento" })).toBeTruthy();
    expect(screen.getByText("Captura el subtotal sin IVA. Verifica el total antes de confirmar.")).toBeTruthy();
    expect(field("Tipo de operación").value).toBe("expense");
    expect(field("Fecha").value).toBe("2026-01-01");
    expect(field("Concepto").value).toBe("");
    expect(field("Concepto").placeholder).toBe("Ej. Compra de mercancía a proveedor");
    expect(document.activeElement).toBe(field("Concepto"));
    expect(field("IVA").value).toBe("0.16");
    expect(field("Forma de pago").value).toBe("bank");
    expect(field("Cuenta del gasto").value).toBe("601.01");
    expect([...field("Cuenta del gasto").options].map((option) => option.text)).toEqual([
      "601.01 · Gastos de administración",
      "602.01 · Gastos de venta",
    ]);
    expect(field("Deducción fiscal revisada y respaldada por documentación").checked).toBe(false);
    expect(screen.queryByLabelText("Artículo / clave")).toBeNull();
    expect([...field("Tipo de operación").options].map((option) => option.value)).not.toContain("adjustment");
    expect([...field("IVA").options].map((option) => option.text)).toEqual([
      "16 %",
      "8 % · verificar elegibilidad",
      "0 % · verificar tratamiento",
    ]);
  });

  // Each case fills the form from the defaults; the first failing check is the one shown.
  it.each([
    ["blank concept", { Concepto: "   ", "Subtotal sin IVA": "100" }, "Escribe un concepto."],
    ["no subtotal", { Concepto: "Papelería" }, "Indica una base mayor a cero."],
    ["zero subtotal", { Concepto: "Papelería", "Subtotal sin IVA": "0" }, "Indica una base mayor a cero."],
    ["date outside the period", { Concepto: "Papelería", "Subtotal sin IVA": "10", Fecha: "2026-02-03" }, "La fecha debe estar dentro del periodo del proyecto."],
    ["empty date and bad subtotal: the subtotal first", { Concepto: "X", "Subtotal sin IVA": "-5", Fecha: "" }, "Indica una base mayor a cero."],
    ["collection without its sale", { "Tipo de operación": "collection", Concepto: "Cobro", "Subtotal sin IVA": "10" }, "Relaciona la operación original."],
    ["purchase without article", { "Tipo de operación": "purchase", Concepto: "Compra", "Subtotal sin IVA": "10", Cantidad: "2" }, "Indica artículo y cantidad."],
    ["purchase with zero quantity", { "Tipo de operación": "purchase", Concepto: "Compra", "Subtotal sin IVA": "10", "Artículo / clave": "OMEGA", Cantidad: "0" }, "Indica artículo y cantidad."],
  ])("refuses %s", async (_name, values: Record<string, string>, message) => {
    const { save, close } = open();
    for (const [label, value] of Object.entries(values)) change(label, value);
    await confirm();
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(save).not.toHaveBeenCalled();
    expect(close).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("saves an expense with the subtotal rounded half-up and the deduction undecided as false", async () => {
    engineTotals();
    const { save } = open();
    change("Concepto", "  Papelería de oficina ");
    change("Subtotal sin IVA", "100.005");
    change("Forma de pago", "cash");
    change("Cuenta del gasto", "602.01");
    await vi.waitFor(() => expect(screen.getByText("$116.01")).toBeTruthy());
    await confirm();
    const op = saved(save);
    expect(op).toEqual({
      id: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
      date: "2026-01-01",
      type: "expense",
      description: "Papelería de oficina",
      amount: "100.01",
      vatRate: "0.16",
      paymentMethod: "cash",
      sourceIds: [],
      confirmed: true,
      accountCode: "602.01",
      taxDeductible: false,
    });
    expect(Object.keys(op)).not.toContain("counterpartyCode");
    // The stored subtotal is the engine's reading of the typed one.
    expect(engineCall).toHaveBeenCalledWith("readAmount", { text: "100.005" });
  });

  it("saves a purchase with article, quantity and unit cost, not deductible", async () => {
    const { save } = open();
    change("Tipo de operación", "purchase");
    expect(screen.queryByLabelText("Cuenta del gasto")).toBeNull();
    expect(screen.queryByLabelText("Deducción fiscal revisada y respaldada por documentación")).toBeNull();
    expect(field("Costo unitario sin IVA").placeholder).toBe("Base ÷ cantidad");
    change("Concepto", "Compra OMEGA");
    change("Subtotal sin IVA", "6000");
    change("Artículo / clave", " OMEGA ");
    change("Cantidad", "50");
    change("Costo unitario sin IVA", "120");
    change("Forma de pago", "credit");
    await confirm();
    expect(saved(save)).toMatchObject({
      type: "purchase",
      amount: "6000.00",
      paymentMethod: "credit",
      accountCode: "601.01",
      productId: "OMEGA",
      quantity: "50",
      unitCost: "120",
      taxDeductible: false,
    });
  });

  it("keeps a stored rate outside the list, labelled as a percentage", () => {
    open(project(), operation({ id: "r1", type: "sale", vatRate: "0.1250" }));
    expect(field("IVA").value).toBe("0.1250");
    expect(field("IVA").selectedOptions[0].text).toBe("12.5 %");
  });

  it("says so when the engine cannot read the subtotal, and saves nothing", async () => {
    engineCall.mockImplementation(() => Promise.reject(new Error("No se pudo comunicar con el motor de Cuadrix.")));
    const { save } = open();
    change("Concepto", "Renta");
    change("Subtotal sin IVA", "1000");
    await confirm();
    expect(screen.getByRole("alert").textContent).toBe("No se pudo comunicar con el motor de Cuadrix.");
    expect(save).not.toHaveBeenCalled();
  });

  it("a contribution sets the VAT to 0 % and keeps it until another rate is chosen", () => {
    open();
    change("Tipo de operación", "contribution");
    expect(field("IVA").value).toBe("0");
    change("Tipo de operación", "sale");
    expect(field("IVA").value).toBe("0");
    change("IVA", "0.16");
    expect(field("IVA").value).toBe("0.16");
  });

  it("in an individual project a sale shows the article fields only once an article is known", async () => {
    const individual = project({ mode: "individual", regime: "612" });
    const sale = operation({ id: "s1", type: "sale", productId: "OMEGA", vatRate: "0.08" });
    const { save } = open({ ...individual, operations: [sale] });
    change("Tipo de operación", "sale");
    expect(screen.queryByLabelText("Artículo / clave")).toBeNull();
    change("Concepto", "Servicio");
    change("Subtotal sin IVA", "500");
    await confirm();
    expect(saved(save)).not.toHaveProperty("productId");
    expect(saved(save)).not.toHaveProperty("quantity");
    change("Tipo de operación", "purchase");
    expect(screen.getByLabelText("Artículo / clave")).toBeTruthy();
    // A sale return copies the article of its sale, which brings the fields back.
    change("Tipo de operación", "sale_return");
    expect(screen.queryByLabelText("Artículo / clave")).toBeNull();
    change("Operación original", "s1");
    expect(field("Artículo / clave").value).toBe("OMEGA");
  });

  it("lists the confirmed originals for each type and copies rate and article", async () => {
    const operations = [
      operation({ id: "s1", type: "sale", description: "Venta OMEGA", date: "2026-01-08", amount: "16000", productId: "OMEGA", vatRate: ".08" }),
      operation({ id: "s2", type: "sale", confirmed: false }),
      operation({ id: "p1", type: "purchase", description: "Compra", productId: "ALFA" }),
      operation({ id: "e1", type: "expense", description: "Renta" }),
    ];
    const { save } = open(project({ operations }));
    change("Tipo de operación", "collection");
    const choices = () => [...field("Operación original").options].map((option) => option.text);
    expect(choices()).toEqual(["Selecciona la factura u operación", "Venta OMEGA · 08 ene 2026 · $16,000.00"]);
    change("Tipo de operación", "payment");
    expect(choices()).toEqual([
      "Selecciona la factura u operación",
      "Compra · 05 ene 2026 · $100.00",
      "Renta · 05 ene 2026 · $100.00",
    ]);
    change("Tipo de operación", "sale_return");
    change("Operación original", "s1");
    expect(field("IVA").value).toBe("0.08");
    expect(field("Artículo / clave").value).toBe("OMEGA");
    change("Concepto", "Devolución");
    change("Subtotal sin IVA", "200");
    change("Cantidad", "1");
    await confirm();
    expect(saved(save)).toMatchObject({ type: "sale_return", relatedOperationId: "s1", productId: "OMEGA", quantity: "1", vatRate: "0.08" });
  });

  it("keeps an edited operation's original outside the list, and forgets an original of another kind", async () => {
    const pending = operation({ id: "s9", type: "sale", description: "Venta sin confirmar", confirmed: false });
    const editing = operation({ id: "c1", type: "collection", description: "Cobro", relatedOperationId: "s9" });
    const { save } = open(project({ operations: [pending, editing, operation({ id: "p1", type: "purchase" })] }), editing);
    const select = field("Operación original");
    expect(select.value).toBe("s9");
    expect(select.selectedOptions[0].text).toBe("Venta sin confirmar · 05 ene 2026 · $100.00");
    await confirm();
    expect(saved(save).relatedOperationId).toBe("s9");
    change("Tipo de operación", "payment");
    expect(field("Operación original").value).toBe("");
    await confirm();
    expect(screen.getByRole("alert").textContent).toBe("Relaciona la operación original.");
  });

  it("editing keeps the id, sources, folio and the imported customer account", async () => {
    const editing = operation({
      id: "op-7",
      type: "sale",
      description: "Venta importada",
      amount: "1500",
      vatRate: ".16",
      paymentMethod: "credit",
      sourceIds: ["doc-1"],
      confirmed: false,
      productId: "OMEGA",
      quantity: "3",
      invoiceId: "ABC-123",
      counterpartyCode: "105.02",
      taxDeductible: true,
    });
    const { save } = open(project({ operations: [editing] }), editing);
    expect(field("Concepto").value).toBe("Venta importada");
    expect(field("IVA").value).toBe("0.16");
    expect(field("Forma de pago").value).toBe("credit");
    expect(field("Cantidad").value).toBe("3");
    change("Concepto", "Venta revisada");
    await confirm();
    expect(saved(save)).toEqual({
      id: "op-7",
      date: "2026-01-05",
      type: "sale",
      description: "Venta revisada",
      amount: "1500.00",
      vatRate: "0.16",
      paymentMethod: "credit",
      sourceIds: ["doc-1"],
      confirmed: true,
      accountCode: "601.01",
      productId: "OMEGA",
      quantity: "3",
      invoiceId: "ABC-123",
      taxDeductible: true,
      counterpartyCode: "105.02",
    });
  });
});
