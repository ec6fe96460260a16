// @vitest-environment jsdom
import { StrictMode, forwardRef } from "react";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { operation as baseOperation, project as baseProject } from "../forms/fixtures";
import type { Operation, Project } from "../lib/types";
import { useWorkspace } from "./context";

// ---- Engine and storage doubles ----

const engineCall = vi.fn<(op: string, args: Record<string, unknown>) => Promise<unknown>>();
vi.mock("../client", () => ({
  engine: { call: (op: string, args: Record<string, unknown>) => engineCall(op, args) },
  isDesktop: () => false,
  invokeHost: () => Promise.reject(new Error("sin escritorio")),
}));

const storage = {
  loadProjects: vi.fn<() => Promise<Project[]>>(),
  saveProject: vi.fn<(project: Project) => Promise<void>>(),
  deleteProject: vi.fn<(id: string) => Promise<void>>(),
};
vi.mock("../storage/facade", () => ({
  loadProjects: () => storage.loadProjects(),
  saveProject: (project: Project) => storage.saveProject(project),
  deleteProject: (id: string) => storage.deleteProject(id),
  storageNotice: () => "Vista web: guardado en este navegador. Conserva un respaldo de tus proyectos.",
}));

// Clicks that reached the hidden file chooser of imports.
const chooserClicks: number[] = [];

// The movements section stands in for any section: it edits through the workspace.
const edits: Array<Promise<boolean>> = [];
function Probe() {
  const ws = useWorkspace();
  const append = (id: string) => (project: Project) => ({
    ...project,
    operations: [...project.operations, operation(id)],
  });
  return (
    <div>
      <button type="button" onClick={() => ["a", "b", "c"].forEach((id) => edits.push(ws.editProject(append(id), "Registrar " + id)))}>
        tres cambios
      </button>
      <button type="button" onClick={() => edits.push(ws.editProject(append("x")))}>
        un cambio
      </button>
      <button type="button" onClick={() => void ws.deleteOpenProject()}>
        eliminar
      </button>
      <button type="button" onClick={() => ws.notify("Aviso de prueba.")}>
        avisar
      </button>
      <button type="button" onClick={() => ws.openImport()}>
        importar
      </button>
      <output data-testid="operations">{ws.project?.operations.map((op) => op.id).join(",")}</output>
    </div>
  );
}
vi.mock("../screens", () => ({
  MovementsSection: Probe,
  InventorySection: () => null,
  SourcesPage: () => null,
  DocumentsSection: () => null,
  ReviewSection: () => null,
  ReportsSection: () => null,
  ImportChooser: forwardRef<HTMLInputElement>(function ImportChooser(_props, ref) {
    return <input ref={ref} type="file" hidden data-testid="chooser" onClick={() => chooserClicks.push(1)} />;
  }),
}));

const { ProjectMode } = await import("./ProjectMode");

function operation(id: string, extra: Partial<Operation> = {}): Operation {
  return baseOperation({ id, type: "sale", date: "2026-01-10", description: "Venta " + id, ...extra });
}

// The forms' test project, empty of accounts and tax data, under its own id and name.
function project(id: string, extra: Partial<Project> = {}): Project {
  return baseProject({ id, name: "Proyecto " + id, accounts: [], taxConfig: {} as Project["taxConfig"], ...extra });
}

function ledgerOf(p: Project) {
  const revenue = p.operations.length * 100;
  return {
    entries: [],
    trialBalance: [],
    inventory: [],
    issues: [],
    incomeStatement: { revenue: String(revenue), costOfSales: "0", expenses: "0", profit: String(revenue) },
    balanceSheet: { assets: "0", liabilities: "0", equity: "0", profit: "0", difference: "0" },
    taxes: {},
    bankReconciliation: {},
  };
}

let revisionSerial = 0;
function defaultEngine(op: string, args: Record<string, unknown>): Promise<unknown> {
  const given = args.project as Project;
  switch (op) {
    case "normalizeProject":
      return given.name.includes("dañado")
        ? Promise.reject(new Error("Este proyecto no es compatible con Cuadrix México."))
        : Promise.resolve(given);
    case "buildLedger":
      return Promise.resolve(ledgerOf(given));
    case "newRevision":
      revisionSerial += 1;
      return Promise.resolve({ id: "r" + revisionSerial, at: "2026-01-0" + revisionSerial, label: args.label, snapshot: "{}" });
    case "restoreRevision":
      return Promise.resolve({ ...given, operations: [], closed: false });
    case "newProject":
      return Promise.resolve(project("nuevo", { name: String(args.name), period: String(args.period) }));
    case "sampleProject":
      return Promise.resolve(project("ejemplo", { name: "Ejemplo", notes: ["Proyecto con datos ficticios."] }));
    default:
      return Promise.reject(new Error("op " + op));
  }
}

/** Lets promises and React updates settle, advancing the fake clock by `ms`. */
async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function start(projects: Project[]) {
  storage.loadProjects.mockResolvedValue(projects);
  const view = render(<ProjectMode mode="business" onLeave={() => {}} />);
  await advance();
  return view;
}

const notice = () => document.querySelector(".notice-region")!.textContent ?? "";
const saveState = () => document.querySelector("[data-save-state]")?.textContent;

beforeEach(() => {
  vi.useFakeTimers();
  revisionSerial = 0;
  edits.length = 0;
  engineCall.mockImplementation(defaultEngine);
  storage.saveProject.mockResolvedValue(undefined);
  storage.deleteProject.mockResolvedValue(undefined);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe("loading", () => {
  it("keeps this mode's projects that normalise and counts the rejected ones", async () => {
    await start([
      project("p1"),
      project("p2", { name: "Proyecto dañado" }),
      project("p3", { mode: "individual" }),
      project("p4"),
    ]);
    const chooser = screen.getByLabelText("Proyecto activo") as HTMLSelectElement;
    expect([...chooser.options].map((option) => option.textContent)).toEqual(["Proyecto p1", "Proyecto p4"]);
    expect(chooser.value).toBe("p1");
    expect(notice()).toContain("1 proyectos tienen un formato no compatible y no se modificaron.");
    // The other mode's project is never normalised, and the rejected one is never written back.
    const normalised = engineCall.mock.calls.filter(([op]) => op === "normalizeProject").map(([, a]) => (a.project as Project).id);
    expect(normalised).toEqual(["p1", "p2", "p4"]);
    await advance(400);
    expect(storage.saveProject.mock.calls.map(([p]) => p.id)).toEqual(["p1"]);
  });

  it("shows the load failure and the welcome page", async () => {
    storage.loadProjects.mockRejectedValue(new Error("No se pudieron leer los proyectos de este navegador."));
    render(<ProjectMode mode="business" onLeave={() => {}} />);
    expect(screen.getByRole("status").textContent).toContain("Abriendo tu espacio contable…");
    await advance();
    expect(notice()).toContain("No se pudieron abrir los proyectos: No se pudieron leer los proyectos de este navegador.");
    expect(screen.getByRole("heading", { name: /Tu contabilidad/ })).toBeTruthy();
    expect(screen.getByText("Tu primer proyecto")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Movimientos" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("editProject", () => {
  it("runs edits one after another, each on the latest value, a revision first", async () => {
    // The first revision is the slowest: without serialisation its result would overwrite the others.
    const delays = [300, 10, 10];
    engineCall.mockImplementation((op, args) => {
      if (op !== "newRevision") return defaultEngine(op, args);
      const delay = delays.shift() ?? 0;
      return new Promise((resolve) => setTimeout(() => resolve(defaultEngine(op, args)), delay));
    });
    await start([project("p1")]);
    fireEvent.click(screen.getByRole("button", { name: "Movimientos" }));
    fireEvent.click(screen.getByText("tres cambios"));
    await advance(400);
    expect(await Promise.all(edits)).toEqual([true, true, true]);
    expect(screen.getByTestId("operations").textContent).toBe("a,b,c");
    const revisionInputs = engineCall.mock.calls
      .filter(([op]) => op === "newRevision")
      .map(([, a]) => (a.project as Project).operations.length);
    expect(revisionInputs).toEqual([0, 1, 2]);
  });

  it("refuses every edit of a closed project while restoring a revision still works", async () => {
    const closed = project("p1", {
      closed: true,
      operations: [operation("o1")],
      revisions: [{ id: "r0", at: "2026-01-05T10:00:00.000Z", label: "Registrar Venta" }],
    });
    await start([closed]);
    fireEvent.click(screen.getByRole("button", { name: "Movimientos" }));
    fireEvent.click(screen.getByText("un cambio"));
    await advance();
    expect(await edits[0]).toBe(false);
    expect(notice()).toContain("Reabre el periodo desde Configuración para hacer cambios.");
    expect(screen.getByTestId("operations").textContent).toBe("o1");
    expect(engineCall.mock.calls.some(([op]) => op === "newRevision")).toBe(false);
    expect((screen.getByRole("button", { name: "Movimiento" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Historial de revisiones" }));
    const dialog = screen.getByRole("dialog", { name: "Historial de revisiones" });
    expect(within(dialog).getByText("Registrar Venta")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: /Restaurar/ }));
    await advance();
    expect(engineCall).toHaveBeenCalledWith("restoreRevision", { project: closed, revisionId: "r0" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(notice()).toContain("Revisión restaurada.");
    expect(screen.getByTestId("operations").textContent).toBe("");
    expect((screen.getByRole("button", { name: "Movimiento" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("turns an engine failure into an error notice and changes nothing", async () => {
    engineCall.mockImplementation((op, args) =>
      op === "newRevision" ? Promise.reject(new Error("El motor falló.")) : defaultEngine(op, args),
    );
    await start([project("p1", { operations: [operation("o1")] })]);
    fireEvent.click(screen.getByRole("button", { name: "Movimientos" }));
    fireEvent.click(screen.getByText("tres cambios"));
    await advance();
    expect(await Promise.all(edits)).toEqual([false, false, false]);
    expect(notice()).toContain("El motor falló.");
    expect(screen.getByTestId("operations").textContent).toBe("o1");
  });
});

describe("saving", () => {
  it("debounces rapid edits into one save of the last state", async () => {
    await start([project("p1")]);
    await advance(400); // the save of the project opened at start
    storage.saveProject.mockClear();
    fireEvent.click(screen.getByRole("button", { name: "Movimientos" }));
    for (let i = 0; i < 5; i += 1) {
      if (i > 0) await advance(50);
      fireEvent.click(screen.getByText("un cambio"));
      await advance(); // the edit lands now, not at the end of the next step
    }
    expect(saveState()).toBe("Guardando…");
    expect(storage.saveProject).not.toHaveBeenCalled();
    await advance(399);
    expect(storage.saveProject).not.toHaveBeenCalled();
    await advance(1);
    expect(storage.saveProject).toHaveBeenCalledTimes(1);
    expect(storage.saveProject.mock.calls[0][0].operations.map((op) => op.id)).toEqual(["x", "x", "x", "x", "x"]);
    expect(saveState()).toBe("Guardado");
  });

  it("reports Guardado under StrictMode's extra mount", async () => {
    storage.loadProjects.mockResolvedValue([project("p1")]);
    render(
      <StrictMode>
        <ProjectMode mode="business" onLeave={() => {}} />
      </StrictMode>,
    );
    await advance();
    expect(saveState()).toBe("Guardando…");
    await advance(400);
    expect(saveState()).toBe("Guardado");
  });

  it("never shows Guardado for a save that an edit has overtaken", async () => {
    const pending: Array<() => void> = [];
    storage.saveProject.mockImplementation(() => new Promise<void>((resolve) => pending.push(resolve)));
    await start([project("p1")]);
    await advance(400);
    expect(pending).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Movimientos" }));
    fireEvent.click(screen.getByText("un cambio"));
    await advance();
    pending[0](); // the save of the state before the edit completes now
    await advance();
    expect(saveState()).toBe("Guardando…");
    await advance(400);
    pending[1]();
    await advance();
    expect(saveState()).toBe("Guardado");
  });

  it("reports a refused save and keeps the project in memory", async () => {
    storage.saveProject.mockRejectedValue(new Error("El navegador no pudo guardar el proyecto."));
    await start([project("p1")]);
    fireEvent.click(screen.getByRole("button", { name: "Movimientos" }));
    fireEvent.click(screen.getByText("un cambio"));
    await advance(400);
    expect(notice()).toContain("No se pudo guardar. Descarga un respaldo: El navegador no pudo guardar el proyecto.");
    expect(saveState()).toBe("Guardando…");
    expect(screen.getByTestId("operations").textContent).toBe("x");
  });

  it("writes a pending change before deleting the project", async () => {
    const order: string[] = [];
    storage.saveProject.mockImplementation(async (p) => void order.push("save " + p.operations.length));
    storage.deleteProject.mockImplementation(async (id) => void order.push("delete " + id));
    await start([project("p1"), project("p2")]);
    await advance(400);
    fireEvent.click(screen.getByRole("button", { name: "Movimientos" }));
    fireEvent.click(screen.getByText("un cambio"));
    await advance(100);
    fireEvent.click(screen.getByText("eliminar"));
    await advance();
    expect(order).toEqual(["save 0", "save 1", "delete p1"]);
    expect(notice()).toContain("Proyecto eliminado de este equipo.");
    expect((screen.getByLabelText("Proyecto activo") as HTMLSelectElement).value).toBe("p2");
    expect(screen.getByRole("heading", { name: "Proyecto p2" })).toBeTruthy();
  });
});

describe("notices", () => {
  it("are announced, replace each other, close on demand and vanish after 6500 ms", async () => {
    await start([]);
    fireEvent.click(screen.getByRole("button", { name: "Explorar un ejemplo" }));
    await advance();
    expect(screen.getByRole("heading", { name: "Ejemplo" })).toBeTruthy();
    // Importing opens the file chooser project mode draws, from any section.
    chooserClicks.length = 0;
    fireEvent.click(screen.getByRole("button", { name: /De tus documentos a tus libros/ }));
    expect(chooserClicks).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Movimientos" }));
    fireEvent.click(screen.getByText("importar"));
    expect(chooserClicks).toHaveLength(2);

    const avisar = () => fireEvent.click(screen.getByText("avisar"));
    avisar();
    const region = document.querySelector(".notice-region")!;
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.getAttribute("role")).toBe("status");
    expect(notice()).toContain("Aviso de prueba.");
    await advance(6499);
    expect(notice()).not.toBe("");
    await advance(1);
    expect(notice()).toBe("");

    avisar();
    await advance(3000);
    avisar();
    await advance(4000); // the second notice restarted the clock
    expect(notice()).not.toBe("");
    fireEvent.click(screen.getByRole("button", { name: "Cerrar aviso" }));
    expect(notice()).toBe("");
  });
});

describe("new project dialog", () => {
  it("creates only with a name and a period of 2025 or 2026", async () => {
    await start([]);
    fireEvent.click(screen.getByRole("button", { name: /Persona física/ }));
    const dialog = screen.getByRole("dialog", { name: "Un proyecto nuevo" });
    const name = within(dialog).getByLabelText("Nombre del proyecto") as HTMLInputElement;
    expect(document.activeElement).toBe(name);
    expect(name.placeholder).toBe("Ej. Comercializadora del Pacífico");
    expect(within(dialog).getByText("México · MXN · Actividad empresarial y profesional")).toBeTruthy();
    const create = within(dialog).getByRole("button", { name: "Crear proyecto" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);

    fireEvent.change(name, { target: { value: "  Taller Ruiz  " } });
    expect(create.disabled).toBe(false);
    fireEvent.change(within(dialog).getByLabelText("Periodo"), { target: { value: "" } });
    expect(create.disabled).toBe(true);
    fireEvent.submit(name);
    await advance();
    expect(engineCall.mock.calls.some(([op]) => op === "newProject")).toBe(false);

    fireEvent.change(within(dialog).getByLabelText("Periodo"), { target: { value: "2025-07" } });
    fireEvent.submit(name);
    await advance();
    expect(engineCall).toHaveBeenCalledWith("newProject", { mode: "individual", name: "Taller Ruiz", period: "2025-07" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(notice()).toContain("Proyecto creado. Empieza con tu apertura o importa documentos.");
    expect(storage.saveProject.mock.calls[0][0].name).toBe("Taller Ruiz");
  });
});
