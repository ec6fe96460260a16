// Import of a selection of files into a large project, end to end through the engine ops the
// documents screen calls, against a running `cuadrix serve` (browser mode's HTTP channel). The
// screens' own code runs: the engine client (with its changes channel), the documents flow
// (ui/src/screens/documents.ts: the engine's copy of the project, the steps, the merge) with the
// workspace reduced to what it needs, the revision taken as the shell takes it (newRevision) and
// the ledger recomputed as the screens recompute it. Prints every run and the medians.
//
//   (cd ui && npx vite-node --root .. ../scripts/bench_documents.ts URL PROJECT.json RUNS FILE…)
import { readFileSync } from "node:fs";
import path from "node:path";
import { engine } from "../ui/src/client";
import { buildLedgerThroughEngine } from "../ui/src/lib/ledger";
import type { Project } from "../ui/src/lib/types";
import { confirmPending, pendingOperations } from "../ui/src/screens/bulkConfirm";
import { importDocuments, type DocumentDeps, type DocumentsWorkspace } from "../ui/src/screens/documents";
import { withRevision } from "../ui/src/shell/state";

const [url, projectFile, runsText, ...paths] = process.argv.slice(2);
const runs = Number(runsText || "7");
const address = new URL(url);
// The server's process, whose processor time is counted with the page's: on a machine shared
// with other work the wall time says more about the others than about the import.
const serverPid = process.env.BENCH_SERVER_PID ?? "";

// The page's surroundings: its address (the session token) and relative requests to the server.
const kept = new Map<string, string>();
(globalThis as { window?: unknown }).window = {
  location: address,
  sessionStorage: { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v) },
};
interface Timing {
  op: string;
  ms: number;
}
let timings: Timing[] = [];
const realFetch = globalThis.fetch;
globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const target = new URL(String(input), address);
  const started = performance.now();
  const response = await realFetch(target, init);
  const text = await response.text();
  timings.push({ op: decodeURIComponent(target.pathname.split("/").pop() ?? ""), ms: performance.now() - started });
  return new Response(text, { status: response.status, headers: response.headers });
};

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value: number) => `${Math.round(value)} ms`;

const original = JSON.parse(readFileSync(projectFile, "utf8")) as Project;
const files = paths.map((file) => new File([readFileSync(file)], path.basename(file), { type: "text/xml" }));

const deps: DocumentDeps = {
  call: (op, args) => engine.call(op, args),
  readBase64: async (file) => Buffer.from(await file.arrayBuffer()).toString("base64"),
  saveExport: async () => undefined,
  log: () => undefined,
};

/** Processor time of the server so far, in ms (0 when it cannot be read). */
function serverCpuMs(): number {
  try {
    const fields = readFileSync(`/proc/${serverPid}/stat`, "utf8").split(") ")[1].split(" ");
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // utime + stime, in ticks of 10 ms
  } catch {
    return 0;
  }
}

interface Run {
  total: number;
  begin: number;
  steps: number;
  stepCount: number;
  longestWait: number;
  revision: number;
  ledger: number;
  /** "Confirmar pendientes" of every imported proposal, until the project holds them confirmed. */
  confirm: number;
  confirmNotice: string;
  /** Processor time of the page and the server for the import alone. */
  cpu: number;
  documents: number;
  operations: number;
  notice: string;
}

async function oneRun(): Promise<Run> {
  let project: Project = structuredClone(original);
  // The project as the screens hold it before the import: its figures shown.
  await buildLedgerThroughEngine(project);
  timings = [];
  const labels: number[] = [];
  let notice = "";
  const ws: DocumentsWorkspace = {
    project,
    runBusy: async (_label, task) => {
      labels.push(performance.now());
      return task();
    },
    setBusyLabel: () => void labels.push(performance.now()),
    addProject: async () => undefined,
    editProject: async (change, label) => {
      project = change(await withRevision(project, label!));
      return true;
    },
    notify: (text) => void (notice = text),
    setSection: () => undefined,
    addDiagnoses: () => undefined,
  };
  const cpuStart = process.cpuUsage();
  const serverStart = serverCpuMs();
  const started = performance.now();
  await importDocuments(ws, files, deps);
  const total = performance.now() - started;
  labels.push(performance.now());
  const pageCpu = process.cpuUsage(cpuStart);
  const cpu = (pageCpu.user + pageCpu.system) / 1000 + (serverCpuMs() - serverStart);
  // The figures the screens then show.
  const ledgerStart = performance.now();
  await buildLedgerThroughEngine(project);
  const ledger = performance.now() - ledgerStart;

  const confirmStart = performance.now();
  let confirmNotice = "";
  await confirmPending(
    {
      project,
      runBusy: async (_label, task) => task(),
      editProject: async (change, label) => {
        project = change(await withRevision(project, label!));
        return true;
      },
      notify: (text) => void (confirmNotice = text),
    },
    pendingOperations(project).all,
  );
  const confirm = performance.now() - confirmStart;

  const sum = (op: string) => timings.filter((t) => t.op === op).reduce((a, t) => a + t.ms, 0);
  let longestWait = 0;
  for (let i = 1; i < labels.length; i += 1) longestWait = Math.max(longestWait, labels[i] - labels[i - 1]);
  return {
    total,
    begin: sum("beginImport"),
    steps: sum("importStep"),
    stepCount: timings.filter((t) => t.op === "importStep").length,
    longestWait,
    revision: sum("newRevision"),
    ledger,
    confirm,
    confirmNotice,
    cpu,
    documents: project.documents.length - original.documents.length,
    operations: project.operations.length - original.operations.length,
    notice,
  };
}

await oneRun(); // warm-up: the server's first requests
const results: Run[] = [];
for (let i = 0; i < runs; i += 1) {
  const run = await oneRun();
  results.push(run);
  console.log(
    `corrida ${i + 1}: total ${ms(run.total)} (beginImport ${ms(run.begin)}, ${run.stepCount} pasos ${ms(run.steps)}, ` +
      `newRevision ${ms(run.revision)}); espera más larga sin avance ${ms(run.longestWait)}; procesador ${ms(run.cpu)}; ` +
      `buildLedger después ${ms(run.ledger)}; confirmar los pendientes ${ms(run.confirm)}`,
  );
}
const last = results[results.length - 1];
const of = (pick: (run: Run) => number) => ms(median(results.map(pick)));
console.log(
  `${files.length} archivos en un proyecto de ${original.operations.length} operaciones: ${last.documents} documentos y ` +
    `${last.operations} operaciones agregados; aviso: ${last.notice} Al confirmar: ${last.confirmNotice}`,
);
console.log(
  `Mediana de ${runs} corridas: importación de punta a punta ${of((r) => r.total)} (beginImport ${of((r) => r.begin)}, ` +
    `pasos ${of((r) => r.steps)}, newRevision ${of((r) => r.revision)}); espera más larga sin avance ${of((r) => r.longestWait)}; ` +
    `procesador de página y servidor durante la importación ${of((r) => r.cpu)}; buildLedger del proyecto importado ${of((r) => r.ledger)}; ` +
    `confirmar los pendientes en un paso ${of((r) => r.confirm)}`,
);
