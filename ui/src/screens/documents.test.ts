import { describe, expect, it, vi } from "vitest";
import type { Project, SourceDocument, WorkbookAudit } from "../lib/types";
import { kClosedRefusal } from "../shell/context";
import {
  confirmDocument,
  diagnosisView,
  documentOrigin,
  firstCharacters,
  importDocuments,
  kReimportToRepair,
  kReimportToReview,
  nextStep,
  omittedBytes,
  repairedCopyName,
  reviewWorkbook,
  saveRepairedCopy,
  statusPill,
  type DocumentDeps,
  type DocumentsWorkspace,
} from "./documents";
import { sampleProject } from "./testWorkspace";

vi.mock("../client", () => ({ engine: { call: vi.fn() }, invokeHost: vi.fn(), isDesktop: () => false }));

// ---- Stand-ins ----

/** A file of the given size without allocating it (90 MB of zeros would slow every run). */
function file(name: string, size = 100, type = ""): File {
  const made = new File(["x"], name, { type });
  Object.defineProperty(made, "size", { value: size });
  return made;
}

interface Log {
  busy: string[];
  notices: Array<[string, boolean]>;
  edits: Array<{ label?: string; before: Project; after: Project }>;
  added: Project[];
  sections: string[];
  diagnoses: Record<string, WorkbookAudit>;
}

/** The workspace members the flow uses, behaving as the shell's (editProject refuses a closed project). */
function workspace(project: Project | null, { refuseEdit = false } = {}): { ws: DocumentsWorkspace; log: Log } {
  const log: Log = { busy: [], notices: [], edits: [], added: [], sections: [], diagnoses: {} };
  let current = project;
  let running = 0;
  const ws: DocumentsWorkspace = {
    project,
    runBusy: async (label, task) => {
      running += 1;
      log.busy.push(label);
      try {
        return await task();
      } catch (error) {
        log.notices.push([(error as Error).message, true]);
        return undefined;
      } finally {
        running -= 1;
      }
    },
    setBusyLabel: (label) => {
      if (running > 0) log.busy.push(label);
    },
    addProject: async (added) => void log.added.push(added),
    editProject: async (change, label) => {
      if (!current || refuseEdit) return false;
      if (current.closed) {
        log.notices.push([kClosedRefusal, true]);
        return false;
      }
      const after = change(current);
      log.edits.push({ label, before: current, after });
      current = after;
      return true;
    },
    notify: (text, error = false) => void log.notices.push([text, error]),
    setSection: (section) => void log.sections.push(section),
    addDiagnoses: (added) => void Object.assign(log.diagnoses, added),
  };
  return { ws, log };
}

type Reply = Record<string, unknown>;

/** An engine answering beginImport and each importStep in turn; records every request. */
function engineWith(steps: Reply[], begin: Reply | Error = { view: { vista: true }, selection: { paso: 0 }, revisionLabel: "Antes de importar documentos", observationsHeading: "Observaciones de importación" }) {
  const requests: Array<{ op: string; args: Record<string, unknown> }> = [];
  let next = 0;
  const call = vi.fn(async (op: string, args: Record<string, unknown>) => {
    requests.push({ op, args });
    if (op === "beginImport") {
      if (begin instanceof Error) throw begin;
      return begin;
    }
    if (op === "importStep") return steps[next++];
    throw new Error("operación inesperada " + op);
  });
  return { call: call as unknown as DocumentDeps["call"], requests };
}

function deps(call: DocumentDeps["call"], overrides: Partial<DocumentDeps> = {}) {
  const logged: Array<[string, readonly string[]]> = [];
  const read = vi.fn(async (f: File) => "b64:" + f.name);
  const value: DocumentDeps = {
    call,
    readBase64: read,
    saveExport: vi.fn(async () => undefined),
    log: (heading, lines) => void logged.push([heading, lines]),
    ...overrides,
  };
  return { deps: value, logged, read };
}

function document(id: string, extra: Partial<SourceDocument> = {}): SourceDocument {
  return { id, name: id + ".xml", mime: "text/xml", hash: "h-" + id, importedAt: "2026-01-31T18:04:05.123Z", status: "pending", ...extra };
}

/** A step reply for files that each bring one document (and, for "op", one operation). */
function stepReply(items: Reply[], more: Reply = {}): Reply {
  return {
    files: items,
    diagnoses: {},
    observations: [],
    selection: { paso: 1 },
    notice: "1 documento importado. Confirma los movimientos antes de procesarlos.",
    noticeIsError: false,
    ...more,
  };
}

/** A file's summary and what it brings; `records` changes some of its lists. */
function imported(id: string, { records = {}, ...extra }: Reply & { records?: Reply } = {}): Reply {
  return {
    name: id + ".xml",
    failed: false,
    backup: false,
    status: "pending",
    keepsContent: true,
    records: { documents: [document(id)], operations: [], entries: [], bankTransactions: [], ...records },
    ...extra,
  };
}

function failed(name: string): Reply {
  return { name, failed: true, backup: false, status: "", firstFinding: "motivo" };
}

// ---- The import flow ----

describe("import flow", () => {
  it("reads the selection in steps, shows which file it reads and applies everything in one revision", async () => {
    const files = Array.from({ length: 25 }, (_, i) => file(`factura-${String(i + 1).padStart(3, "0")}.xml`));
    // Twenty files per step.
    const slices = [files.slice(0, 20), files.slice(20)];
    const replies = slices.map((slice, step) =>
      stepReply(
        slice.map((f, i) =>
          imported(
            f.name.replace(".xml", ""),
            // The second copy of a file within the selection keeps no original.
            step === 1 && i === 0
              ? { status: "duplicate", keepsContent: false }
              : { records: { operations: [{ id: `op-${step}-${i}`, confirmed: false }] } },
          ),
        ),
        {
          selection: { paso: step + 1 },
          notice: "25 documentos importados. Revisa las observaciones y confirma los datos.",
          observations: step === 1 ? ["Archivo ya importado"] : [],
          diagnoses: step === 0 ? { "factura-001": { formulaCount: 3, findings: [] } } : {},
        },
      ),
    );
    const engine = engineWith(replies);
    const { deps: d, logged } = deps(engine.call);
    const project = sampleProject();
    const { ws, log } = workspace(project);

    await importDocuments(ws, files, d);

    expect(log.busy).toEqual([
      "Leyendo documentos",
      "Leyendo documentos · 1 de 25: factura-001.xml",
      "Leyendo documentos · 21 de 25: factura-021.xml",
    ]);
    // The engine's copy leaves out contents and history; each step carries the previous selection.
    expect(engine.requests[0].op).toBe("beginImport");
    expect(engine.requests[0].args.project).toMatchObject({ id: project.id, revisions: [] });
    expect(engine.requests.slice(1).map((r) => (r.args.files as unknown[]).length)).toEqual([20, 5]);
    expect(engine.requests.slice(1).map((r) => r.args.selection)).toEqual([{ paso: 0 }, { paso: 1 }]);
    // The view is the one beginImport gave, the same object every time (its text is written once).
    const views = engine.requests.slice(1).map((r) => r.args.view);
    expect(views[0]).toEqual({ vista: true });
    expect(views.every((view) => view === views[0])).toBe(true);
    expect((engine.requests[1].args.files as unknown[])[0]).toEqual({ fileName: "factura-001.xml", mime: "", bytes: "b64:factura-001.xml" });

    expect(log.edits).toHaveLength(1);
    const { label, before, after } = log.edits[0];
    expect(label).toBe("Antes de importar documentos");
    expect(after.documents.map((d) => d.id)).toEqual(files.map((f) => f.name.replace(".xml", "")));
    expect(after.documents[0].contentBase64).toBe("b64:factura-001.xml");
    expect(after.documents[20].contentBase64).toBeUndefined();
    expect(after.operations.slice(0, before.operations.length)).toEqual(before.operations);
    expect(after.operations).toHaveLength(before.operations.length + 24);
    expect(log.diagnoses).toEqual({ "factura-001": { formulaCount: 3, findings: [] } });
    expect(log.sections).toEqual(["documents"]);
    expect(log.notices).toEqual([["25 documentos importados. Revisa las observaciones y confirma los datos.", false]]);
    expect(logged).toEqual([["Observaciones de importación", ["Archivo ya importado"]]]);
  });

  interface BadCase {
    name: string;
    files: File[];
    steps?: Reply[];
    begin?: Error;
    /** What the engine is sent for the first file, when a step is sent at all. */
    sent?: Reply;
    notices: Array<[string, boolean]>;
    /** The revision label when the (possibly empty) working copy is applied; null when nothing is. */
    applied: string | null;
    added?: number;
    logged?: Array<[string, string[]]>;
  }

  const kZero = "0 documentos importados. Revisa las observaciones y confirma los datos.";
  const kTooLarge = "escaneo.pdf: El archivo supera el límite de 80 MB.";
  const badCases: BadCase[] = [
    {
      name: "a 90 MB file is sent by name and size, never read",
      files: [file("escaneo.pdf", 90_000_000, "application/pdf")],
      steps: [stepReply([failed("escaneo.pdf")], { observations: [kTooLarge], notice: kZero, noticeIsError: true })],
      sent: { fileName: "escaneo.pdf", mime: "application/pdf", size: 90_000_000 },
      notices: [[kZero, true]],
      applied: "Antes de importar documentos",
      logged: [["Observaciones de importación", [kTooLarge]]],
    },
    {
      name: "a .json that is not a project is an observation naming the file",
      files: [file("notas.json")],
      steps: [
        stepReply([failed("notas.json")], {
          observations: ["notas.json: El archivo no es un proyecto Cuadrix compatible. Conserva el original y revisa su formato."],
          notice: kZero,
          noticeIsError: true,
        }),
      ],
      sent: { fileName: "notas.json", mime: "", bytes: "b64:notas.json" },
      notices: [[kZero, true]],
      applied: "Antes de importar documentos",
      logged: [["Observaciones de importación", ["notas.json: El archivo no es un proyecto Cuadrix compatible. Conserva el original y revisa su formato."]]],
    },
    {
      name: "a backup larger than the import limit is still read: it opens as a project",
      files: [file("respaldo.cuadrix", 90_000_000)],
      steps: [stepReply([{ name: "respaldo.cuadrix", failed: false, backup: true, status: "" }], { newProject: { id: "nuevo", name: "Tienda · respaldo" } })],
      sent: { fileName: "respaldo.cuadrix", mime: "", bytes: "b64:respaldo.cuadrix" },
      notices: [],
      applied: null,
      added: 1,
    },
    {
      name: "a backup after a CSV opens as a new project and the CSV's movements go nowhere",
      files: [file("estado.csv"), file("respaldo.cuadrix"), file("despues.csv")],
      steps: [
        stepReply([imported("estado", { records: { bankTransactions: [{ id: "b1" }] } }), { name: "respaldo.cuadrix", failed: false, backup: true, status: "" }], {
          newProject: { id: "nuevo", name: "Tienda · respaldo" },
        }),
      ],
      sent: { fileName: "estado.csv", mime: "", bytes: "b64:estado.csv" },
      notices: [],
      applied: null,
      added: 1,
    },
    {
      name: "a backup that fails normalisation is a failed file and the rest is imported",
      files: [file("roto.cuadrix"), file("estado.csv")],
      steps: [
        stepReply([failed("roto.cuadrix"), imported("estado")], {
          observations: ["roto.cuadrix: El proyecto no es compatible."],
          notice: "1 documento importado. Revisa las observaciones y confirma los datos.",
        }),
      ],
      sent: { fileName: "roto.cuadrix", mime: "", bytes: "b64:roto.cuadrix" },
      notices: [["1 documento importado. Revisa las observaciones y confirma los datos.", false]],
      applied: "Antes de importar documentos",
      logged: [["Observaciones de importación", ["roto.cuadrix: El proyecto no es compatible."]]],
    },
    {
      name: "a closed project is refused by the engine before any file is read",
      files: [file("estado.csv")],
      begin: new Error("Reabre el periodo para importar."),
      notices: [["Reabre el periodo para importar.", true]],
      applied: null,
    },
  ];

  it.each(badCases)("$name", async (c) => {
    const engine = engineWith(c.steps ?? [], c.begin);
    const { deps: d, logged, read } = deps(engine.call);
    const project = sampleProject();
    const { ws, log } = workspace(project);

    await importDocuments(ws, c.files, d);

    const steps = engine.requests.filter((r) => r.op === "importStep");
    if (c.sent) expect((steps[0].args.files as Reply[])[0]).toEqual(c.sent);
    else expect(steps).toEqual([]);
    expect(read.mock.calls.map(([f]) => f.name)).not.toContain("escaneo.pdf");
    expect(log.notices).toEqual(c.notices);
    expect(log.added).toHaveLength(c.added ?? 0);
    expect(logged).toEqual(c.logged ?? []);
    if (c.applied === null) {
      expect(log.edits).toEqual([]);
    } else {
      expect(log.edits.map((e) => e.label)).toEqual([c.applied]);
      expect(log.edits[0].after.bankTransactions).toEqual(log.edits[0].before.bankTransactions);
    }
  });

  it("a backup ends the flow: the files after it are never sent", async () => {
    const files = [file("estado.csv"), file("respaldo.cuadrix"), ...Array.from({ length: 12 }, (_, i) => file(`f${i}.xml`))];
    const engine = engineWith([stepReply([imported("estado"), { name: "respaldo.cuadrix", failed: false, backup: true, status: "" }], { newProject: { id: "nuevo" } })]);
    const { ws, log } = workspace(sampleProject());
    await importDocuments(ws, files, deps(engine.call).deps);
    expect(engine.requests.filter((r) => r.op === "importStep")).toHaveLength(1);
    expect(log.added).toEqual([{ id: "nuevo" }]);
    expect(log.sections).toEqual([]);
  });

  it("a file the page cannot read goes to the engine as unreadable, and a refused edit applies nothing", async () => {
    const engine = engineWith([stepReply([failed("perdido.xml"), imported("bueno")], { diagnoses: { bueno: { formulaCount: 1, findings: [] } } })]);
    const read = vi.fn(async (f: File) => {
      if (f.name === "perdido.xml") throw new DOMException("no", "NotReadableError");
      return "b64";
    });
    const { ws, log } = workspace(sampleProject(), { refuseEdit: true });
    await importDocuments(ws, [file("perdido.xml"), file("bueno.xml")], deps(engine.call, { readBase64: read }).deps);
    const sent = engine.requests[1].args.files as Reply[];
    expect(sent[0]).toEqual({
      fileName: "perdido.xml",
      mime: "",
      unreadable: "No se pudo leer el archivo en este equipo; comprueba que siga disponible y vuelve a elegirlo.",
    });
    expect(log.notices).toEqual([]);
    expect(log.diagnoses).toEqual({});
    expect(log.sections).toEqual([]);
  });

  it("a statement with hundreds of thousands of movements is merged whole", async () => {
    const movements = Array.from({ length: 300_000 }, (_, i) => ({ id: "b" + i }));
    const engine = engineWith([stepReply([imported("estado", { records: { bankTransactions: movements } })])]);
    const { ws, log } = workspace(sampleProject());
    await importDocuments(ws, [file("estado.csv", 30_000_000)], deps(engine.call).deps);
    const { before, after } = log.edits[0];
    expect(after.bankTransactions).toHaveLength(before.bankTransactions.length + 300_000);
    expect(after.bankTransactions.at(-1)).toEqual({ id: "b299999" });
  });

  it("does nothing without a project or without files", async () => {
    const engine = engineWith([]);
    await importDocuments(workspace(null).ws, [file("a.xml")], deps(engine.call).deps);
    await importDocuments(workspace(sampleProject()).ws, [], deps(engine.call).deps);
    expect(engine.requests).toEqual([]);
  });

  it("tells the engine what the contents and the history it does not get weigh", () => {
    const project: Project = {
      ...sampleProject(),
      documents: [document("a", { contentBase64: "x".repeat(40), text: "y".repeat(10), reviewNotes: ["abc"] })],
      revisions: [{ id: "r", at: "", label: "", snapshot: "s".repeat(7) }],
      revisionChunks: [["id1", "z".repeat(5)], ["id2"]],
    };
    expect(omittedBytes(project)).toBe(40 + 10 + 3 + 7 + 3 + 5 + 3);
  });
});

describe("steps of a selection", () => {
  const names = (step: File[]) => step.map((f) => f.name).join(",");

  it.each([
    { name: "twenty files per step", files: Array.from({ length: 25 }, (_, i) => file(`${i}.xml`)), start: 2, expected: Array.from({ length: 20 }, (_, i) => `${i + 2}.xml`).join(",") },
    { name: "the last files", files: [file("a.xml"), file("b.xml")], start: 1, expected: "b.xml" },
    { name: "at most two megabytes sent", files: [file("a.xml", 1_500_000), file("b.xml", 600_000)], start: 0, expected: "a.xml" },
    { name: "a file over two megabytes alone", files: [file("c.xlsx", 5_000_000), file("d.xml", 10)], start: 0, expected: "c.xlsx" },
    { name: "text recognition: a PDF alone", files: [file("b.PDF"), file("e.xml")], start: 0, expected: "b.PDF" },
    { name: "a picture ends the step before it", files: [file("a.xml"), file("d", 10, "image/webp")], start: 0, expected: "a.xml" },
    {
      name: "a file over the import limit is not sent and weighs nothing",
      files: [file("a.xml", 1_900_000), file("enorme.xlsx", 90_000_000), file("b.xml", 50_000)],
      start: 0,
      expected: "a.xml,enorme.xlsx,b.xml",
    },
    { name: "a backup over the import limit is sent, so it goes alone", files: [file("a.xml"), file("respaldo.cuadrix", 90_000_000)], start: 0, expected: "a.xml" },
  ])("$name", ({ files, start, expected }) => {
    expect(names(nextStep(files, start))).toBe(expected);
  });
});

// ---- Workbooks ----

describe("workbook review and repaired copy", () => {
  const workbook = document("libro", { name: "Libro.XLSX", contentBase64: "UEsDBA==" });
  const duplicate = document("copia", { name: "Libro.xlsx", status: "duplicate" });

  it.each([
    { name: "Revisar libro on a duplicate", run: reviewWorkbook, message: kReimportToReview },
    { name: "Copia revisada on a duplicate", run: saveRepairedCopy, message: kReimportToRepair },
  ])("$name fails with its sentence and asks the engine nothing", async ({ run, message }) => {
    const call = vi.fn();
    const { ws, log } = workspace(sampleProject());
    await run(ws, duplicate, deps(call as unknown as DocumentDeps["call"]).deps);
    expect(call).not.toHaveBeenCalled();
    expect(log.notices).toEqual([[message, true]]);
    expect(log.diagnoses).toEqual({});
  });

  it("Revisar libro keeps the diagnosis under the document", async () => {
    const audit = { formulaCount: 4, findings: [] };
    const call = vi.fn(async () => audit);
    const { ws, log } = workspace(sampleProject());
    await reviewWorkbook(ws, workbook, deps(call as unknown as DocumentDeps["call"]).deps);
    expect(call).toHaveBeenCalledWith("analyzeWorkbook", { bytes: "UEsDBA==", fileName: "Libro.XLSX" });
    expect(log.busy).toEqual(["Revisando libro"]);
    expect(log.diagnoses).toEqual({ libro: audit });
    expect(log.notices).toEqual([["Revisión completada. Consulta los hallazgos de este documento.", false]]);
  });

  it("Copia revisada saves the repaired bytes beside the original's name and keeps the diagnosis after it", async () => {
    const after = { formulaCount: 4, findings: [] };
    const call = vi.fn(async () => ({ data: "AQID", before: {}, after, changes: [{}, {}], pending: [{}] }));
    const saveExport = vi.fn(async () => undefined);
    const { ws, log } = workspace(sampleProject());
    await saveRepairedCopy(ws, workbook, deps(call as unknown as DocumentDeps["call"], { saveExport }).deps);
    expect(call).toHaveBeenCalledWith("repairWorkbook", { bytes: "UEsDBA==", fileName: "Libro.XLSX" });
    expect(saveExport).toHaveBeenCalledWith(new Uint8Array([1, 2, 3]), "Libro__revisada.xlsx");
    expect(log.busy).toEqual(["Preparando copia revisada"]);
    expect(log.diagnoses).toEqual({ libro: after });
    expect(log.notices).toEqual([["2 correcciones comprobables. 1 observaciones pendientes. El original permanece intacto.", false]]);
  });

  it("a cancelled save keeps no diagnosis and says why", async () => {
    const call = vi.fn(async () => ({ data: "", before: {}, after: { formulaCount: 0, findings: [] }, changes: [], pending: [] }));
    const saveExport = vi.fn(async () => {
      throw new Error("Exportación cancelada; no se guardó ningún archivo.");
    });
    const { ws, log } = workspace(sampleProject());
    await saveRepairedCopy(ws, workbook, deps(call as unknown as DocumentDeps["call"], { saveExport }).deps);
    expect(log.notices).toEqual([["Exportación cancelada; no se guardó ningún archivo.", true]]);
    expect(log.diagnoses).toEqual({});
  });

  it.each([
    ["Libro.xlsx", "Libro__revisada.xlsx"],
    ["Libro.XLSX", "Libro__revisada.xlsx"],
    ["practica.xlsx.xlsx", "practica.xlsx__revisada.xlsx"],
    ["sin extension", "sin extension__revisada.xlsx"],
  ])("the repaired copy of %s is %s", (name, expected) => {
    expect(repairedCopyName(name)).toBe(expected);
  });

  it("a diagnosis lists the first ten findings with their places", () => {
    const finding = (i: number, severity: "error" | "warning", cell: string | null) => ({
      sheet: "Hoja" + i,
      cell,
      message: "m" + i,
      suggestion: "s" + i,
      severity,
    });
    const many: WorkbookAudit = { formulaCount: 120, findings: Array.from({ length: 12 }, (_, i) => finding(i, i === 0 ? "error" : "warning", i === 1 ? null : "B" + i)) };
    const view = diagnosisView(many);
    expect(view.summary).toBe("120 fórmulas · 12 hallazgos");
    expect(view.findings).toHaveLength(10);
    expect(view.findings[0]).toEqual({ place: "Hoja0!B0", error: true, message: "m0", suggestion: "s0" });
    expect(view.findings[1].place).toBe("Hoja1");
    expect(view.findings[1].error).toBe(false);
    expect(view.note).toBe("El informe completo se incluye en la copia revisada.");
    expect(diagnosisView({ formulaCount: 3, findings: [finding(0, "warning", "A1")] }).note).toBe("");
    expect(diagnosisView({ formulaCount: 3, findings: [] }).note).toBe(
      "Sin errores detectados en las comprobaciones disponibles. No equivale a una auditoría contable completa.",
    );
  });
});

describe("document rows", () => {
  it.each([
    ["confirmed", "Revisado", "pill pill-success"],
    ["duplicate", "Duplicado", "pill"],
    ["pending", "Por revisar", "pill pill-warning"],
    ["otro", "Por revisar", "pill pill-warning"],
  ])("status %s shows %s", (status, text, className) => {
    expect(statusPill(status)).toEqual({ text, className });
  });

  it("names the UUID, else the import time", () => {
    expect(documentOrigin(document("a", { uuid: "AAAA-1" }))).toBe("UUID: AAAA-1");
    expect(documentOrigin(document("a"))).toMatch(/2026/);
    expect(documentOrigin(document("a"))).not.toMatch(/UUID/);
  });

  it("previews the first 18,000 characters, never half a character", () => {
    const long = "a".repeat(25_000);
    expect(firstCharacters(long)).toHaveLength(18_000);
    const astral = "😀".repeat(18_001);
    expect(Array.from(firstCharacters(astral))).toHaveLength(18_000);
    expect(firstCharacters("corto")).toBe("corto");
  });

  it("confirming a document changes that document only", () => {
    const project: Project = { ...sampleProject(), documents: [document("a"), document("b")] };
    const after = confirmDocument("b")(project);
    expect(after.documents.map((d) => d.status)).toEqual(["pending", "confirmed"]);
    expect(after.documents[0]).toBe(project.documents[0]);
  });
});
