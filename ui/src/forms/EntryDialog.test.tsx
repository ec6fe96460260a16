// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { JournalEntry, Project } from "../lib/types";
import { EntryDialog } from "./EntryDialog";
import { project } from "./fixtures";

vi.mock("../client", () => ({ engine: { call: vi.fn(() => Promise.reject(new Error("sin motor"))) } }));

afterEach(cleanup);

function open(kind: "opening" | "adjustment", target: Project = project()) {
  const save = vi.fn<(entry: JournalEntry) => void>();
  render(<EntryDialog project={target} kind={kind} save={save} close={vi.fn()} />);
  return save;
}

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement & HTMLSelectElement;
const change = (label: string, value: string) => fireEvent.change(input(label), { target: { value } });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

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
  it("opening mode starts from two empty lines on bank and capital; an all-zero opening is acceptable", () => {
    const save = open("opening");
    expect(screen.getByRole("dialog", { name: "Saldos de apertura" })).toBeTruthy();
    expect(screen.queryByLabelText("Concepto del asiento")).toBeNull();
    expect(input("Cuenta apertura 1").value).toBe("102.01");
    expect(input("Cuenta apertura 2").value).toBe("301.01");
    expect(input("Cuenta apertura 1").options[0].text).toBe("101.01 · Caja");
    expect(["Cuenta", "Debe", "Haber"].every((name) => screen.getByRole("columnheader", { name }))).toBe(true);
    expect(button("Confirmar apertura").disabled).toBe(false);
    fireEvent.click(button("Confirmar apertura"));
    const entry = save.mock.calls[0][0];
    expect(entry).toMatchObject({ date: "2026-01-01", concept: "Asiento de apertura confirmado", kind: "opening", sourceIds: [] });
    expect(entry.lines.map((line) => [line.accountCode, line.debit, line.credit])).toEqual([
      ["102.01", "0.00", "0.00"],
      ["301.01", "0.00", "0.00"],
    ]);
    expect(new Set([entry.id, ...entry.lines.map((line) => line.id)]).size).toBe(3);
  });

  it("opening mode edits the existing opening and keeps its id", () => {
    const save = open("opening", project({ manualEntries: [existing] }));
    expect(input("Debe apertura 1").value).toBe("500.00");
    fireEvent.click(button("Agregar cuenta"));
    expect(input("Cuenta apertura 3").value).toBe("101.01");
    change("Debe apertura 3", "250");
    expect(button("Confirmar apertura").disabled).toBe(true);
    const difference = screen.getByText("Diferencia de apertura").parentElement!;
    expect(within(difference).getByText("$250.00")).toBeTruthy();
    expect(difference.className).toContain("fm-bad");
    change("Haber apertura 2", "750");
    expect(difference.className).not.toContain("fm-bad");
    fireEvent.click(button("Confirmar apertura"));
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
  ])("adjustment mode refuses %s", (_name, values: Record<string, string>) => {
    const save = open("adjustment");
    change("Concepto del asiento", "Provisión de honorarios");
    change("Debe apertura 1", "100");
    change("Haber apertura 2", "100");
    expect(button("Confirmar asiento").disabled).toBe(false);
    for (const [label, value] of Object.entries(values)) change(label, value);
    expect(button("Confirmar asiento").disabled).toBe(true);
    fireEvent.click(button("Confirmar asiento"));
    expect(save).not.toHaveBeenCalled();
  });

  it("adjustment mode saves the typed concept and date, and a removed row is gone", () => {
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
    fireEvent.click(button("Confirmar asiento"));
    const entry = save.mock.calls[0][0];
    expect(entry).toMatchObject({ concept: "Provisión", date: "2026-01-31", kind: "adjustment", sourceIds: [] });
    expect(entry.id).not.toBe("opening-1");
    expect(entry.lines.map((line) => [line.accountCode, line.debit, line.credit])).toEqual([
      ["301.01", "0.00", "40"],
      ["102.01", "40", "0.00"],
    ]);
  });
});
