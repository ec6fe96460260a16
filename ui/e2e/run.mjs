#!/usr/bin/env node
// End-to-end run of the screens in browser mode: starts `cuadrix serve --port 0`, drives the
// page with headless Chromium (playwright-core) and runs every scenario file in
// e2e/scenarios/ in name order, all in one browser context so that later files continue from
// the state the earlier ones left (IndexedDB included). Builds nothing itself.
//
//   node ui/e2e/run.mjs path/to/cuadrix [--only substring] [--keep-going]
//
// A scenario file exports `scenarios`: an array of { name, run(t) } (see e2e/lib.mjs for `t`).
// Screenshots go to ui/e2e-artifacts/ at 1440×940 and 900×700. Exit status 1 when any
// scenario fails or the page logged an error.
import { spawn } from "node:child_process";
import { mkdirSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { createHarness } from "./lib.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.resolve(here, "..", "e2e-artifacts");

function parseArguments(argv) {
  const options = { binary: "", only: "", keepGoing: false };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === "--only") options.only = argv[++i] ?? "";
    else if (argv[i] === "--keep-going") options.keepGoing = true;
    else options.binary = argv[i];
  }
  if (!options.binary) {
    console.error("Uso: node ui/e2e/run.mjs RUTA/cuadrix [--only texto] [--keep-going]");
    process.exit(2);
  }
  return options;
}

/** Starts the server and resolves with its address (the first line it prints). */
function startServer(binary) {
  const child = spawn(path.resolve(binary), ["serve", "--port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  return new Promise((resolve, reject) => {
    let stdout = "";
    const timer = setTimeout(() => reject(new Error("cuadrix serve no imprimió su dirección en 30 s.\n" + stderr)), 30000);
    child.stdout.on("data", (chunk) => {
      stdout += chunk;
      const match = /(http:\/\/127\.0\.0\.1:\d+\/\?t=\S+)/.exec(stdout);
      if (match) {
        clearTimeout(timer);
        resolve({ child, url: match[1] });
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`cuadrix serve terminó (${code}) antes de dar su dirección.\n${stderr}`));
    });
  });
}

async function loadScenarios(only) {
  const folder = path.join(here, "scenarios");
  const files = readdirSync(folder).filter((name) => name.endsWith(".mjs")).sort();
  const all = [];
  for (const file of files) {
    const module = await import(pathToFileURL(path.join(folder, file)).href);
    for (const scenario of module.scenarios ?? []) all.push({ ...scenario, file });
  }
  return only ? all.filter((scenario) => scenario.name.includes(only)) : all;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  mkdirSync(artifacts, { recursive: true });
  const scenarios = await loadScenarios(options.only);
  const { child, url } = await startServer(options.binary);
  const browser = await chromium.launch({
    executablePath: process.env.CUADRIX_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-dev-shm-usage"],
  });
  const failures = [];
  let ran = 0;
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 940 }, locale: "es-MX" });
    const page = await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    page.on("console", (message) => {
      if (message.type() === "error") pageErrors.push(message.text());
    });
    const t = createHarness({ page, url, artifacts });
    for (const scenario of scenarios) {
      const started = Date.now();
      const errorsBefore = pageErrors.length;
      ran += 1;
      try {
        await scenario.run(t);
        const logged = pageErrors.slice(errorsBefore);
        if (logged.length > 0) throw new Error("La página registró errores:\n  " + logged.join("\n  "));
        console.log(`ok   ${scenario.name} (${Date.now() - started} ms)`);
      } catch (error) {
        failures.push(scenario.name);
        console.log(`FAIL ${scenario.name} [${scenario.file}]\n     ${String(error?.stack ?? error).split("\n").join("\n     ")}`);
        await t.shot("fallo-" + scenario.name).catch(() => {});
        if (!options.keepGoing) break;
      }
    }
    await context.close();
  } finally {
    await browser.close();
    child.kill("SIGTERM");
  }
  const skipped = scenarios.length - ran;
  console.log(
    `\n${ran - failures.length}/${scenarios.length} escenarios correctos` +
      (skipped > 0 ? ` (${skipped} sin ejecutar tras el fallo)` : "") +
      `; capturas en ${artifacts}`,
  );
  if (failures.length > 0 || scenarios.length === 0) process.exit(1);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
