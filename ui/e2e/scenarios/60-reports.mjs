// Review and reports on the business sample with its purchase still to confirm: the review
// cards are the engine's findings in its order, every report tab shows the engine's figures
// (the Balanza's "Sumas" are the engine's sums of its rows), unlinking and linking a bank
// movement moves the count of unmatched movements and leaves revisions, and the Excel workbook
// (its trial balance totals checked in LibreOffice) and the backup download under their safe
// names. Leaves "Pacífico / reportes: enero" open.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const artifacts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "e2e-artifacts");

const kProject = "Pacífico / reportes: enero";
// Linked to the collection, which is confirmed: unlinking it adds one unmatched movement.
const kCollectionBank = "Cobro cliente";

/** Calls an engine op from the page, with the session token, as the screens do. */
async function engineOp(t, op, args) {
  return t.page.evaluate(
    async ({ op, args }) => {
      const token = new URLSearchParams(location.search).get("t") ?? sessionStorage.getItem("cuadrix.serve.token") ?? "";
      const response = await fetch("/api/engine/" + op, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Cuadrix-Token": token },
        body: JSON.stringify(args),
      });
      const reply = await response.json();
      if (!("ok" in reply)) throw new Error(reply.error);
      return reply.ok;
    },
    { op, args },
  );
}

/** The engine's sum of each column of amounts (each column a group of debits). */
async function columnSums(t, columns) {
  const totals = await engineOp(t, "amountTotals", { groups: columns.map((column) => column.map((debit) => ({ debit }))) });
  return totals.map((group) => group.debit);
}

/** The stored record of the open project (the one named kProject). */
async function storedProject(t) {
  return t.page.evaluate(
    (name) =>
      new Promise((resolve, reject) => {
        const request = indexedDB.open("cuadrix-local-v1");
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const db = request.result;
          const read = db.transaction("projects", "readonly").objectStore("projects").getAll();
          read.onsuccess = () => {
            db.close();
            resolve(read.result.find((project) => project.name === name));
          };
          read.onerror = () => reject(read.error);
        };
      }),
    kProject,
  );
}

async function seedProject(t) {
  const project = await engineOp(t, "sampleProject", { mode: "business" });
  project.id = "e2e-reportes";
  project.name = kProject;
  project.updatedAt = new Date().toISOString();
  for (const operation of project.operations) if (operation.type === "purchase") operation.confirmed = false;
  await t.page.evaluate(
    (record) =>
      new Promise((resolve, reject) => {
        const request = indexedDB.open("cuadrix-local-v1");
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const db = request.result;
          const transaction = db.transaction("projects", "readwrite");
          transaction.objectStore("projects").put(record);
          transaction.oncomplete = () => {
            db.close();
            resolve();
          };
          transaction.onerror = () => reject(transaction.error);
        };
      }),
    project,
  );
}

const money = (t, text) =>
  t.page.evaluate(
    (value) => new Intl.NumberFormat("es-MX", { style: "currency", currency: "MXN", minimumFractionDigits: 2 }).format(Number(value)),
    text,
  );

/** The engine's LedgerResult of the project as stored now. */
async function engineLedger(t) {
  return engineOp(t, "buildLedger", { project: await storedProject(t) });
}

/**
 * The "SUMAS" row of the workbook's trial balance as LibreOffice computes it on opening the
 * file: [debit, credit, debit balance, credit balance] as numbers.
 */
function workbookSums(file) {
  const folder = mkdtempSync(path.join(os.tmpdir(), "cuadrix-lo-"));
  try {
    // Sheet 5 is "Balaza de comprobación"; a private profile keeps other LibreOffice runs apart.
    execFileSync(
      "soffice",
      [
        "--headless",
        `-env:UserInstallation=file://${folder}/perfil`,
        "--convert-to",
        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,5",
        "--outdir",
        folder,
        file,
      ],
      { timeout: 180_000, stdio: "ignore" },
    );
    const csv = readdirSync(folder).find((name) => name.endsWith(".csv"));
    if (!csv) throw new Error("LibreOffice no pudo abrir el Excel descargado.");
    const line = readFileSync(path.join(folder, csv), "utf8")
      .split("\n")
      .find((row) => row.startsWith(",SUMAS,"));
    if (!line) throw new Error("El Excel descargado no tiene la fila SUMAS en la balanza.");
    return line.split(",").slice(3, 7).map(Number);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** Label → value rows of the statement panel with that title. */
async function statementRows(t, title) {
  return t.page
    .getByRole("region", { name: title })
    .locator(".statement-row")
    .evaluateAll((rows) => rows.map((row) => [row.querySelector("dt").textContent.trim(), row.querySelector("dd").textContent.trim()]));
}

async function expectStatement(t, title, expected) {
  const want = JSON.stringify(expected);
  await t.until(
    `«${title}» debía mostrar ${want}`,
    async () => JSON.stringify(await statementRows(t, title)) === want,
    async () => JSON.stringify(await statementRows(t, title)),
  );
}

async function openTab(t, name) {
  await t.page.getByRole("tab", { name }).click();
  await t.hasText(t.page.getByRole("tab", { selected: true }), name, "la pestaña elegida");
}

export const scenarios = [
  {
    name: "revisión: las observaciones del motor, en su orden, y el paso al asistente",
    async run(t) {
      const { page } = t;
      await seedProject(t);
      await page.reload();
      await t.openMode("Empresa comercial");
      const chooser = page.getByLabel("Proyecto activo");
      await chooser.selectOption("e2e-reportes");
      await t.visible(page.getByRole("heading", { name: kProject, level: 1 }), "el proyecto de reportes");

      await t.section("Revisión");
      await t.visible(page.getByRole("heading", { name: "Revisión del proyecto", level: 1 }), "la revisión");
      const ledger = await engineLedger(t);
      const errors = ledger.issues.filter((issue) => issue.severity === "error").length;
      const warnings = ledger.issues.filter((issue) => issue.severity === "warning").length;
      const counters = page.locator(".review-counter");
      await t.hasText(counters.nth(0), `${errors}Por resolver`, "el contador de pendientes");
      await t.hasText(counters.nth(1), `${warnings}Observaciones`, "el contador de observaciones");
      await t.hasText(counters.nth(2), "3Operaciones confirmadas", "el contador de confirmadas");
      const titles = await page.locator(".issue-card h3").allTextContents();
      if (JSON.stringify(titles) !== JSON.stringify(ledger.issues.map((issue) => issue.title)))
        throw new Error(`Las tarjetas no siguen al motor: ${JSON.stringify(titles)}`);
      await t.shot("revision");
      if (titles.length > 0) {
        await page.locator(".issue-card").first().getByRole("button", { name: "Aclarar esta observación en el chat" }).click();
        await t.hasText(page.locator(".breadcrumb [aria-current]"), "Asistente", "la ubicación");
      }
    },
  },
  {
    name: "reportes: cada pestaña muestra las cifras del motor",
    async run(t) {
      const { page } = t;
      await t.section("Reportes");
      await t.visible(page.getByRole("heading", { name: "Reportes", level: 1 }), "los reportes");
      const ledger = await engineLedger(t);

      // Balanza: rows with amounts, and the engine's sums of all rows.
      const keys = ["debit", "credit", "balanceDebit", "balanceCredit"];
      const sums = await columnSums(t, keys.map((key) => ledger.trialBalance.map((row) => row[key])));
      const wanted = ["Sumas", ...(await Promise.all(sums.map((sum) => money(t, sum))))];
      const sumsRow = page.locator(".trial-table tfoot tr");
      await t.until(
        "la fila Sumas debía ser " + JSON.stringify(wanted),
        async () => JSON.stringify((await sumsRow.locator("th, td").allTextContents()).map((s) => s.trim())) === JSON.stringify(wanted),
        async () => JSON.stringify(await sumsRow.locator("th, td").allTextContents()),
      );
      const shownCodes = await page.locator(".trial-table tbody tr td:first-child").allTextContents();
      const nonZero = ledger.trialBalance.filter((row) => keys.some((key) => Number(row[key]) !== 0)).map((row) => row.account.code);
      if (JSON.stringify(shownCodes) !== JSON.stringify(nonZero)) throw new Error(`Filas de la balanza: ${JSON.stringify(shownCodes)}`);
      await t.shot("reportes-balanza");

      await openTab(t, "Resultados");
      const income = ledger.incomeStatement;
      await expectStatement(t, "Estado de resultados", [
        ["Ventas netas", await money(t, income.revenue)],
        ["Costo de ventas", await money(t, income.costOfSales)],
        ["Gastos de operación", await money(t, income.expenses)],
        ["Resultado del periodo", await money(t, income.profit)],
      ]);
      await t.shot("reportes-resultados");

      await openTab(t, "Balance");
      const balance = ledger.balanceSheet;
      await expectStatement(t, "Estado de situación financiera", [
        ["Activo", await money(t, balance.assets)],
        ["Pasivo", await money(t, balance.liabilities)],
        ["Capital", await money(t, balance.equity)],
        ["Resultado del periodo", await money(t, balance.profit)],
        ["Diferencia", await money(t, balance.difference)],
      ]);
      await t.shot("reportes-balance");

      await openTab(t, "Diario");
      await t.visible(page.getByText(`${ledger.entries.length} asientos`), "el número de asientos");
      await t.shot("reportes-diario");

      await openTab(t, "Fiscal");
      await t.visible(page.getByRole("heading", { name: "Papeles de trabajo · Persona moral, régimen general" }), "el régimen");
      const taxes = ledger.taxes;
      const isr = (value) => (value === null ? "Faltan datos" : money(t, value));
      await expectStatement(t, "ISR provisional · papel de trabajo", [
        ["Ingresos considerados", await money(t, taxes.taxableRevenue)],
        ["Deducciones consideradas", await money(t, taxes.deductions)],
        ["Base de cálculo", await isr(taxes.isrBase)],
        ["ISR provisional", await isr(taxes.isr)],
      ]);
      await t.shot("reportes-fiscal");

      await openTab(t, "Bancos");
      const bank = ledger.bankReconciliation;
      await expectStatement(t, "Conciliación bancaria", [
        ["Saldo contable de bancos", await money(t, bank.ledgerBalance)],
        ["Movimientos de estado de cuenta", await money(t, bank.statementBalance)],
        ["Diferencia por conciliar", await money(t, bank.difference)],
      ]);
      await t.shot("reportes-bancos");
    },
  },
  {
    name: "reportes: desvincular y vincular un movimiento bancario",
    async run(t) {
      const { page } = t;
      // The reconciliation's figures do not depend on links; the count of unmatched movements does.
      const note = page.locator(".report-note").filter({ hasText: "movimientos sin vincular" });
      const count = async () => Number(/^(\d+) movimientos/.exec((await note.textContent())?.trim() ?? "")?.[1]);
      const before = await count();
      const chooser = page.getByLabel("Relacionar " + kCollectionBank);
      const linked = await chooser.inputValue();
      if (!linked) throw new Error("El cobro debía estar relacionado con su operación.");
      await chooser.selectOption("");
      await t.until("debía haber un movimiento más sin vincular", async () => (await count()) === before + 1, async () => String(await count()));
      await t.until("el proyecto guardado debía quedar sin el vínculo", async () => {
        const stored = await storedProject(t);
        return !("matchedOperationId" in stored.bankTransactions.find((tx) => tx.description === kCollectionBank));
      });
      await page.getByLabel("Relacionar " + kCollectionBank).selectOption(linked);
      await t.until("el vínculo debía volver", async () => (await count()) === before, async () => String(await count()));
      await t.saved();
      await page.getByRole("button", { name: "Historial de revisiones" }).click();
      const labels = await t.dialog("Historial de revisiones").locator(".revision-list li strong").allTextContents();
      if (labels.filter((label) => label.trim() === "Relacionar movimiento bancario").length !== 2)
        throw new Error(`Faltan revisiones del vínculo: ${JSON.stringify(labels)}`);
      await page.keyboard.press("Escape");
    },
  },
  {
    name: "reportes: Excel y respaldo se descargan con nombres seguros; Google pide la aplicación",
    async run(t) {
      const { page } = t;
      const [excel] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Descargar Excel" }).click()]);
      if (excel.suggestedFilename() !== "Pacífico  reportes enero__Cuadrix.xlsx")
        throw new Error("Nombre del Excel: " + excel.suggestedFilename());
      await t.expectNotice("Excel generado con fórmulas vinculadas y pendientes visibles.");
      const excelPath = path.join(artifacts, "reportes-descarga.xlsx");
      await excel.saveAs(excelPath);
      if (readFileSync(excelPath).subarray(0, 2).toString() !== "PK") throw new Error("El Excel descargado no es un libro .xlsx.");

      // LibreOffice opens it; its balances add up to the screen's "Sumas", and its Debe and
      // Haber carry the opening entry besides (the screen's columns are the period's movements).
      await t.section("Reportes");
      await openTab(t, "Balanza");
      const sumsCells = page.locator(".trial-table tfoot td");
      await t.until("la fila Sumas debía tener cifras", async () => !(await sumsCells.allTextContents()).includes("—"));
      const screenSums = (await sumsCells.allTextContents()).map((text) => text.trim());
      const ledger = await engineLedger(t);
      const column = (...keys) => keys.flatMap((key) => ledger.trialBalance.map((row) => row[key]));
      const sums = await columnSums(t, [
        column("debit", "openingDebit"),
        column("credit", "openingCredit"),
        column("balanceDebit"),
        column("balanceCredit"),
      ]);
      const opened = workbookSums(excelPath);
      if (JSON.stringify(opened) !== JSON.stringify(sums.map(Number)))
        throw new Error(`SUMAS del Excel ${JSON.stringify(opened)}; el motor da ${JSON.stringify(sums)}`);
      const shownBalances = [await money(t, String(opened[2])), await money(t, String(opened[3]))];
      if (JSON.stringify(screenSums.slice(2)) !== JSON.stringify(shownBalances))
        throw new Error(`Saldos de la pantalla ${JSON.stringify(screenSums)}; el Excel ${JSON.stringify(opened)}`);

      const [backup] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Respaldo del proyecto" }).click()]);
      if (backup.suggestedFilename() !== "Pacífico _ reportes_ enero.cuadrix") throw new Error("Nombre del respaldo: " + backup.suggestedFilename());
      await t.expectNotice("Respaldo descargado. Guárdalo en un lugar privado.");
      const backupPath = path.join(artifacts, "reportes-respaldo.cuadrix");
      await backup.saveAs(backupPath);
      const saved = JSON.parse(readFileSync(backupPath, "utf8"));
      if (saved.format !== "Cuadrix" || saved.project?.name !== kProject) throw new Error("El respaldo no guarda el proyecto.");

      await page.getByRole("button", { name: "Abrir en Google Sheets" }).click();
      await t.expectNotice("La exportación a tu cuenta de Google requiere la aplicación de escritorio.");
    },
  },
  {
    name: "configuración: un client ID de Google sobrevive a recargar, un JSON de credenciales no",
    async run(t) {
      const { page } = t;
      const field = () => page.getByLabel("Client ID o JSON OAuth de escritorio");
      const reopen = async () => {
        await page.reload();
        await t.openMode("Empresa comercial");
        await t.section("Configuración");
        await t.visible(field(), "el campo del cliente de Google");
      };
      await t.section("Configuración");
      await field().fill("  123456789012-abc.apps.googleusercontent.com ");
      await t.shot("configuracion-google");
      await reopen();
      await t.until("el client ID debía seguir", async () => (await field().inputValue()) === "123456789012-abc.apps.googleusercontent.com");
      await field().fill('{"installed":{"client_id":"1-a.apps.googleusercontent.com","client_secret":"x"}}');
      await reopen();
      await t.until("el JSON no debía guardarse", async () => (await field().inputValue()) === "");
    },
  },
];
