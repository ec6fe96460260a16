// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Issue, LedgerResult, Project } from "../lib/types";
import { useWorkspace } from "../shell/context";
import { ReviewSection } from "./ReviewSection";
import { FakeWorkspace, makeRecorder, sampleLedger, sampleProject } from "./testWorkspace";

afterEach(cleanup);

// In the engine's order, which is not the order of severity.
const kIssues: Issue[] = [
  {
    id: "i-1",
    code: "COVERAGE",
    title: "Faltan documentos del periodo",
    detail: "No hay CFDI de gastos en enero.",
    suggestion: "Importa los CFDI recibidos.",
    severity: "warning",
  },
  {
    id: "i-2",
    code: "UNBALANCED",
    title: "La balanza no cuadra",
    detail: "Debe y haber difieren en 10.00.",
    suggestion: "Revisa el asiento manual de ajuste.",
    severity: "error",
    location: "Asiento manual · 2026-01-20",
  },
  {
    id: "i-3",
    code: "NOTE",
    title: "Periodo con pocas operaciones",
    detail: "Solo hay cuatro operaciones.",
    suggestion: "Confirma que incluiste todo el mes.",
    severity: "info",
  },
];

/** Shows the text the workspace keeps for the assistant's input. */
function ChatDraftProbe() {
  const { chatDraft } = useWorkspace();
  return <output data-testid="chat-draft">{chatDraft}</output>;
}

function show(issues: Issue[], project: Project = sampleProject(), counts = { errors: 0, warnings: 0 }) {
  const recorder = makeRecorder();
  const ledger: LedgerResult = { ...sampleLedger(), issues };
  render(
    <FakeWorkspace project={project} ledger={ledger} errorCount={counts.errors} warningCount={counts.warnings} recorder={recorder}>
      <ReviewSection />
      <ChatDraftProbe />
    </FakeWorkspace>,
  );
  return recorder;
}

const cards = () => within(screen.getByRole("list", { name: "Observaciones de la revisión" })).getAllByRole("listitem");
const kClosingNote =
  "Los libros importados tienen su propio diagnóstico en Documentos. Resolver una fórmula no confirma que todas las operaciones del ejercicio estén incluidas.";

describe("review section", () => {
  it("shows the counters and one card per issue in the engine's order, styled by severity", () => {
    const project = sampleProject();
    project.operations[1] = { ...project.operations[1], confirmed: false };
    show(kIssues, project, { errors: 1, warnings: 1 });
    expect(screen.getByText("ENTIENDE ANTES DE CORREGIR")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1, name: "Revisión del proyecto" })).toBeTruthy();
    const counters = [...document.querySelectorAll(".review-counter")].map((counter) => counter.textContent);
    expect(counters).toEqual(["1Por resolver", "1Observaciones", "3Operaciones confirmadas"]);

    expect(cards().map((card) => within(card).getByRole("heading").textContent)).toEqual(kIssues.map((i) => i.title));
    const pills = cards().map((card) => card.querySelector(".pill"));
    expect(pills.map((pill) => pill?.textContent)).toEqual(["Observación", "Por resolver", "Información"]);
    expect(pills.map((pill) => pill?.className)).toEqual(["pill pill-warning", "pill pill-danger", "pill pill-muted"]);
    expect(cards().map((card) => card.className)).toEqual([
      "issue-card issue-warning",
      "issue-card issue-error",
      "issue-card issue-info",
    ]);
    const error = cards()[1];
    expect(within(error).getByText("Asiento manual · 2026-01-20").tagName).toBe("SMALL");
    expect(within(error).getByText("Debe y haber difieren en 10.00.")).toBeTruthy();
    expect(within(error).getByText("Cómo resolverlo")).toBeTruthy();
    expect(within(error).getByText("Revisa el asiento manual de ajuste.")).toBeTruthy();
    expect(cards()[0].querySelector(".issue-location")).toBeNull();
    expect(screen.getByText(kClosingNote)).toBeTruthy();
    expect(screen.queryByText("Sin incidencias en las reglas disponibles")).toBeNull();
  });

  it("says so when the engine found nothing, and keeps the closing note", () => {
    show([]);
    expect(screen.getByRole("heading", { name: "Sin incidencias en las reglas disponibles" })).toBeTruthy();
    expect(
      screen.getByText(
        "Este resultado cubre los datos incorporados y las comprobaciones admitidas. Confirma que incluiste toda la información del periodo.",
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("list", { name: "Observaciones de la revisión" })).toBeNull();
    expect(screen.getByText(kClosingNote)).toBeTruthy();
  });

  it("hands an issue to the assistant: the input holds «Quiero aclarar: …», nothing is sent or changed", () => {
    const recorder = show(kIssues);
    fireEvent.click(within(cards()[1]).getByRole("button", { name: "Aclarar esta observación en el chat" }));
    expect(screen.getByTestId("chat-draft").textContent).toBe("Quiero aclarar: La balanza no cuadra");
    expect(recorder.setSection).toHaveBeenCalledWith("chat");
    expect(recorder.edits).toHaveLength(0);
    expect(recorder.notify).not.toHaveBeenCalled();

    // The title's button goes to the assistant without touching the waiting text.
    recorder.setSection.mockClear();
    fireEvent.click(screen.getByRole("button", { name: "Aclarar en el chat" }));
    expect(recorder.setSection).toHaveBeenCalledWith("chat");
    expect(screen.getByTestId("chat-draft").textContent).toBe("Quiero aclarar: La balanza no cuadra");
  });

  it("shows the engine's message while there is no LedgerResult", () => {
    const recorder = makeRecorder();
    render(
      <FakeWorkspace project={sampleProject()} ledger={null} ledgerError="El motor no respondió." recorder={recorder}>
        <ReviewSection />
      </FakeWorkspace>,
    );
    expect(screen.getByRole("alert").textContent).toBe("El motor no respondió.");
    expect(screen.queryByText("Revisión del proyecto")).toBeNull();
  });
});
