// Import of a selection of files into a large project, end to end through the engine ops the
// documents screen calls, against a running `cuadrix serve` (browser mode's HTTP channel). The
// screen's own flow code runs (ui/src/screens/documents.ts: the engine's copy of the project, the
// steps, the merge) with the workspace reduced to what it needs, and the revision taken as the
// shell takes it (newRevision). Prints per-run times and the medians.
//
//   (cd ui && npx vite-node ../scripts/bench_documents.ts URL PROJECT.json RUNS FILE…)
import { readFileSync } from "node:fs";
import path from "node:path";
import { jsonText } from "../ui/src/client/jsonText";
import { ledgerInput } from "../ui/src/lib/ledger";
import type { Project } from "../ui/src/lib/types";
import { importDocuments, type DocumentDeps, type DocumentsWorkspace } from "../ui/src/screens/documents";
import { withRevision } from "../ui/src/shell/state";

const [url, projectFile, runsText, ...paths] = process.argv.slice(2);
// The server's process, whose processor time is counted with the page's: on a machine shared
// with other work the wall time says more about the others than about the import.
const serverPid = process.env.BENCH_SERVER_PID ?? "";
const runs = Number(runsText || "7");
const address = new URL(url);
const token = address.searchParams.get("t") ?? "";

interface Timing {
  op: string;
  ms: number;
}

let timings: Timing[] = [];

async function call<T>(op: string, args: Record<string, unknown>): Promise<T> {
  const started = performance.now();
  const response = await fetch(new URL("/api/engine/" + op, address), {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Cuadrix-Token": token },
    // As the page writes it: records of long arrays keep their text while they keep their identity.
    body: jsonText(args),
  });
  const reply = (await response.json()) as { ok?: T; error?: string };
  timings.push({ op, ms: performance.now() - started });
  if (reply.error !== undefined) throw new Error(reply.error);
  return reply.ok as T;
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value: number) => `${Math.round(value)} ms`;

const original = JSON.parse(readFileSync(projectFile, "utf8")) as Project;
const files = paths.map((file) => new File([readFileSync(file)], path.basename(file), { type: "text/xml" }));

const deps: DocumentDeps = {
  call,
  readBase64: async (file) => Buffer.from(await file.arrayBuffer()).toString("base64"),
  saveExport: async () => undefined,
  log: () => undefined,
};

interface Run {
  total: number;
  begin: number;
  steps: number;
  stepCount: number;
  longestWait: number;
  revision: number;
  ledger: number;
  /** Processor time of the page and the server for the import and the ledger after it. */
  cpu: number;
  documents: number;
  operations: number;
  notice: string;
}

/** Processor time of the server so far, in ms (0 when it cannot be read). */
function serverCpuMs(): number {
  try {
    const fields = readFileSync(`/proc/${serverPid}/stat`, "utf8").split(") ")[1].split(" ");
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // utime + stime, in clock ticks of 10 ms
  } catch {
    return 0;
  }
}

async function oneRun(): Promise<Run> {
  timings = [];
  const cpuStart = process.cpuUsage();
  const serverStart = serverCpuMs();
  let project: Project = structuredClone(original);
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
      const before = performance.now();
      project = change(await withRevision(project, label!, call));
      timings.push({ op: "revision+merge", ms: performance.now() - before });
      return true;
    },
    notify: (text) => void (notice = text),
    setSection: () => undefined,
    addDiagnoses: () => undefined,
  };
  const started = performance.now();
  await importDocuments(ws, files, deps);
  const total = performance.now() - started;
  labels.push(performance.now());
  // The figures the screens then show: one whole buildLedger of the new project.
  const ledgerStart = performance.now();
  await call("buildLedger", { project: ledgerInput(project) });
  const ledger = performance.now() - ledgerStart;

  const pageCpu = process.cpuUsage(cpuStart);
  const cpu = (pageCpu.user + pageCpu.system) / 1000 + (serverCpuMs() - serverStart);
  const sum = (op: string) => timings.filter((t) => t.op === op).reduce((a, t) => a + t.ms, 0);
  let longestWait = 0;
  for (let i = 1; i < labels.length; i += 1) longestWait = Math.max(longestWait, labels[i] - labels[i - 1]);
  return {
    total,
    begin: sum("beginImport"),
    steps: sum("importStep"),
    stepCount: timings.filter((t) => t.op === "importStep").length,
    longestWait,
    revision: sum("revision+merge"),
    ledger,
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
      `revisión y unión ${ms(run.revision)}); espera más larga sin avance ${ms(run.longestWait)}; buildLedger después ${ms(run.ledger)}; ` +
      `procesador (página y servidor) ${ms(run.cpu)}`,
  );
}
const last = results[results.length - 1];
console.log(`${files.length} archivos en un proyecto de ${original.operations.length} operaciones: ${last.documents} documentos y ${last.operations} operaciones agregados; aviso: ${last.notice}`);
console.log(`Mediana de ${runs} corridas: importación de punta a punta ${ms(median(results.map((r) => r.total)))}` +
  ` (beginImport ${ms(median(results.map((r) => r.begin)))}, pasos ${ms(median(results.map((r) => r.steps)))},` +
  ` revisión y unión ${ms(median(results.map((r) => r.revision)))}); espera más larga sin avance ${ms(median(results.map((r) => r.longestWait)))};` +
  ` buildLedger del proyecto importado ${ms(median(results.map((r) => r.ledger)))};` +
  ` procesador de página y servidor ${ms(median(results.map((r) => r.cpu)))}`);
