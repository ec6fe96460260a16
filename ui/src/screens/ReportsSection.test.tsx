// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { kDesktopOnly } from "../client";
import type { JournalEntry, LedgerResult, Project, TrialBalanceRow } from "../lib/types";
import { kGoogleClientKey } from "../shell/googleClient";
import { kExportCancelled } from "../storage/exports";
import { kGoogleDesktopOnly, kGoogleNoClient } from "./reportExports";
import { ReportsSection } from "./ReportsSection";
import { FakeWorkspace, makeRecorder, sampleLedger, sampleProject, type Recorder } from "./testWorkspace";

type EngineReply = (args: Record<string, unknown>) => unknown;
const engineCall = vi.hoisted(() => vi.fn(async (_op: string, _args: Record<string, unknown>): Promise<unknown> => undefined));
// Only the engine is replaced: desktop detection and host commands follow window.cuadrix.
vi.mock("../client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../client")>()),
  engine: { call: engineCall },
}));

// The engine's answers by op; amountTotals adds cents exactly, as the engine does.
let replies: Record<string, EngineReply>;
const cents = (text: string) => {
  const [whole, fraction = ""] = text.replace("-", "").split(".");
  const value = BigInt(whole || "0") * 100n + BigInt((fraction + "00").slice(0, 2));
  return text.startsWith("-") ? -value : value;
};
const centsText = (value: bigint) => {
  const sign = value < 0n ? "-" : "";
  const abs = value < 0n ? -value : value;
  return `${sign}${abs / 100n}.${String(abs % 100n).padStart(2, "0")}`;
};
const engineSums: EngineReply = (args) =>
  (args.groups as Array<Array<{ debit: string }>>).map((group) => ({
    debit: centsText(group.reduce((total, line) => total + cents(line.debit), 0n)),
  }));

beforeEach(() => {
  replies = { amountTotals: engineSums };
  engineCall.mockImplementation(async (op, args) => {
    const reply = replies[op];
    if (!reply) throw new Error(`sin respuesta para ${op}`);
    return reply(args);
  });
  window.localStorage.clear();
});

afterEach(() => {
  cleanup();
  delete window.cuadrix;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function show(project: Project = sampleProject(), ledger: LedgerResult = sampleLedger()): Recorder {
  const recorder = makeRecorder();
  render(
    <FakeWorkspace project={project} ledger={ledger} recorder={recorder}>
      <ReportsSection />
    </FakeWorkspace>,
  );
  return recorder;
}

const openTab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));
const rowsOf = (table: HTMLElement, part: "tbody" | "tfoot" = "tbody") =>
  [...table.querySelectorAll(`${part} tr`)].map((row) => [...row.querySelectorAll("th, td")].map((cell) => cell.textContent));
const statement = (title: string) =>
  [...screen.getByRole("region", { name: title }).querySelectorAll(".statement-row")].map((row) => [
    row.querySelector("dt")?.textContent,
    row.querySelector("dd")?.textContent,
  ]);
const calls = (op: string) => engineCall.mock.calls.filter(([name]) => name === op).map(([, args]) => args);

describe("reports: title and tabs", () => {
  it("opens on the Balanza and marks the selected tab; arrows move between tabs", () => {
    show();
    expect(screen.getByText("DE LOS REGISTROS A LAS DECISIONES")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1, name: "Reportes" })).toBeTruthy();
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((tab) => tab.textContent)).toEqual(["Balanza", "Resultados", "Balance", "Diario", "Fiscal", "Bancos"]);
    expect(tabs.map((tab) => tab.getAttribute("aria-selected"))).toEqual(["true", "false", "false", "false", "false", "false"]);
    expect(screen.getByRole("tabpanel", { name: "Balanza" })).toBeTruthy();
    fireEvent.keyDown(tabs[0], { key: "ArrowLeft" });
    expect(screen.getByRole("tab", { name: "Bancos" }).getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(screen.getByRole("tab", { name: "Bancos" }));
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    expect(screen.getByRole("tabpanel", { name: "Balanza" })).toBeTruthy();
    // The export row and the note sit under every tab.
    for (const name of ["Balanza", "Diario", "Bancos"]) {
      openTab(name);
      expect(screen.getByRole("button", { name: "Abrir en Google Sheets" })).toBeTruthy();
      expect(screen.getByRole("button", { name: "Respaldo del proyecto" })).toBeTruthy();
      expect(screen.getByText("CONTPAQi requiere un perfil de producto y versión validado. Consulta su estado en Configuración.")).toBeTruthy();
    }
  });
});

describe("reports: Balanza", () => {
  const table = () => screen.getByRole("table", { name: "Balanza de comprobación" });

  it("hides the rows whose four amounts are zero and shows the engine's sums of every row", async () => {
    const ledger = sampleLedger();
    show(sampleProject(), ledger);
    expect(screen.getByText("enero de 2026 · MXN")).toBeTruthy();
    expect([...table().querySelectorAll("thead th")].map((th) => th.textContent)).toEqual([
      "CUENTA",
      "CONCEPTO",
      "DEBE",
      "HABER",
      "SALDO DEUDOR",
      "SALDO ACREEDOR",
    ]);
    const zero = (row: TrialBalanceRow) => [row.debit, row.credit, row.balanceDebit, row.balanceCredit].every((v) => Number(v) === 0);
    const shown = ledger.trialBalance.filter((row) => !zero(row));
    expect(shown.length).toBeLessThan(ledger.trialBalance.length);
    expect(rowsOf(table()).map((row) => row[0])).toEqual(shown.map((row) => row.account.code));
    expect(rowsOf(table())[0]).toEqual(["102.01", "Bancos nacionales", "$18,560.00", "$9,280.00", "$109,280.00", "$0.00"]);

    // Every row goes to the engine, hidden ones included, one column per amount.
    await waitFor(() => expect(rowsOf(table(), "tfoot")[0][2]).not.toBe("—"));
    const [asked] = calls("amountTotals") as Array<{ groups: Array<Array<{ debit: string }>> }>;
    expect(asked.groups).toHaveLength(4);
    expect(asked.groups[0].map((line) => line.debit)).toEqual(ledger.trialBalance.map((row) => row.debit));
    expect(asked.groups[3].map((line) => line.debit)).toEqual(ledger.trialBalance.map((row) => row.balanceCredit));
    const sums = { sums: (engineSums(asked) as Array<{ debit: string }>).map((totals) => totals.debit) };
    const money = (text: string) => new Intl.NumberFormat("es-MX", { style: "currency", currency: "MXN" }).format(Number(text));
    expect(rowsOf(table(), "tfoot")).toEqual([["Sumas", ...sums.sums.map(money)]]);
    expect(table().querySelector("tfoot th")?.getAttribute("colspan")).toBe("2");
  });

  it("adding an all-zero account leaves the rows and the Sumas as they were", async () => {
    const ledger = sampleLedger();
    show(sampleProject(), ledger);
    await waitFor(() => expect(rowsOf(table(), "tfoot")[0][2]).not.toBe("—"));
    const before = { rows: rowsOf(table()), sums: rowsOf(table(), "tfoot") };
    cleanup();

    const idle = ledger.trialBalance.find((row) => row.account.code === "101.01")!;
    const withIdle = { ...ledger, trialBalance: [...ledger.trialBalance, { ...idle, account: { ...idle.account, code: "101.99" } }] };
    show(sampleProject(), withIdle);
    await waitFor(() => expect(rowsOf(table(), "tfoot")[0][2]).not.toBe("—"));
    expect(rowsOf(table())).toEqual(before.rows);
    expect(rowsOf(table(), "tfoot")).toEqual(before.sums);
  });

  it("shows only what the engine added, after it answers, and its refusal", async () => {
    let answer: (value: unknown) => void = () => undefined;
    replies.amountTotals = () => new Promise((resolve) => (answer = resolve));
    show();
    // Nothing added on the page while the engine works.
    expect(rowsOf(table(), "tfoot")).toEqual([["Sumas", "—", "—", "—", "—"]]);
    await act(async () => answer([{ debit: "1.00" }, { debit: "2.00" }, { debit: "3.00" }, { debit: "4.50" }]));
    expect(rowsOf(table(), "tfoot")).toEqual([["Sumas", "$1.00", "$2.00", "$3.00", "$4.50"]]);
    cleanup();

    replies.amountTotals = () => {
      throw new Error("El importe «x» de la columna 1 no es un número; no se pudo sumar.");
    };
    show();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("El importe «x» de la columna 1 no es un número; no se pudo sumar."));
    expect(rowsOf(table(), "tfoot")).toEqual([["Sumas", "—", "—", "—", "—"]]);
  });
});

describe("reports: statements, journal and fiscal papers", () => {
  it("shows the income statement and the balance sheet with the engine's figures", () => {
    show();
    openTab("Resultados");
    const panel = screen.getByRole("region", { name: "Estado de resultados" });
    expect(within(panel).getByText("Comercial del Pacífico · Empresa").className).toBe("eyebrow");
    expect(within(panel).getByText("enero de 2026 · Pesos mexicanos")).toBeTruthy();
    expect(statement("Estado de resultados")).toEqual([
      ["Ventas netas", "$16,000.00"],
      ["Costo de ventas", "$8,000.00"],
      ["Gastos de operación", "$2,000.00"],
      ["Resultado del periodo", "$6,000.00"],
    ]);
    expect(panel.querySelector(".statement-row:last-child")?.className).toBe("statement-row total");
    openTab("Balance");
    expect(statement("Estado de situación financiera")).toEqual([
      ["Activo", "$118,560.00"],
      ["Pasivo", "$2,560.00"],
      ["Capital", "$110,000.00"],
      ["Resultado del periodo", "$6,000.00"],
      ["Diferencia", "$0.00"],
    ]);
  });

  it("lists the journal with the chart's account names, and «Cuenta no encontrada» for a code outside it", () => {
    const project = sampleProject();
    const ledger = sampleLedger();
    const stray: JournalEntry = {
      id: "stray",
      date: "2026-01-31",
      concept: "Ajuste a cuenta retirada",
      kind: "adjustment",
      sourceIds: [],
      lines: [
        { id: "s1", accountCode: "999.99", debit: "5.00", credit: "0.00" },
        { id: "s2", accountCode: "101.01", debit: "0.00", credit: "5.00" },
      ],
    };
    show(project, { ...ledger, entries: [...ledger.entries, stray] });
    openTab("Diario");
    expect(screen.getByText(`${ledger.entries.length + 1} asientos`)).toBeTruthy();
    const groups = [...screen.getByRole("table", { name: "Libro diario" }).querySelectorAll("tbody")];
    expect(groups).toHaveLength(ledger.entries.length + 1);
    expect(rowsOf(groups[0] as HTMLElement)).toEqual([
      ["Asiento de apertura confirmado01 ene 2026"],
      ["102.01", "Bancos nacionales", "$100,000.00", "$0.00"],
      ["115.01", "Almacén de mercancías", "$10,000.00", "$0.00"],
      ["301.01", "Capital / patrimonio", "$0.00", "$110,000.00"],
    ]);
    expect(rowsOf(groups.at(-1) as HTMLElement).slice(1)).toEqual([
      ["999.99", "Cuenta no encontrada", "$5.00", "$0.00"],
      ["101.01", "Caja", "$0.00", "$5.00"],
    ]);
  });

  it("mounts the entries of a long journal as the reader nears them", () => {
    const observed: Array<(entries: Array<{ isIntersecting: boolean }>) => void> = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(private readonly callback: (entries: Array<{ isIntersecting: boolean }>) => void) {}
        observe() {
          observed.push(this.callback);
        }
        disconnect() {}
      },
    );
    const ledger = sampleLedger();
    // One line each keeps the test quick; the count of entries is what matters.
    const base = { ...ledger.entries[1], lines: ledger.entries[1].lines.slice(0, 1) };
    const entries = Array.from({ length: 10000 }, (_, i) => ({ ...base, id: `e-${i}`, concept: `Asiento ${i}` }));
    show(sampleProject(), { ...ledger, entries });
    openTab("Diario");
    // Plain selectors: role queries walk the whole accessible tree and are slow on long tables.
    const groups = () => document.querySelectorAll(".journal-table tbody");
    expect(screen.getByText("10000 asientos")).toBeTruthy();
    expect(groups()).toHaveLength(60);
    act(() => observed.at(-1)!([{ isIntersecting: false }]));
    expect(groups()).toHaveLength(60);
    act(() => observed.at(-1)!([{ isIntersecting: true }]));
    expect(groups()).toHaveLength(180);
    expect(groups()[179].querySelector(".row-title")?.textContent).toBe("Asiento 179");
  }, 30000);

  it("heads the fiscal papers by regime and shows the worksheet, its gaps and its notes", () => {
    const ledger = sampleLedger();
    const recorder = show(sampleProject(), ledger);
    openTab("Fiscal");
    expect(screen.getByRole("heading", { name: "Papeles de trabajo · Persona moral, régimen general" })).toBeTruthy();
    expect(screen.getByText("Borrador").className).toBe("pill pill-muted");
    const figures = [...document.querySelectorAll(".fiscal-figures .figure-card")].map((card) => card.textContent);
    expect(figures).toEqual([
      "IVA cobrado$2,560.00Según cobros registrados",
      "IVA pagado$1,280.00Según pagos registrados",
      "Diferencia de IVA$1,280.00Consulta retenciones y observaciones",
    ]);
    expect(statement("ISR provisional · papel de trabajo")).toEqual([
      ["Ingresos considerados", "$16,000.00"],
      ["Deducciones consideradas", "$8,000.00"],
      ["Base de cálculo", "$1,920.00"],
      ["ISR provisional", "$576.00"],
    ]);
    for (const note of ledger.taxes.notes) expect(screen.getByText(note)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Completar datos fiscales" }));
    expect(recorder.setSection).toHaveBeenCalledWith("settings");
    cleanup();

    const cases: Array<[string, string]> = [
      ["612", "Persona física, actividad empresarial/profesional"],
      ["", "Práctica académica"],
    ];
    for (const [regime, heading] of cases) {
      show({ ...sampleProject(), regime }, { ...ledger, taxes: { ...ledger.taxes, status: "incomplete", isr: null, isrBase: null } });
      openTab("Fiscal");
      expect(screen.getByRole("heading", { name: `Papeles de trabajo · ${heading}` })).toBeTruthy();
      expect(screen.getByText("Datos pendientes").className).toBe("pill pill-warning");
      expect(statement("ISR provisional · papel de trabajo").slice(2)).toEqual([
        ["Base de cálculo", "Faltan datos"],
        ["ISR provisional", "Faltan datos"],
      ]);
      cleanup();
    }
  });
});

describe("reports: Bancos", () => {
  it("shows the reconciliation and links or unlinks a bank movement with its revision label", async () => {
    const ledger = sampleLedger();
    const recorder = show(sampleProject(), { ...ledger, bankReconciliation: { ...ledger.bankReconciliation, unmatchedCount: 2 } });
    openTab("Bancos");
    expect(statement("Conciliación bancaria")).toEqual([
      ["Saldo contable de bancos", "$109,280.00"],
      ["Movimientos de estado de cuenta", "$109,280.00"],
      ["Diferencia por conciliar", "$0.00"],
    ]);
    expect(
      screen.getByText(
        "2 movimientos sin vincular. Importa tu estado bancario CSV con fecha, descripción e importe. El saldo del extracto se debe revisar con su apertura.",
      ),
    ).toBeTruthy();
    const table = screen.getByRole("region", { name: "Movimientos bancarios" }).querySelector("table") as HTMLElement;
    expect([...table.querySelectorAll("thead th")].map((th) => th.textContent)).toEqual([
      "FECHA",
      "MOVIMIENTO BANCARIO",
      "IMPORTE",
      "RELACIONAR CON",
    ]);
    expect(rowsOf(table).map((row) => row.slice(0, 3))).toEqual([
      ["03 ene 2026", "Pago compra OMEGA", "-$6,960.00"],
      ["12 ene 2026", "Cobro cliente", "$18,560.00"],
      ["16 ene 2026", "Pago gasto", "-$2,320.00"],
    ]);

    const chooser = screen.getByLabelText("Relacionar Pago compra OMEGA") as HTMLSelectElement;
    expect(chooser.value).toBe("demo-purchase");
    expect([...chooser.options].map((option) => option.text)).toEqual([
      "Por relacionar",
      "Compra 50 unidades OMEGA a $120 · $6,000.00",
      "Venta 80 unidades OMEGA a $200 · $16,000.00",
      "Cobro de la venta del 8 de enero · $16,000.00",
      "Gasto administrativo confirmado · $2,000.00",
    ]);

    fireEvent.change(chooser, { target: { value: "" } });
    await waitFor(() => expect(recorder.edits).toHaveLength(1));
    const unlinked = recorder.edits[0];
    expect(unlinked.label).toBe("Relacionar movimiento bancario");
    expect("matchedOperationId" in unlinked.after.bankTransactions[0]).toBe(false);
    expect(unlinked.after.bankTransactions.slice(1)).toEqual(unlinked.before.bankTransactions.slice(1));
    expect((screen.getByLabelText("Relacionar Pago compra OMEGA") as HTMLSelectElement).value).toBe("");

    const other = screen.getByLabelText("Relacionar Pago gasto") as HTMLSelectElement;
    fireEvent.change(other, { target: { value: "demo-purchase" } });
    await waitFor(() => expect(recorder.edits).toHaveLength(2));
    expect(recorder.edits[1].label).toBe("Relacionar movimiento bancario");
    expect(recorder.edits[1].after.bankTransactions[2].matchedOperationId).toBe("demo-purchase");
  });

  it("with thousands of options in all, finds the operation by search", async () => {
    const project = sampleProject();
    const base = project.operations[3];
    project.operations = Array.from({ length: 300 }, (_, i) => ({ ...base, id: `op-${i}`, description: `Gasto ${i}` }));
    project.operations[120] = { ...project.operations[120], description: "Pago de energía eléctrica", amount: "812.5" };
    const line = project.bankTransactions[0];
    // 300 operations × 70 lines: past what native lists draw quickly.
    project.bankTransactions = Array.from({ length: 70 }, (_, i) => ({ ...line, id: `b-${i}`, description: `Línea ${i}`, matchedOperationId: `op-${i}` }));
    project.bankTransactions[3] = { ...project.bankTransactions[3], matchedOperationId: "borrada" };
    project.bankTransactions[4] = { ...project.bankTransactions[4], matchedOperationId: undefined };
    const recorder = show(project);
    openTab("Bancos");
    expect(document.querySelectorAll("select")).toHaveLength(0);
    const field = (n: number) => screen.getByRole("combobox", { name: `Relacionar Línea ${n}` }) as HTMLInputElement;
    expect([0, 3, 4].map((n) => field(n).value)).toEqual(["Gasto 0 · $2,000.00", "Operación no encontrada", "Por relacionar"]);
    expect(screen.queryByRole("listbox")).toBeNull();

    fireEvent.focus(field(1));
    const options = () => within(screen.getByRole("listbox")).getAllByRole("option");
    expect(options()).toHaveLength(50);
    expect(options()[0].textContent).toBe("Por relacionar");
    expect(options()[2].getAttribute("aria-selected")).toBe("true");
    expect(screen.getByText("Escribe para buscar entre las 300 operaciones.")).toBeTruthy();
    // Any case, with or without accents.
    fireEvent.change(field(1), { target: { value: "ENERGIA" } });
    expect(options().map((option) => option.textContent)).toEqual(["Pago de energía eléctrica · $812.50"]);
    fireEvent.keyDown(field(1), { key: "Enter" });
    await waitFor(() => expect(recorder.edits).toHaveLength(1));
    expect(recorder.edits[0].label).toBe("Relacionar movimiento bancario");
    expect(recorder.edits[0].after.bankTransactions[1].matchedOperationId).toBe("op-120");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(field(1).value).toBe("Pago de energía eléctrica · $812.50");

    fireEvent.focus(field(2));
    fireEvent.change(field(2), { target: { value: "gasto 29" } });
    expect(options().map((option) => option.textContent)).toEqual(["Gasto 29 · $2,000.00", "Gasto 290 · $2,000.00", "Gasto 291 · $2,000.00", "Gasto 292 · $2,000.00", "Gasto 293 · $2,000.00", "Gasto 294 · $2,000.00", "Gasto 295 · $2,000.00", "Gasto 296 · $2,000.00", "Gasto 297 · $2,000.00", "Gasto 298 · $2,000.00", "Gasto 299 · $2,000.00"]);
    fireEvent.keyDown(field(2), { key: "ArrowDown" });
    fireEvent.keyDown(field(2), { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(field(2).value).toBe("Gasto 2 · $2,000.00");
    expect(recorder.edits).toHaveLength(1);

    fireEvent.focus(field(2));
    fireEvent.mouseDown(options()[0]);
    await waitFor(() => expect(recorder.edits).toHaveLength(2));
    expect("matchedOperationId" in recorder.edits[1].after.bankTransactions[2]).toBe(false);
    expect(field(2).value).toBe("Por relacionar");
  }, 30000);
});

describe("reports: exports", () => {
  const kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

  /** Records browser downloads: the Blob behind each address and the link that was clicked. */
  function recordDownloads() {
    const blobs = new Map<string, Blob>();
    const clicked: Array<{ name: string; blob: Blob | undefined; attached: boolean }> = [];
    vi.stubGlobal("URL", Object.assign(Object.create(URL), {
      createObjectURL: (blob: Blob) => {
        const address = `blob:prueba/${blobs.size}`;
        blobs.set(address, blob);
        return address;
      },
      revokeObjectURL: vi.fn(),
    }));
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ name: this.download, blob: blobs.get(this.href), attached: document.body.contains(this) });
    });
    return clicked;
  }

  // The page's Blob (jsdom's) is read the way a page reads one.
  const bytesOf = (blob: Blob | undefined) =>
    new Promise<Uint8Array>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(blob as Blob);
    });

  it("downloads the Excel workbook in browser mode under the engine's safe name and media type", async () => {
    const clicked = recordDownloads();
    replies.writeWorkbook = () => ({ bytes: btoa("PK\u0003\u0004libro") });
    replies.sanitizeExportName = () => ({ name: "Taller  Norte 2026__Cuadrix.xlsx", mediaType: kXlsxType });
    const imported = { id: "d1", name: "factura.xml", mime: "text/xml", hash: "h", importedAt: "2026-01-05T10:00:00.000Z", status: "confirmed" as const };
    const recorder = show({
      ...sampleProject(),
      name: "  Taller / Norte: 2026 ",
      documents: [{ ...imported, text: "<cfdi/>", contentBase64: "PGNmZGkvPg==" }],
    });
    fireEvent.click(screen.getByRole("button", { name: "Descargar Excel" }));
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith("Excel generado con fórmulas vinculadas y pendientes visibles."));
    expect(recorder.busy).toEqual(["Preparando Excel vinculado"]);
    const sent = calls("writeWorkbook")[0].project as Project;
    expect(sent.name).toBe("  Taller / Norte: 2026 ");
    // The workbook lists documents by name, hash and status; their contents stay in the page.
    expect(sent.documents).toEqual([imported]);
    // Slash and colon gone, inner spaces kept, outer ones trimmed; the engine makes it safe.
    expect(calls("sanitizeExportName")).toEqual([{ name: "Taller  Norte 2026__Cuadrix.xlsx" }]);
    expect(clicked).toHaveLength(1);
    expect(clicked[0].name).toBe("Taller  Norte 2026__Cuadrix.xlsx");
    expect(clicked[0].attached).toBe(true);
    expect(clicked[0].blob?.type).toBe(kXlsxType);
    expect(new TextDecoder().decode(await bytesOf(clicked[0].blob))).toBe("PK\u0003\u0004libro");
    expect(document.querySelector("a[download]")).toBeNull();
  });

  it("saves through the desktop host's dialog under the engine's name; a cancelled dialog is a notice", async () => {
    const host = vi.fn(async (_cmd: string, _args?: unknown): Promise<unknown> => true);
    window.cuadrix = { host, engine: vi.fn() };
    replies.writeWorkbook = () => ({ bytes: btoa("\u0000\u00ff\u0010") });
    replies.sanitizeExportName = (args) => ({ name: `seguro-${String(args.name).length}.xlsx`, mediaType: kXlsxType });
    const recorder = show({ ...sampleProject(), name: "Caja: chica?" });
    fireEvent.click(screen.getByRole("button", { name: "Descargar Excel" }));
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith("Excel generado con fórmulas vinculadas y pendientes visibles."));
    expect(calls("sanitizeExportName")).toEqual([{ name: "Caja chica__Cuadrix.xlsx" }]);
    expect(host).toHaveBeenCalledWith("save_export", { data: [0, 255, 16], name: "seguro-24.xlsx" });

    host.mockResolvedValueOnce(false);
    fireEvent.click(screen.getByRole("button", { name: "Descargar Excel" }));
    await waitFor(() => expect(recorder.notify).toHaveBeenLastCalledWith(kExportCancelled, true));
    host.mockRejectedValueOnce(new Error("El archivo supera el límite de exportación de 250 MB."));
    fireEvent.click(screen.getByRole("button", { name: "Descargar Excel" }));
    await waitFor(() =>
      expect(recorder.notify).toHaveBeenLastCalledWith("El archivo supera el límite de exportación de 250 MB.", true),
    );
  });

  it("writes the backup the engine makes, in UTF-8, under its name", async () => {
    const clicked = recordDownloads();
    const text = '{\n  "format": "Cuadrix",\n  "project": { "name": "Pacífico" }\n}';
    replies.backupFile = () => ({ name: "Comercial del Pacífico · Empresa.cuadrix", text });
    replies.sanitizeExportName = (args) => ({ name: args.name, mediaType: "application/json" });
    const recorder = show();
    fireEvent.click(screen.getByRole("button", { name: "Respaldo del proyecto" }));
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith("Respaldo descargado. Guárdalo en un lugar privado."));
    expect(recorder.busy).toEqual(["Guardando respaldo"]);
    expect((calls("backupFile")[0].project as Project).id).toBe(sampleProject().id);
    expect(clicked.map((c) => c.name)).toEqual(["Comercial del Pacífico · Empresa.cuadrix"]);
    expect(clicked[0].blob?.type).toBe("application/json");
    const bytes = await bytesOf(clicked[0].blob);
    expect(bytes.length).toBe(new TextEncoder().encode(text).length);
    expect(new TextDecoder().decode(bytes)).toBe(text);
  });

  it("refuses the Google export in browser mode or without a client, before any work", async () => {
    const recorder = show();
    fireEvent.click(screen.getByRole("button", { name: "Abrir en Google Sheets" }));
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith(kGoogleDesktopOnly, true));
    expect(recorder.busy).toEqual(["Creando Google Sheets"]);
    cleanup();

    const host = vi.fn(async () => "https://docs.google.com/spreadsheets/d/x");
    window.cuadrix = { host, engine: vi.fn() };
    const desktop = show();
    fireEvent.click(screen.getByRole("button", { name: "Abrir en Google Sheets" }));
    await waitFor(() => expect(desktop.notify).toHaveBeenCalledWith(kGoogleNoClient, true));
    expect(calls("googleExportArguments")).toEqual([]);
    expect(calls("writeWorkbook")).toEqual([]);
    expect(host).not.toHaveBeenCalled();
  });

  it("publishes with the stored client, then opens the sheet's address", async () => {
    window.localStorage.setItem(kGoogleClientKey, "123-abc.apps.googleusercontent.com");
    const host = vi.fn(async (cmd: string, _args?: unknown): Promise<unknown> =>
      cmd === "google_export" ? "https://docs.google.com/spreadsheets/d/nueva" : null,
    );
    window.cuadrix = { host, engine: vi.fn() };
    const grid = { clientConfig: "123-abc.apps.googleusercontent.com", title: "Comercial · 2026-01 · Cuadrix", sheets: [{}] };
    replies.googleExportArguments = () => grid;
    const recorder = show();
    fireEvent.click(screen.getByRole("button", { name: "Abrir en Google Sheets" }));
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith("Hoja creada en tu cuenta de Google."));
    expect(calls("googleExportArguments")).toEqual([
      { project: expect.objectContaining({ id: sampleProject().id }), clientConfig: "123-abc.apps.googleusercontent.com" },
    ]);
    expect(host.mock.calls).toEqual([
      ["google_export", grid],
      ["open_external", { url: "https://docs.google.com/spreadsheets/d/nueva" }],
    ]);
  });

  it("keeps the host's own refusal of the Google export as the notice", async () => {
    window.localStorage.setItem(kGoogleClientKey, "123-abc.apps.googleusercontent.com");
    window.cuadrix = { host: vi.fn(async () => Promise.reject(new Error(kDesktopOnly))), engine: vi.fn() };
    replies.googleExportArguments = () => ({ clientConfig: "x", title: "t", sheets: [] });
    const recorder = show();
    fireEvent.click(screen.getByRole("button", { name: "Abrir en Google Sheets" }));
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith(kDesktopOnly, true));
    expect(recorder.notify).not.toHaveBeenCalledWith("Hoja creada en tu cuenta de Google.");
  });
});
