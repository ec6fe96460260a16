// The desktop window's self-test (CUADRIX_APP_SELFTEST=1): saves one project through the
// real bridge on the first start and finds it on the next, then reports one line to the host.
import { engine } from "./client";
import type { CuadrixBridge } from "./client";
import type { Project } from "./lib/types";

const kId = "prueba-de-la-ventana";
const kName = "Prueba de la ventana";

export async function runWindowSelftest(bridge: CuadrixBridge): Promise<void> {
  let line: string;
  let ok = false;
  try {
    let evalBlocked = false;
    try {
      (0, eval)("1");
    } catch {
      evalBlocked = true;
    }
    const unknownRefused = await bridge.host("comando_inexistente", {}).then(
      () => false,
      (error: Error) => error.message.includes("comando_inexistente"),
    );
    const before = (await bridge.host("projects_load")) as Project[];
    const stored = before.find((project) => project.id === kId);
    if (stored) {
      ok = stored.name === kName;
      line = "found=1 name=" + stored.name;
    } else {
      const project = await engine.call<Project>("newProject", { mode: "business", name: kName });
      project.id = kId;
      await bridge.host("project_save", { project });
      const after = (await bridge.host("projects_load")) as Project[];
      const back = after.find((candidate) => candidate.id === kId);
      const same = !!back && JSON.stringify(back) === JSON.stringify(project);
      ok = same && after.length === before.length + 1;
      line = "found=0 saved=" + (same ? 1 : 0) + " count=" + after.length;
    }
    line += " evalBlocked=" + (evalBlocked ? 1 : 0) + " unknownRefused=" + (unknownRefused ? 1 : 0);
    ok = ok && evalBlocked && unknownRefused;
  } catch (error) {
    line = "error=" + (error instanceof Error ? error.message : String(error));
  }
  bridge.selftest?.("selftest " + line, ok);
}
