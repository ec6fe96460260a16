// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { engine } from "../client";
import type { Project } from "../lib/types";
import { project } from "./fixtures";
import { SettingsForm } from "./SettingsForm";

vi.mock("../client", () => ({ engine: { call: vi.fn() } }));
const call = vi.mocked(engine.call);

afterEach(cleanup);
beforeEach(() => call.mockReset());

const kRfcMessage = "Capturar y confirmar el RFC antes de cerrar el proyecto profesional.";

function mount(start: Project = project()) {
  const state = {
    project: start,
    edits: [] as Array<string | undefined>,
    replaced: [] as Project[],
    notices: [] as Array<[string, boolean]>,
    opened: [] as string[],
    deleted: 0,
  };
  const props = {
    ledger: null,
    replaceProject: (p: Project) => {
      state.replaced.push(p);
      state.project = p;
      rerender();
    },
    editProject: async (change: (p: Project) => Project, label?: string) => {
      state.edits.push(label);
      state.project = change(state.project);
      rerender();
      return true;
    },
    openOpening: () => state.opened.push("opening"),
    openAccount: () => state.opened.push("account"),
    openHistory: () => state.opened.push("history"),
    notify: (text: string, error = false) => {
      state.notices.push([text, error]);
    },
    deleteProject: async () => {
      state.deleted += 1;
    },
  };
  const view = render(<SettingsForm project={state.project} {...props} />);
  function rerender() {
    view.rerender(<SettingsForm project={state.project} {...props} />);
  }
  return state;
}

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement & HTMLSelectElement;
const change = (label: string, value: string) => act(() => void fireEvent.change(input(label), { target: { value } }));
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const press = (name: string) =>
  act(async () => {
    fireEvent.click(button(name));
  });

describe("project data", () => {
  it.each([
    ["Nombre", "Comercial Norte", { name: "Comercial Norte" }, undefined],
    ["RFC", "aaa010101aaa", { rfc: "AAA010101AAA" }, undefined],
    ["Periodo", "2025-06", { period: "2025-06", ruleSetId: "mx-2025-v1" }, "Cambiar periodo"],
    ["Método de registro", "analytical", { inventorySystem: "analytical" }, "Cambiar método"],
    ["Valuación de inventarios", "average", { valuation: "average" }, "Cambiar valuación"],
  ])("%s writes its field with the right revision label", async (label, value, expected, revision) => {
    const state = mount();
    await change(label, value);
    expect(state.edits).toEqual([revision]);
    expect(state.project).toMatchObject(expected);
  });

  it("shows the RFC in upper case as typed and offers the periods of 2025 and 2026", async () => {
    mount();
    await change("RFC", "abc");
    expect(input("RFC").value).toBe("ABC");
    const periods = [...input("Periodo").options];
    expect(periods).toHaveLength(24);
    expect([periods[0].value, periods[23].value]).toEqual(["2025-01", "2026-12"]);
    expect(periods[0].text).toBe("enero de 2025");
    expect([...input("Valuación de inventarios").options].map((option) => option.text)).toEqual(["PEPS", "Promedio móvil"]);
  });

  it("tax worksheet texts are written as typed, without revision", async () => {
    const state = mount();
    await change("Coeficiente de utilidad · persona moral", ".12");
    await change("IVA retenido al contribuyente · periodo", "0");
    await change("Inventario final confirmado · analítico", "1500.5");
    await act(async () => {
      fireEvent.click(input("Verifiqué los acumulados y pagos de meses anteriores"));
      fireEvent.click(input("Revisé las retenciones de ISR e IVA aplicables"));
    });
    expect(state.edits).toEqual([undefined, undefined, undefined, undefined, undefined]);
    expect(state.project.taxConfig).toMatchObject({
      coefficient: ".12",
      vatRetentions: "0",
      finalInventory: "1500.5",
      priorPeriodConfirmed: true,
      retentionsConfirmed: true,
      previousIsr: "",
    });
  });

  it("opens the opening, account and history dialogs", async () => {
    const state = mount();
    await press("Registrar apertura");
    await press("Agregar cuenta");
    await press("Historial");
    expect(state.opened).toEqual(["opening", "account", "history"]);
  });

  it("a closed project disables every input and the editing buttons, not the history", () => {
    mount(project({ closed: true }));
    for (const label of ["Nombre", "RFC", "Periodo", "Método de registro", "Valuación de inventarios", "Retenciones de ISR acumuladas", "Revisé las retenciones de ISR e IVA aplicables"]) {
      expect(input(label).disabled).toBe(true);
    }
    expect(button("Registrar apertura").disabled).toBe(true);
    expect(button("Agregar cuenta").disabled).toBe(true);
    expect(button("Historial").disabled).toBe(false);
  });
});

describe("closing and reopening", () => {
  it("a refused close shows the engine's message and changes nothing; after the RFC it closes", async () => {
    const state = mount();
    expect(screen.getByText("Periodo abierto")).toBeTruthy();
    call.mockRejectedValueOnce(new Error(kRfcMessage));
    await press("Confirmar cierre");
    expect(call).toHaveBeenLastCalledWith("closeProject", { project: state.project });
    expect(state.notices).toEqual([[kRfcMessage, true]]);
    expect(state.replaced).toEqual([]);

    await change("RFC", "aaa010101aaa");
    const closed = { ...state.project, closed: true, revisions: [{ id: "r", at: "x", label: "Cierre 2026-01 · mx-2026-v1" }] };
    call.mockResolvedValueOnce(closed);
    await press("Confirmar cierre");
    expect((call.mock.lastCall![1] as { project: Project }).project.rfc).toBe("AAA010101AAA");
    expect(state.replaced).toEqual([closed]);
    expect(state.notices.at(-1)).toEqual(["Periodo cerrado con la versión normativa del proyecto.", false]);
    expect(screen.getByText("Periodo cerrado")).toBeTruthy();
    expect(input("Motivo de reapertura").placeholder).toBe("Ej. Incorporar una factura pendiente");
  });

  it("reopening sends the typed reason, keeps it on failure and clears it on success", async () => {
    const state = mount(project({ closed: true }));
    expect(screen.queryByRole("button", { name: "Confirmar cierre" })).toBeNull();
    await change("Motivo de reapertura", "abc");
    call.mockRejectedValueOnce(new Error("Indicar el motivo de la reapertura."));
    await press("Reabrir periodo");
    expect(call).toHaveBeenLastCalledWith("reopenProject", { project: state.project, reason: "abc" });
    expect(state.notices).toEqual([["Indicar el motivo de la reapertura.", true]]);
    expect(input("Motivo de reapertura").value).toBe("abc");

    await change("Motivo de reapertura", "Factura pendiente");
    const closed = state.project;
    call.mockResolvedValueOnce({ ...closed, closed: false });
    await press("Reabrir periodo");
    expect(call).toHaveBeenLastCalledWith("reopenProject", { project: closed, reason: "Factura pendiente" });
    expect(state.notices.at(-1)).toEqual(["Periodo reabierto con historial.", false]);
    expect(screen.queryByLabelText("Motivo de reapertura")).toBeNull();
    expect(button("Confirmar cierre")).toBeTruthy();
    expect(input("Nombre").disabled).toBe(false);
  });
});

describe("deleting", () => {
  it("asks first; Cancelar goes back and Sí, eliminar deletes", async () => {
    const state = mount(project({ name: "Comercial Norte" }));
    await press("Eliminar este proyecto");
    expect(screen.getByText("¿Eliminar “Comercial Norte” de este equipo?")).toBeTruthy();
    await press("Cancelar");
    expect(screen.queryByText(/¿Eliminar/)).toBeNull();
    expect(state.deleted).toBe(0);
    await press("Eliminar este proyecto");
    await press("Sí, eliminar");
    expect(state.deleted).toBe(1);
  });
});
