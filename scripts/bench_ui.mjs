// Browser-mode timings with headless Chromium against a running `cuadrix serve`:
//  - first paint: navigation start to first contentful paint of a fresh page (no cache);
//  - confirm → figures: with a generated project open, from the click on "Confirmar movimiento"
//    until the overview shows the new "Ventas netas" (engine round trips included: the revision
//    snapshot and the ledger), the switch to "Resumen" made as soon as the row shows
//    "Confirmado".
//
//   node scripts/bench_ui.mjs URL PROJECT.json RUNS
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "ui", "package.json"));
const { chromium } = require("playwright-core");

const [url, projectFile, runsText] = process.argv.slice(2);
const runs = Number(runsText || "10");
const kProjectName = "Banco de pruebas 10k";

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const round = (value) => Math.round(value * 10) / 10;

async function firstPaint(browser) {
  const samples = [];
  for (let i = 0; i < Math.max(5, Math.ceil(runs / 2)); i += 1) {
    const context = await browser.newContext({ viewport: { width: 1440, height: 940 }, locale: "es-MX" });
    const page = await context.newPage();
    await page.goto(url, { waitUntil: "load" });
    const fcp = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const seen = performance.getEntriesByName("first-contentful-paint")[0];
          if (seen) return resolve(seen.startTime);
          new PerformanceObserver((list) => {
            const entry = list.getEntriesByName("first-contentful-paint")[0];
            if (entry) resolve(entry.startTime);
          }).observe({ type: "paint", buffered: true });
        }),
    );
    samples.push(fcp);
    await context.close();
  }
  return samples;
}

async function until(page, what, check, timeout = 120_000) {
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

async function confirmTimings(browser, project) {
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
  const figure = page
    .locator(".figure-card")
    .filter({ has: page.getByRole("heading", { name: "Ventas netas", exact: true }) })
    .locator(".figure-value");
  await until(page, "las cifras del proyecto", async () => (await figure.textContent()) !== "$0.00");

  const totals = [];
  const toRow = [];
  for (let run = 0; run < runs; run += 1) {
    const before = await figure.textContent();
    await section(page, "Movimientos");
    const button = page.getByRole("button", { name: "Confirmar movimiento" }).first();
    await button.waitFor({ state: "visible", timeout: 120_000 });
    await page.waitForTimeout(300);
    const result = await page.evaluate(async (previous) => {
      const started = performance.now();
      const target = document.querySelector('button[aria-label="Confirmar movimiento"]') ??
        [...document.querySelectorAll("button")].find((candidate) => candidate.textContent.trim() === "Confirmar movimiento");
      const row = target.closest("tr");
      const figureText = () => {
        for (const card of document.querySelectorAll(".figure-card")) {
          if (card.querySelector("h2")?.textContent === "Ventas netas") return card.querySelector(".figure-value")?.textContent;
        }
        return null;
      };
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      target.click();
      // The row turns "Confirmado" once the revision is taken and the project replaced.
      while (!row.isConnected || !row.textContent.includes("Confirmado") || row.textContent.includes("Por confirmar")) {
        if (performance.now() - started > 60_000) throw new Error("la fila no se confirmó");
        if (!row.isConnected) break;
        await frame();
      }
      const confirmed = performance.now() - started;
      for (const item of document.querySelectorAll(".sidebar .nav-item")) {
        if (item.textContent.trim() === "Resumen") item.click();
      }
      for (;;) {
        const shown = figureText();
        if (shown && shown !== previous) break;
        if (performance.now() - started > 60_000) throw new Error("las cifras no cambiaron");
        await frame();
      }
      return { total: performance.now() - started, confirmed };
    }, before);
    totals.push(result.total);
    toRow.push(result.confirmed);
  }
  if (errors.length) throw new Error("La página registró errores: " + errors.join(" | "));
  await context.close();
  return { totals, toRow };
}

async function main() {
  const project = JSON.parse(readFileSync(projectFile, "utf8"));
  project.id = crypto.randomUUID();
  project.name = kProjectName;
  project.updatedAt = new Date().toISOString();
  // Sales waiting for confirmation, one per run, so each confirmation moves "Ventas netas": none
  // that another operation relates to (a full return of it would leave the figure where it was).
  const related = new Set(project.operations.map((operation) => operation.relatedOperationId).filter(Boolean));
  let pending = 0;
  for (const operation of project.operations) {
    if (pending < runs && operation.type === "sale" && operation.confirmed !== false && !related.has(operation.id)) {
      operation.confirmed = false;
      pending += 1;
    }
  }
  const size = Buffer.byteLength(JSON.stringify(project));
  console.log(`Proyecto: ${project.operations.length} operaciones, ${(size / 1e6).toFixed(2)} MB de JSON, ${pending} ventas por confirmar`);

  const browser = await chromium.launch({
    executablePath: process.env.CUADRIX_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-dev-shm-usage"],
  });
  try {
    const paints = await firstPaint(browser);
    console.log(`Primer pintado (inicio de navegación → first-contentful-paint), ${paints.length} cargas: mediana ${round(median(paints))} ms [${paints.map(round).join(", ")}]`);
    const { totals, toRow } = await confirmTimings(browser, project);
    console.log(`Confirmar → fila confirmada, ${toRow.length} corridas: mediana ${round(median(toRow))} ms [${toRow.map(round).join(", ")}]`);
    console.log(`Confirmar → cifras del resumen actualizadas, ${totals.length} corridas: mediana ${round(median(totals))} ms [${totals.map(round).join(", ")}]`);
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
