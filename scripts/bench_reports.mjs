// Reports timings in browser mode with headless Chromium against a running `cuadrix serve`,
// with a generated project open (its ledger already computed):
//  - "Reportes" → "Diario": from the click on "Reportes" in the side bar, then on the "Diario"
//    tab as soon as the tabs show, until the first journal entries are on screen (next frame);
//  - "Diario" alone: from the click on the tab until its first entries are on screen;
//  - unlinking a bank movement ("Por relacionar") and linking it again, from the press on the
//    choice in the search chooser until the count of unmatched movements under the
//    reconciliation changes (engine round trips included: the revision snapshot and the
//    ledger). The reconciliation's figures do not depend on links.
//
//   node scripts/bench_reports.mjs URL PROJECT.json RUNS
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "ui", "package.json"));
const { chromium } = require("playwright-core");

const [url, projectFile, runsText] = process.argv.slice(2);
const runs = Number(runsText || "10");
const kProjectName = "Banco de pruebas de reportes";

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const round = (value) => Math.round(value * 10) / 10;
const line = (label, samples) =>
  console.log(`${label}, ${samples.length} corridas: mediana ${round(median(samples))} ms [${samples.map(round).join(", ")}]`);

async function until(page, what, check, timeout = 180_000) {
  const deadline = Date.now() + timeout;
  while (!(await check().catch(() => false))) {
    if (Date.now() > deadline) throw new Error("No ocurrió: " + what);
    await page.waitForTimeout(50);
  }
}

async function openMode(page) {
  await page.getByRole("button", { name: "Empresa comercial" }).first().click();
  await until(page, "el espacio de trabajo", async () => (await page.locator(".sidebar").count()) === 1 && (await page.locator(".loading-screen").count()) === 0);
}

async function section(page, label) {
  await page.locator(".sidebar .nav-item").filter({ has: page.locator(".nav-label", { hasText: new RegExp("^" + label + "$") }) }).click();
}

async function openProject(browser, project) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 940 }, locale: "es-MX" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(url);
  await openMode(page); // creates the browser's project store
  await page.evaluate(async (record) => {
    await new Promise((resolve, reject) => {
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
    });
  }, project);
  await page.reload();
  await openMode(page);
  const chooser = page.getByLabel("Proyecto activo");
  if ((await chooser.inputValue()) !== project.id) await chooser.selectOption(project.id);
  // The overview's figures mean the LedgerResult has arrived.
  const figure = page
    .locator(".figure-card")
    .filter({ has: page.getByRole("heading", { name: "Ventas netas", exact: true }) })
    .locator(".figure-value");
  await until(page, "las cifras del proyecto", async () => (await figure.textContent()) !== "$0.00");
  return { context, page, errors };
}

async function journalTimings(page) {
  const toJournal = [];
  const tabOnly = [];
  for (let run = 0; run < runs; run += 1) {
    await section(page, "Resumen");
    await until(page, "el resumen", async () => (await page.locator(".overview").count()) === 1);
    await page.waitForTimeout(300);
    const result = await page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const started = performance.now();
      for (const item of document.querySelectorAll(".sidebar .nav-item")) {
        if (item.textContent.trim() === "Reportes") item.click();
      }
      let tab = null;
      while (!(tab = [...document.querySelectorAll('[role="tab"]')].find((candidate) => candidate.textContent === "Diario"))) {
        if (performance.now() - started > 60_000) throw new Error("no aparecieron las pestañas");
        await frame();
      }
      const tabStarted = performance.now();
      tab.click();
      while (document.querySelectorAll(".journal-table tbody").length === 0) {
        if (performance.now() - started > 60_000) throw new Error("el diario no se mostró");
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      await frame();
      const ended = performance.now();
      return { total: ended - started, tab: ended - tabStarted, entries: document.querySelectorAll(".journal-table tbody").length };
    });
    toJournal.push(result.total);
    tabOnly.push(result.tab);
    if (run === 0) console.log(`Diario: ${result.entries} asientos montados al primer pintado`);
  }
  return { toJournal, tabOnly };
}

// From the press on a choice of the open chooser until the count of unmatched movements changes.
async function timeChoice(page, optionText) {
  return page.evaluate(async (optionText) => {
    const note = () => [...document.querySelectorAll(".report-note")].find((p) => p.textContent.includes("movimientos sin vincular"));
    const count = () => Number(/^(\d+) movimientos/.exec(note().textContent.trim())[1]);
    const option = [...document.querySelectorAll('[role="listbox"] [role="option"]')].find((o) => o.textContent === optionText);
    if (!option) throw new Error("no se encontró la opción " + optionText);
    const before = count();
    const started = performance.now();
    option.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    while (count() === before) {
      if (performance.now() - started > 60_000) throw new Error("el conteo sin vincular no cambió");
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return performance.now() - started;
  }, optionText);
}

async function linkTimings(page) {
  await page.getByRole("tab", { name: "Bancos" }).click();
  const fields = page.locator(".search-chooser input");
  await until(page, "los buscadores de operaciones", async () => (await fields.count()) > runs);
  const unlink = [];
  const link = [];
  for (let run = 0; run < runs; run += 1) {
    const field = fields.nth(run);
    const linked = await field.inputValue();
    if (linked === "Por relacionar") throw new Error("el movimiento debía estar relacionado");
    await page.waitForTimeout(500);
    await field.focus();
    await page.getByRole("listbox").waitFor();
    unlink.push(await timeChoice(page, "Por relacionar"));
    await page.waitForTimeout(500);
    await field.focus();
    await field.fill(linked);
    await until(page, "la operación buscada", async () => (await page.getByRole("option", { name: linked, exact: true }).count()) > 0);
    link.push(await timeChoice(page, linked));
  }
  return { unlink, link };
}

async function main() {
  const project = JSON.parse(readFileSync(projectFile, "utf8"));
  project.id = crypto.randomUUID();
  project.name = kProjectName;
  project.updatedAt = new Date().toISOString();
  const linked = (project.bankTransactions ?? []).filter((tx) => tx.matchedOperationId).length;
  const size = Buffer.byteLength(JSON.stringify(project));
  console.log(
    `Proyecto: ${project.operations.length} operaciones, ${(project.bankTransactions ?? []).length} movimientos bancarios (${linked} relacionados), ${(size / 1e6).toFixed(2)} MB de JSON`,
  );
  const browser = await chromium.launch({
    executablePath: process.env.CUADRIX_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-dev-shm-usage"],
  });
  try {
    const { context, page, errors } = await openProject(browser, project);
    const { toJournal, tabOnly } = await journalTimings(page);
    line("Clic en «Reportes» y en «Diario» → primeros asientos en pantalla", toJournal);
    line("Clic en la pestaña «Diario» → primeros asientos en pantalla", tabOnly);
    const { unlink, link } = await linkTimings(page);
    line("«Por relacionar» → conteo sin vincular actualizado", unlink);
    line("Relacionar de nuevo → conteo sin vincular actualizado", link);
    if (errors.length) throw new Error("La página registró errores: " + errors.join(" | "));
    await context.close();
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
