// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Project, SourceDocument } from "../lib/types";
import { DocumentsSection, ImportChooser } from "./DocumentsSection";
import type { DocumentDeps } from "./documents";
import { FakeWorkspace, makeRecorder, sampleProject } from "./testWorkspace";

vi.mock("../client", () => ({ engine: { call: vi.fn() }, invokeHost: vi.fn(), isDesktop: () => false }));

afterEach(cleanup);

const kImportedAt = "2026-01-31T18:04:05.123Z";

function doc(id: string, extra: Partial<SourceDocument> = {}): SourceDocument {
  return { id, name: id + ".xml", mime: "text/xml", hash: "h" + id, importedAt: kImportedAt, status: "pending", ...extra };
}

const documents: SourceDocument[] = [
  doc("factura", { uuid: "6D7434A6-E3F2-47AD-9E4C-08849946AFA0", status: "confirmed", reviewNotes: ["Comprobante listo: detalle sugerencia"] }),
  doc("copia", { status: "duplicate" }),
  doc("libro", { name: "Práctica.XLSX", contentBase64: "UEsDBA==", text: "a".repeat(25_000) }),
  doc("estado", { name: "estado.csv", mime: "text/csv" }),
];

function withDocuments(list: SourceDocument[] = documents): Project {
  return { ...sampleProject(), documents: list };
}

function fakeDeps(overrides: Partial<DocumentDeps> = {}): DocumentDeps {
  return {
    call: vi.fn(async () => {
      throw new Error("sin motor");
    }) as unknown as DocumentDeps["call"],
    readBase64: vi.fn(async () => "AA=="),
    saveExport: vi.fn(async () => undefined),
    log: vi.fn(),
    ...overrides,
  };
}

function show(project: Project | null = withDocuments(), deps: DocumentDeps = fakeDeps()) {
  const recorder = makeRecorder();
  render(
    <FakeWorkspace project={project} recorder={recorder}>
      <DocumentsSection deps={deps} />
    </FakeWorkspace>,
  );
  return recorder;
}

const rows = () => screen.getAllByRole("listitem").filter((item) => item.classList.contains("document-row"));
const rowOf = (name: string) => rows().find((row) => within(row).queryByText(name)) as HTMLElement;

describe("documents section", () => {
  it("shows the title, the drop zone and one row per document in project order", () => {
    show();
    expect(screen.getByText("EL ORIGEN DE TUS NÚMEROS")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1, name: "Documentos" })).toBeTruthy();
    expect(screen.getByText("Conserva los originales y revisa la información antes de incorporarla.")).toBeTruthy();
    expect(screen.getByText("Arrastra tus archivos aquí")).toBeTruthy();
    expect(screen.getByText("Excel, CFDI XML, CSV, PDF e imágenes · Los originales se conservan")).toBeTruthy();
    expect(screen.getByText("También puedes hacer clic para elegir archivos")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Archivos de este proyecto" })).toBeTruthy();
    expect(screen.getByText("4 documentos")).toBeTruthy();
    expect(screen.getByText("Guardados en este equipo")).toBeTruthy();
    expect(rows().map((row) => row.querySelector(".row-title")?.textContent)).toEqual(["factura.xml", "copia.xml", "Práctica.XLSX", "estado.csv"]);
  });

  it("each row: UUID or import time, status pill, workbook buttons only for .xlsx, the confirm button", () => {
    show();
    const invoice = rowOf("factura.xml");
    expect(within(invoice).getByText("UUID: 6D7434A6-E3F2-47AD-9E4C-08849946AFA0")).toBeTruthy();
    expect(within(invoice).getByText("Revisado").className).toBe("pill pill-success");
    expect(within(rowOf("copia.xml")).getByText("Duplicado").className).toBe("pill");
    expect(within(rowOf("estado.csv")).getByText("Por revisar").className).toBe("pill pill-warning");
    expect(within(rowOf("estado.csv")).getByText(/2026/)).toBeTruthy();
    expect(within(rowOf("Práctica.XLSX")).getByRole("button", { name: "Revisar libro" })).toBeTruthy();
    expect(within(rowOf("Práctica.XLSX")).getByRole("button", { name: "Copia revisada" })).toBeTruthy();
    expect(within(invoice).queryByRole("button", { name: "Revisar libro" })).toBeNull();
    for (const row of rows()) expect(within(row).getByRole("button", { name: "Confirmar revisión del documento" })).toBeTruthy();
  });

  it("extracted information: the notes, then the first 18,000 characters of the text, only when there is some", () => {
    show();
    expect(within(rowOf("estado.csv")).queryByText("Información extraída y observaciones")).toBeNull();
    const invoice = rowOf("factura.xml");
    const details = invoice.querySelector("details") as HTMLDetailsElement;
    details.open = true;
    fireEvent(details, new Event("toggle"));
    expect(within(invoice).getByText("Comprobante listo: detalle sugerencia").tagName).toBe("P");

    const book = rowOf("Práctica.XLSX").querySelector("details") as HTMLDetailsElement;
    book.open = true;
    fireEvent(book, new Event("toggle"));
    expect(book.querySelector("pre")?.textContent).toHaveLength(18_000);
  });

  it("confirming a document is a guarded edit with its revision label", () => {
    const recorder = show();
    fireEvent.click(within(rowOf("estado.csv")).getByRole("button", { name: "Confirmar revisión del documento" }));
    expect(recorder.edits.map((e) => e.label)).toEqual(["Confirmar documento"]);
    expect(recorder.latest?.documents.map((d) => d.status)).toEqual(["confirmed", "duplicate", "pending", "confirmed"]);
    expect(within(rowOf("estado.csv")).getByText("Revisado")).toBeTruthy();
  });

  it("the workbook's diagnosis appears under it after Revisar libro", async () => {
    const findings = Array.from({ length: 11 }, (_, i) => ({
      sheet: "Balanza",
      cell: "C" + (i + 2),
      message: "Referencia rota " + i,
      suggestion: "Corrige la referencia " + i,
      severity: i === 0 ? "error" : "warning",
    }));
    const call = vi.fn(async () => ({ formulaCount: 58, findings }));
    const recorder = show(withDocuments(), fakeDeps({ call: call as unknown as DocumentDeps["call"] }));
    fireEvent.click(within(rowOf("Práctica.XLSX")).getByRole("button", { name: "Revisar libro" }));
    const book = await waitFor(() => {
      const row = rowOf("Práctica.XLSX");
      within(row).getByText("Diagnóstico del libro");
      return row;
    });
    expect(within(book).getByText("58 fórmulas · 11 hallazgos")).toBeTruthy();
    expect(within(book).getAllByText(/^Referencia rota/)).toHaveLength(10);
    expect(within(book).getByText("Balanza!C2").className).toBe("pill pill-danger");
    expect(within(book).getByText("Balanza!C3").className).toBe("pill pill-warning");
    expect(within(book).getByText("El informe completo se incluye en la copia revisada.")).toBeTruthy();
    expect(recorder.notify).toHaveBeenCalledWith("Revisión completada. Consulta los hallazgos de este documento.");
  });

  it("Revisar libro on a duplicate workbook says to import the original again", async () => {
    const call = vi.fn();
    const recorder = show(withDocuments([doc("libro", { name: "Libro.xlsx", status: "duplicate" })]), fakeDeps({ call: call as unknown as DocumentDeps["call"] }));
    fireEvent.click(screen.getByRole("button", { name: "Revisar libro" }));
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith("Vuelve a importar el original para revisarlo.", true));
    expect(call).not.toHaveBeenCalled();
  });

  it("without documents: the empty state", () => {
    show(withDocuments([]));
    expect(screen.getByText("El proyecto todavía no tiene documentos")).toBeTruthy();
    expect(screen.getByText("Los XML facilitan la captura; las imágenes y documentos ambiguos necesitan confirmación.")).toBeTruthy();
    expect(screen.getByText("0 documentos")).toBeTruthy();
  });

  it("the button, a click on the drop zone and Enter or Space on it open the file chooser", () => {
    const recorder = show();
    fireEvent.click(screen.getByRole("button", { name: "Importar documentos" }));
    const zone = screen.getByRole("button", { name: /Arrastra tus archivos aquí/ });
    expect(zone.tabIndex).toBe(0);
    fireEvent.click(zone);
    fireEvent.keyDown(zone, { key: "Enter" });
    fireEvent.keyDown(zone, { key: " " });
    fireEvent.keyDown(zone, { key: "a" });
    expect(recorder.openImport).toHaveBeenCalledTimes(4);
  });

  it("files dropped anywhere on the section are imported", async () => {
    const call = vi.fn(async (op: string) => {
      if (op === "beginImport") return { view: {}, selection: {}, revisionLabel: "Antes de importar documentos", observationsHeading: "Observaciones de importación" };
      return {
        files: [
          {
            name: "nueva.xml",
            failed: false,
            backup: false,
            keepsContent: true,
            records: { documents: [doc("nueva")], operations: [], entries: [], bankTransactions: [] },
          },
        ],
        diagnoses: {},
        observations: [],
        selection: {},
        notice: "1 documento importado. Confirma los movimientos antes de procesarlos.",
        noticeIsError: false,
      };
    });
    const recorder = show(withDocuments([]), fakeDeps({ call: call as unknown as DocumentDeps["call"] }));
    const section = document.querySelector(".documents-section") as HTMLElement;
    const dropped = new File(["<a/>"], "nueva.xml", { type: "text/xml" });
    const dataTransfer = { types: ["Files"], files: [dropped], dropEffect: "none" };
    fireEvent.dragOver(section, { dataTransfer });
    expect(section.classList.contains("dragging")).toBe(true);
    await act(async () => {
      fireEvent.drop(screen.getByText("Archivos de este proyecto"), { dataTransfer });
    });
    await waitFor(() => expect(recorder.edits.map((e) => e.label)).toEqual(["Antes de importar documentos"]));
    expect(section.classList.contains("dragging")).toBe(false);
    expect(recorder.latest?.documents.map((d) => d.contentBase64)).toEqual(["AA=="]);
    expect(recorder.busy).toEqual(["Leyendo documentos", "Leyendo documentos · 1 de 1: nueva.xml"]);
    expect(recorder.setSection).toHaveBeenCalledWith("documents");
    expect(rows()).toHaveLength(1);
  });

  it("dragging text over the section is left to the page", () => {
    show();
    const section = document.querySelector(".documents-section") as HTMLElement;
    fireEvent.dragOver(section, { dataTransfer: { types: ["text/plain"], files: [] } });
    expect(section.classList.contains("dragging")).toBe(false);
  });
});

describe("the workspace's file chooser", () => {
  it("imports what is chosen and clears itself so the same file can be chosen again", async () => {
    const call = vi.fn(async () => {
      throw new Error("Reabre el periodo para importar.");
    });
    const recorder = makeRecorder();
    const ref = createRef<HTMLInputElement>();
    render(
      <FakeWorkspace project={withDocuments()} recorder={recorder}>
        <ImportChooser ref={ref} deps={fakeDeps({ call: call as unknown as DocumentDeps["call"] })} />
      </FakeWorkspace>,
    );
    const input = ref.current!;
    expect(input.multiple).toBe(true);
    expect(input.accept).toBe(".xlsx,.xml,.csv,.pdf,.png,.jpg,.jpeg,.webp,.json,.cuadrix");
    expect(input.getAttribute("aria-label")).toBe("Seleccionar documentos");
    fireEvent.change(input, { target: { files: [new File(["a"], "a.csv")] } });
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith("Reabre el periodo para importar.", true));
    expect(call).toHaveBeenCalledWith("beginImport", expect.anything());
    expect(input.value).toBe("");
  });
});
