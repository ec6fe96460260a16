import { describe, expect, it } from "vitest";
import { EngineUnavailable } from "../client";
import type { Operation, Project } from "../lib/types";
import {
  kRevisionLimit,
  loadModeProjects,
  normalizeStored,
  unopenedNotice,
  recentOperations,
  reviewBanner,
  revisionsNewestFirst,
  withRevision,
} from "./state";

describe("overview", () => {
  it("shows the last five operations added, newest first", () => {
    const operations = Array.from({ length: 12 }, (_, i) => ({ id: "o" + (i + 1) }) as Operation);
    expect(recentOperations({ operations } as Project).map((op) => op.id)).toEqual(["o12", "o11", "o10", "o9", "o8"]);
  });

  it.each([
    [2, 3, true, "2 pendientes antes de terminar", "Encontramos información o registros que necesitan tu atención."],
    [0, 3, true, "Revisa el alcance de tus resultados", "3 observaciones para revisar. Los resultados dependen de los documentos incluidos."],
    [0, 0, true, "Revisa el alcance de tus resultados", "Los reportes reflejan las operaciones confirmadas. Comprueba que el periodo incluya todos sus documentos."],
    [0, 1, false, "Tu proyecto está listo para comenzar", "1 observaciones para revisar. Los resultados dependen de los documentos incluidos."],
    [0, 0, false, "Tu proyecto está listo para comenzar", "Importa documentos o registra tu apertura. La ausencia de movimientos no acredita una contabilidad completa."],
  ])("review banner: %i errors, %i warnings, operations %s", (errors, warnings, hasOperations, heading, text) => {
    expect(reviewBanner(errors, warnings, hasOperations)).toEqual({ heading, text, attention: errors > 0 });
  });

  it("lists revisions newest first", () => {
    const revisions = [
      { id: "a", at: "2026-01-02T00:00:00.000Z" },
      { id: "b", at: "2026-01-03T00:00:00.000Z" },
      { id: "c", at: "2026-01-03T00:00:00.000Z" },
      { id: "d", at: "2026-01-01T00:00:00.000Z" },
    ];
    expect(revisionsNewestFirst(revisions).map((r) => r.id)).toEqual(["c", "b", "a", "d"]);
  });
});

describe("withRevision", () => {
  it("sends the project without its history, appends the new revision and keeps the last ones", async () => {
    const history = Array.from({ length: kRevisionLimit }, (_, i) => ({ id: `r${i}`, at: "", label: `r${i}`, snapshot: "{}" }));
    const operations = [{ id: "o1" }];
    const project = { id: "p", name: "P", operations, revisions: history, updatedAt: "old" } as unknown as Project;
    const sent: unknown[] = [];
    const call = async <T,>(op: string, args: Record<string, unknown>) => {
      sent.push([op, args]);
      return { id: "fresh", at: "2026-01-31T18:04:05.123Z", label: "L", snapshot: "{}" } as T;
    };
    const result = await withRevision(project, "L", call);
    expect(sent).toEqual([
      ["newRevision", { project: { ...project, revisions: [], revisionChunks: [], revisionContents: [] }, label: "L" }],
    ]);
    expect(result.updatedAt).toBe("2026-01-31T18:04:05.123Z");
    expect(result.revisions.map((revision) => revision.id)).toEqual([...history.slice(1).map((r) => r.id), "fresh"]);
    expect(result.operations).toBe(operations);
    expect(project.revisions).toHaveLength(kRevisionLimit);
    expect(project.updatedAt).toBe("old");
  });

  it("sends only the ids of the pieces held, keeps the new ones and drops what no revision refers to", async () => {
    const id = (n: number) => `${n}`.padStart(16, "x");
    const snapshot = (...ids: number[]) => JSON.stringify(["cuadrix-snapshot", 2, 1, ids.map((n) => `t${id(n)}`).join("")]);
    const oldest = { id: "r0", at: "", label: "r0", snapshot: snapshot(1, 2) };
    const history = [oldest, ...Array.from({ length: kRevisionLimit - 1 }, (_, i) => ({ id: `r${i + 1}`, at: "", label: "", snapshot: snapshot(2) }))];
    const project = {
      id: "p",
      revisions: history,
      revisionChunks: [[id(1), "uno"], [id(2), "dos"]],
      updatedAt: "old",
    } as unknown as Project;
    const sent: Record<string, unknown>[] = [];
    const call = async <T,>(_op: string, args: Record<string, unknown>) => {
      sent.push(args.project as Record<string, unknown>);
      return { id: "fresh", at: "t", label: "L", snapshot: snapshot(2, 3), chunks: [[id(3), "tres"]] } as T;
    };
    const result = await withRevision(project, "L", call);
    expect(sent[0].revisionChunks).toEqual([[id(1)], [id(2)]]);
    // r0 fell out of the thirty: chunk 1 goes with it; the new revision's chunk joins the pool.
    expect(result.revisionChunks).toEqual([[id(2), "dos"], [id(3), "tres"]]);
    expect(result.revisions.at(-1)).toEqual({ id: "fresh", at: "t", label: "L", snapshot: snapshot(2, 3) });
    expect(result.revisionContents).toBeUndefined();
  });
});

describe("loadModeProjects", () => {
  it("counts as incompatible only what the engine refused; the rest is said and left stored", async () => {
    const stored = ["ok", "refused", "lost"].map((id) => ({ id, mode: "business" }) as unknown as Project);
    const normalize = async (project: Project) => {
      if (project.id === "refused") throw new Error("El archivo no es un proyecto Cuadrix compatible.");
      if (project.id === "lost") throw new EngineUnavailable("Solicitud rechazada: el contenido supera el límite.");
      return project;
    };
    const outcome = await loadModeProjects("business", async () => stored, normalize);
    expect(outcome.projects.map((project) => project.id)).toEqual(["ok"]);
    expect(outcome.skipped).toBe(1);
    expect(outcome.unopened).toEqual(["Solicitud rechazada: el contenido supera el límite."]);
    expect(unopenedNotice(outcome.unopened)).toBe(
      "No se pudo abrir 1 proyecto; sigue guardado sin cambios. Solicitud rechazada: el contenido supera el límite.",
    );
  });
});

describe("normalizeStored", () => {
  it("sends a project too large for one request in parts and gathers the pieces", async () => {
    const revisions = ["a", "b", "c"].map((id) => ({ id, at: "", label: id, snapshot: `{"whole":"${id}"}` }));
    const project = { id: "p", mode: "business", revisions } as unknown as Project;
    const sent: Project[] = [];
    const call = async <T,>(_op: string, args: Record<string, unknown>) => {
      const given = args.project as Project;
      sent.push(given);
      if (given.revisions.length > 0 && !given.revisionChunks) throw new EngineUnavailable("Solicitud rechazada: el contenido supera el límite.", 413);
      // The engine keeps each revision as pieces; a piece it was told of comes back as its id.
      const known = new Set((given.revisionChunks ?? []).map(([id]) => id));
      const revisionChunks = given.revisions.flatMap((revision) =>
        [["shared"], [`own-${revision.id}`]].map(([id]) => (known.has(id) ? [id] : [id, `texto ${id}`])),
      );
      return { ...given, revisions: given.revisions.map((revision) => ({ ...revision, snapshot: "piezas" })), revisionChunks } as T;
    };
    const whole = await normalizeStored(project, call);
    expect(sent.map((given) => given.revisions.length)).toEqual([3, 0, 3]);
    expect(whole.revisions.map((revision) => [revision.id, revision.snapshot])).toEqual([
      ["a", "piezas"],
      ["b", "piezas"],
      ["c", "piezas"],
    ]);
    expect(whole.revisionChunks).toContainEqual(["shared", "texto shared"]);
    expect(whole.revisionChunks).toHaveLength(4);

    const refused = new EngineUnavailable("Falló la red.", 0);
    await expect(normalizeStored(project, async () => Promise.reject(refused))).rejects.toBe(refused);
  });
});
