// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { engineDouble } from "../lib/testEngine";
import type { Project } from "../lib/types";
import { kClosedRefusal } from "../shell/context";
import { confirmOperations, pendingOperations } from "./bulkConfirm";
import { MovementsSection } from "./MovementsSection";
import { FakeWorkspace, makeRecorder, sampleProject } from "./testWorkspace";

// The engine's answer of each test, and every request it got.
let answer: () => Promise<unknown> = () => Promise.reject(new Error("sin respuesta"));
const calls: Array<[string, Record<string, unknown>]> = [];
// The section's own figures (entry totals) come from the engine double and are not recorded.
vi.mock("../client", () => ({
  engine: {
    call: (op: string, args: Record<string, unknown>) => {
      if (op === "amountTotals") return engineDouble(op, args);
      calls.push([op, args]);
      return answer();
    },
  },
}));

beforeEach(() => {
  calls.length = 0;
});
afterEach(cleanup);

/** The sample and three proposals of two imported documents, as an import leaves them. */
function imported(): Project {
  const project = sampleProject();
  const proposal = (id: string, source: string) => ({ ...project.operations[0], id, description: "Propuesta " + id, sourceIds: [source], confirmed: false });
  return {
    ...project,
    documents: [
      { id: "doc-a", name: "factura-a.xml", mime: "text/xml", hash: "a", importedAt: "2026-01-31T00:00:00.000Z", status: "pending" },
      { id: "doc-b", name: "factura-b.xml", mime: "text/xml", hash: "b", importedAt: "2026-01-31T00:00:00.000Z", status: "pending" },
      { id: "doc-c", name: "vacio.xml", mime: "text/xml", hash: "c", importedAt: "2026-01-31T00:00:00.000Z", status: "pending" },
    ],
    operations: [...project.operations, proposal("p1", "doc-a"), proposal("p2", "doc-b"), proposal("p3", "doc-a")],
  };
}

function show(project: Project) {
  const recorder = makeRecorder();
  render(
    <FakeWorkspace project={project} recorder={recorder}>
      <MovementsSection />
    </FakeWorkspace>,
  );
  return recorder;
}

const scope = () => screen.getByLabelText("Movimientos por confirmar") as HTMLSelectElement;
const confirmAll = () => fireEvent.click(screen.getByRole("button", { name: "Confirmar pendientes" }));

describe("confirming pending operations in one step", () => {
  it("offers all pending operations and each document that has some", () => {
    show(imported());
    expect(Array.from(scope().options).map((o) => o.textContent)).toEqual([
      "Todos los pendientes (3)",
      "factura-a.xml (2)",
      "factura-b.xml (1)",
    ]);
  });

  it("confirms what the engine accepts in one revision and shows its notice", async () => {
    const notice = "1 movimiento confirmado. 1 movimiento no se confirmó: Operación fuera del periodo (Propuesta p3: 2026-02-01). Corrígelo y vuelve a confirmarlo.";
    answer = async () => ({ confirmed: ["p1"], refused: [{ id: "p3", description: "Propuesta p3", reason: "Operación fuera del periodo", detail: "" }], notice, noticeIsError: false });
    const recorder = show(imported());
    fireEvent.change(scope(), { target: { value: "doc-a" } });
    confirmAll();
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith(notice, false));
    const [op, args] = calls[0];
    expect(op).toBe("confirmOperations");
    expect(args.ids).toEqual(["p1", "p3"]);
    // The engine gets the ledger's input: no document contents, no history.
    expect((args.project as Project).revisions).toEqual([]);
    expect(recorder.busy).toEqual(["Confirmando movimientos"]);
    expect(recorder.edits.map((e) => e.label)).toEqual(["Confirmar movimientos"]);
    const confirmed = recorder.latest!.operations.filter((o) => o.confirmed).map((o) => o.id);
    expect(confirmed).toContain("p1");
    expect(confirmed).not.toContain("p3");
    expect(screen.getByText("5 confirmados de 7")).toBeTruthy();
  });

  it("all refused: nothing changes and the engine's error notice says why", async () => {
    answer = async () => ({ confirmed: [], refused: [], notice: "0 movimientos confirmados. …", noticeIsError: true });
    const recorder = show(imported());
    confirmAll();
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith("0 movimientos confirmados. …", true));
    expect(calls[0][1].ids).toEqual(["p1", "p2", "p3"]);
    expect(recorder.edits).toEqual([]);
  });

  it("a closed project is refused before asking the engine", () => {
    const recorder = show({ ...imported(), closed: true });
    confirmAll();
    expect(recorder.notify).toHaveBeenCalledWith(kClosedRefusal, true);
    expect(calls).toEqual([]);
  });

  it("an engine failure is an error notice and nothing changes", async () => {
    answer = () => Promise.reject(new Error("No se pudo comunicar con el motor de Cuadrix."));
    const recorder = show(imported());
    confirmAll();
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith("No se pudo comunicar con el motor de Cuadrix.", true));
    expect(recorder.edits).toEqual([]);
  });

  it("without pending operations the control is not shown", () => {
    const project = sampleProject();
    show({ ...project, operations: project.operations.map((o) => ({ ...o, confirmed: true })) });
    expect(screen.queryByRole("button", { name: "Confirmar pendientes" })).toBeNull();
  });
});

describe("pending operations and their confirmation", () => {
  it("lists pending ids overall and by document, in order", () => {
    const { all, byDocument } = pendingOperations(imported());
    expect(all.slice(-3)).toEqual(["p1", "p2", "p3"]);
    expect(byDocument).toEqual([
      { id: "doc-a", name: "factura-a.xml", operationIds: ["p1", "p3"] },
      { id: "doc-b", name: "factura-b.xml", operationIds: ["p2"] },
    ]);
  });

  it("confirms only the named operations and keeps the others' identity", () => {
    const project = imported();
    const after = confirmOperations(["p2", "nadie"])(project);
    expect(after.operations.filter((o) => o.confirmed).length).toBe(project.operations.filter((o) => o.confirmed).length + 1);
    expect(after.operations.find((o) => o.id === "p2")?.confirmed).toBe(true);
    after.operations.forEach((operation, index) => {
      if (operation.id !== "p2") expect(operation).toBe(project.operations[index]);
    });
  });
});
