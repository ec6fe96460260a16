// The desktop window's save self-test (CUADRIX_APP_SELFTEST=save): two exports through the real
// bridge and the real file chooser, which the host answers as a user would — the first accepted
// in the suggested place, the second cancelled. The first is the screens' "Descargar Excel" of the
// sample company: the engine writes the workbook and makes the name safe, the host saves it.
// Reports one line to the host.
import type { CuadrixBridge } from "./client";
import type { Project } from "./lib/types";
import { downloadExcel } from "./screens/reportExports";
import { kExportCancelled, saveExport } from "./storage/exports";

export async function runSaveSelftest(bridge: CuadrixBridge): Promise<void> {
  let line: string;
  let ok = false;
  try {
    const sample = (await bridge.engine("sampleProject", { mode: "business" })) as Project;
    const saved = await downloadExcel({ ...sample, name: "Reporte: enero" });
    const cancelled = await saveExport(new Uint8Array([1, 2, 3]), "Cancelar.xlsx").then(
      () => false,
      (error: unknown) => error instanceof Error && error.message === kExportCancelled,
    );
    ok = saved === "Reporte enero__Cuadrix.xlsx" && cancelled;
    line = `saved=${saved} cancelled=${String(cancelled)}`;
  } catch (error) {
    line = "error=" + (error instanceof Error ? error.message : String(error));
  }
  bridge.selftest?.("selftest " + line, ok);
}
