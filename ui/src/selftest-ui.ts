// The desktop window's screens check (CUADRIX_APP_SELFTEST=ui): with the application mounted,
// open "Empresa comercial", explore the sample company, read its figures, and find the sample
// saved in the host's store through the real bridge.
import type { CuadrixBridge } from "./client";
import type { Project } from "./lib/types";

function waitFor<T>(what: string, probe: () => T | null | undefined | false, timeoutMs = 20_000): Promise<T> {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const tick = () => {
      const found = probe();
      if (found) return resolve(found);
      if (Date.now() - started > timeoutMs) return reject(new Error("no apareció " + what));
      setTimeout(tick, 50);
    };
    tick();
  });
}

function button(text: string, exact: boolean): HTMLButtonElement | null {
  for (const candidate of document.querySelectorAll("button")) {
    const label = (candidate.textContent ?? "").trim();
    if (!candidate.disabled && (exact ? label === text : label.includes(text))) return candidate;
  }
  return null;
}

export async function runScreensSelftest(bridge: CuadrixBridge): Promise<void> {
  let line = "";
  let ok = false;
  try {
    (await waitFor("«Empresa comercial»", () => button("Empresa comercial", false))).click();
    (await waitFor("«Explorar un ejemplo»", () => button("Explorar un ejemplo", true))).click();
    await waitFor("«$16,000.00»", () => document.body.innerText.includes("$16,000.00"));
    await waitFor("«$6,000.00»", () => document.body.innerText.includes("$6,000.00"));
    let stored: Project | undefined;
    const started = Date.now();
    while (!stored && Date.now() - started < 10_000) {
      const projects = (await bridge.host("projects_load")) as Project[];
      stored = projects.find((project) => project.mode === "business" && (project.operations ?? []).length > 0);
      if (!stored) await new Promise((resolve) => setTimeout(resolve, 200));
    }
    ok = !!stored;
    line = "ventas=$16,000.00 resultado=$6,000.00 guardado=" + (stored ? 1 : 0);
  } catch (error) {
    line = "error=" + (error instanceof Error ? error.message : String(error));
  }
  bridge.selftest?.("selftest ui " + line, ok);
}
