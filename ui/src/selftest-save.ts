// The desktop window's save self-test (CUADRIX_APP_SELFTEST=save): two exports through the real
// bridge and the real file chooser, which the host answers as a user would — the first accepted
// in the suggested place, the second cancelled. Reports one line to the host.
import type { CuadrixBridge } from "./client";

// The first bytes of a ZIP package, enough to recognise the file written.
const kBytes = [80, 75, 3, 4, 20, 0, 0, 0];

export async function runSaveSelftest(bridge: CuadrixBridge): Promise<void> {
  let line: string;
  let ok = false;
  try {
    const saved = await bridge.host("save_export", { data: kBytes, name: "informes/Reporte de enero.xlsx" });
    const cancelled = await bridge.host("save_export", { data: [1, 2, 3], name: "Cancelar.xlsx" });
    ok = saved === true && cancelled === false;
    line = `saved=${String(saved)} cancelled=${String(cancelled === false)}`;
  } catch (error) {
    line = "error=" + (error instanceof Error ? error.message : String(error));
  }
  bridge.selftest?.("selftest " + line, ok);
}
