// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { engineDouble } from "../lib/testEngine";
import { forgetAmountTotals } from "../lib/totals";
import type { JournalEntry, Project } from "../lib/types";
import { EntryDialog } from "./EntryDialog";
import { project } from "./fixtures";

const engineCall = vi.hoisted(() => vi.fn((op: string, args: Record<string, unknown>) => engineDouble(op, args)));
vi.mock("../client", () => ({ engine: { call: engineCall } }));

afterEach(() => {
  cleanup();
  forgetAmountTotals();
  engineCall.mockImplementation(engineDouble);
});

function open(kind: "opening" | "adjustment", target: Project = project()) {
  const save = vi.fn<(entry: JournalEntry) => void>();
  render(<EntryDialog project={target} kind={kind} save={save} close={vi.fn()} />);
  return save;
}

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement & HTMLSelectElement;
const change = (label: string, value: string) => fireEvent.change(input(label), { target: { value } });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
/** Waits until the button's state follows the engine's totals of the lines as typed. */
const settled = (name: string, disabled: boolean) => vi.waitFor(() => expect(button(name).disabled).toBe(disabled));
const press = (name: string) => act(async () => void fireEvent.click(button(name)));
const difference = () => screen.getByText("Diferencia de apertura").parentElement!;

const existing: JournalEntry = {
  id: "opening-1",
  date: "2026-01-01",
  concept: "Asiento de apertura confirmado",
  kind: "opening",
  sourceIds: [],
  lines: [
    { id: "l1", accountCode: "102.01", debit: "500.00", credit: "0.00" },
    { id: "l2", accountCode: "301.01", debit: "0.00", credit: "500.00" },
  ],
};

describe("entry form", () => {
  it("opening mode starts from two empty lines on bank and capital; an all-zero opening is acceptable", async () => {
    const save = open("opening");
    expect(screen.getByRole("dialog", { name: "Saldos de apertura" })).toBeTruthy();
    expect(screen.queryByLabelText("Concepto del asiento")).toBeNull();
    expect(input("Cuenta apertura 1").value).toBe("102.01");
    expect(input("Cuenta apertura 2").value).toBe("301.01");
    expect(input("Cuenta apertura 1").options[0].text).toBe("101.01 · Caja");
    expect(["Cuenta", "Debe", "Haber"].every((name) => screen.getByRole("columnheader", { name }))).toBe(true);
    await settled("Confirmar apertura", false);
    expect(within(difference()).getByText("$0.00")).toBeTruthy();
    await press("Confirmar apertura");
    const entry = save.mock.calls[0][0];
    expect(entry).toMatchObject({ date: "2026-01-01", concept: "Asiento de apertura confirmado", kind: "opening", sourceIds: [] });
    expect(entry.lines.map((line) => [line.accountCode, line.debit, line.credit])).toEqual([
      ["102.01", "0.00", "0.00"],
      ["301.01", "0.00", "0.00"],
    ]);
    expect(new Set([entry.id, ...entry.lines.map((line) => line.id)]).size).toBe(3);
  });

  it("opening mode edits the existing opening and keeps its id", async () => {
    const save = open("opening", project({ manualEntries: [existing] }));
    expect(input("Debe apertura 1").value).toBe("500.00");
    fireEvent.click(button("Agregar cuenta"));
    expect(input("Cuenta apertura 3").value).toBe("101.01");
    change("Debe apertura 3", "250");
    await vi.waitFor(() => expect(within(difference()).getByText("$250.00")).toBeTruthy());
    expect(button("Confirmar apertura").disabled).toBe(true);
    expect(difference().className).toContain("fm-bad");
    change("Haber apertura 2", "750");
    await settled("Confirmar apertura", false);
    expect(difference().className).not.toContain("fm-bad");
    await press("Confirmar apertura");
    const entry = save.mock.calls[0][0];
    expect(entry.id).toBe("opening-1");
    expect(entry.lines.map((line) => [line.id, line.accountCode, line.debit, line.credit])).toEqual([
      ["l1", "102.01", "500.00", "0.00"],
      ["l2", "301.01", "0.00", "750"],
      [expect.any(String), "101.01", "250", "0.00"],
    ]);
  });

  // Starting from a balanced adjustment (bank 100 against capital 100), each change must disable the button.
  it.each([
    ["no concept", { "Concepto del asiento": "" }],
    ["a date outside the period", { "Fecha del asiento": "2025-12-31" }],
    ["debits that are all zero", { "Debe apertura 1": "0", "Haber apertura 2": "0" }],
    ["unequal totals", { "Haber apertura 2": "99.99" }],
    ["a line with both sides", { "Haber apertura 1": "5", "Debe apertura 2": "5" }],
    ["a negative amount", { "Debe apertura 1": "-100", "Haber apertura 2": "-100" }],
    // exact: a thousandth of difference shows as $0.00 but still leaves the entry unbalanced
    ["a difference below a cent", { "Haber apertura 2": "100.001" }],
  ])("adjustment mode refuses %s", async (_name, values: Record<string, string>) => {
    const save = open("adjustment");
    change("Concepto del asiento", "Provisión de honorarios");
    change("Debe apertura 1", "100");
    change("Haber apertura 2", "100");
    await settled("Confirmar asiento", false);
    for (const [label, value] of Object.entries(values)) change(label, value);
    await settled("Confirmar asiento", true);
    await press("Confirmar asiento");
    expect(save).not.toHaveBeenCalled();
  });

  it("shows the engine's difference, and checks the lines again when confirmed before it answers", async () => {
    const save = open("adjustment");
    change("Concepto del asiento", "Provisión");
    change("Debe apertura 1", "100");
    change("Haber apertura 2", "100.001");
    await vi.waitFor(() => expect(within(difference()).getByText("$0.00")).toBeTruthy());
    expect(engineCall).toHaveBeenLastCalledWith("amountTotals", {
      groups: [[{ debit: "100", credit: "" }, { debit: "", credit: "100.001" }]],
    });
    change("Haber apertura 2", "100");
    await settled("Confirmar asiento", false);
    // The button follows the totals of a moment ago; the confirmation asks for the lines as they are.
    change("Haber apertura 2", "99.99");
    expect(button("Confirmar asiento").disabled).toBe(false);
    await press("Confirmar asiento");
    expect(save).not.toHaveBeenCalled();
    await settled("Confirmar asiento", true);
    expect(within(difference()).getByText("$0.01")).toBeTruthy();
  });

  it("says so when the engine cannot be asked, and saves nothing", async () => {
    const save = open("opening");
    await settled("Confirmar apertura", false);
    engineCall.mockImplementation(() => Promise.reject(new Error("No se pudo comunicar con el motor de Cuadrix.")));
    change("Debe apertura 1", "10");
    change("Haber apertura 2", "10");
    fireEvent.click(button("Confirmar apertura"));
    expect((await screen.findByRole("alert")).textContent).toBe("No se pudo comunicar con el motor de Cuadrix.");
    expect(save).not.toHaveBeenCalled();
  });

  it("adjustment mode saves the typed concept and date, and a removed row is gone", async () => {
    const save = open("adjustment", project({ manualEntries: [existing] }));
    expect(screen.getByRole("dialog", { name: "Asiento manual" })).toBeTruthy();
    expect(input("Fecha del asiento").value).toBe("2026-01-01");
    // Adjustments never start from the opening's lines.
    expect(input("Debe apertura 1").value).toBe("");
    fireEvent.click(button("Agregar cuenta"));
    fireEvent.click(screen.getAllByRole("button", { name: "Quitar fila" })[0]);
    change("Concepto del asiento", "Provisión");
    change("Fecha del asiento", "2026-01-31");
    change("Cuenta apertura 2", "102.01");
    change("Debe apertura 2", "40");
    change("Haber apertura 1", "40");
    await settled("Confirmar asiento", false);
    await press("Confirmar asiento");
    const entry = save.mock.calls[0][0];
    expect(entry).toMatchObject({ concept: "Provisión", date: "2026-01-31", kind: "adjustment", sourceIds: [] });
    expect(entry.id).not.toBe("opening-1");
    expect(entry.lines.map((line) => [line.accountCode, line.debit, line.credit])).toEqual([
      ["301.01", "0.00", "40"],
      ["102.01", "40", "0.00"],
    ]);
  });
});
