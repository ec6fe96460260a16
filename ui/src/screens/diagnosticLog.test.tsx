// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DiagnosticLogPanel } from "./DiagnosticLogPanel";
import { appendDiagnosticLog, diagnosticLog, kKeptEntries, kKeptLines, resetDiagnosticLog } from "./diagnosticLog";

const invokeHost = vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>();
let desktop = false;
vi.mock("../client", () => ({
  invokeHost: (cmd: string, args?: Record<string, unknown>) => invokeHost(cmd, args),
  isDesktop: () => desktop,
}));

beforeEach(() => {
  window.localStorage.clear();
  resetDiagnosticLog();
  invokeHost.mockReset();
  invokeHost.mockResolvedValue(null);
  desktop = false;
});
afterEach(cleanup);

describe("diagnostic log", () => {
  it("keeps the newest entries first, in local storage, within its bounds", () => {
    for (let i = 0; i < kKeptEntries + 2; i += 1) appendDiagnosticLog("Observaciones de importación", [`archivo-${i}.xml: motivo`]);
    const entries = diagnosticLog();
    expect(entries).toHaveLength(kKeptEntries);
    expect(entries[0].lines).toEqual([`archivo-${kKeptEntries + 1}.xml: motivo`]);
    // A reload reads the same entries back.
    resetDiagnosticLog();
    expect(diagnosticLog()).toEqual(entries);

    appendDiagnosticLog("Largo", Array.from({ length: kKeptLines + 5 }, (_, i) => "línea " + i));
    expect(diagnosticLog()[0].lines).toHaveLength(kKeptLines + 1);
    expect(diagnosticLog()[0].lines.at(-1)).toBe("… y 5 más");
    expect(invokeHost).not.toHaveBeenCalled();
  });

  it("an unreadable stored copy is ignored, not shown", () => {
    window.localStorage.setItem("cuadrix.diagnosticLog", '[{"at":1},"texto", {"at":"x","heading":"h","lines":["a"]}');
    expect(diagnosticLog()).toEqual([]);
    window.localStorage.setItem("cuadrix.diagnosticLog", '[{"at":1},{"at":"x","heading":"h","lines":["a"]}]');
    resetDiagnosticLog();
    expect(diagnosticLog()).toEqual([{ at: "x", heading: "h", lines: ["a"] }]);
  });

  it("on the desktop each entry also goes to the log file, whole; a failure there keeps the page's copy", async () => {
    desktop = true;
    invokeHost.mockRejectedValue(new Error("sin carpeta"));
    const lines = Array.from({ length: kKeptLines + 1 }, (_, i) => "l" + i);
    appendDiagnosticLog("Observaciones de importación", lines);
    expect(invokeHost).toHaveBeenCalledWith("diagnostic_log", { heading: "Observaciones de importación", lines });
    await Promise.resolve();
    expect(diagnosticLog()).toHaveLength(1);
  });

  it("the settings block lists the entries as they are added and can be cleared", () => {
    render(<DiagnosticLogPanel />);
    expect(screen.getByRole("heading", { name: "Registro de diagnóstico" })).toBeTruthy();
    expect(screen.getByText("Sin observaciones registradas.")).toBeTruthy();
    act(() => appendDiagnosticLog("Observaciones de importación", ["notas.json: El archivo no es un proyecto Cuadrix compatible."]));
    expect(screen.getByText("Observaciones de importación")).toBeTruthy();
    expect(screen.getByText("notas.json: El archivo no es un proyecto Cuadrix compatible.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Borrar registro" }));
    expect(screen.getByText("Sin observaciones registradas.")).toBeTruthy();
    expect(window.localStorage.getItem("cuadrix.diagnosticLog")).toBeNull();
  });
});
