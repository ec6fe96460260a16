// The desktop window's smoke run (CUADRIX_APP_SELFTEST=smoke), driven inside the page because
// WebKitGTK's automation is out of reach of the browser drivers. Two starts of the window on
// one store: the first explores the sample company, creates a project and records an expense
// through the capture dialog, then waits until the host holds it (`project_save`); the second
// finds that project in the host's store (`projects_load`) and opens it with its figures.
// Each start reports one line to the host, which exits non-zero on failure.
import type { CuadrixBridge } from "./client";
import type { Project } from "./lib/types";

export const kSmokeProject = "Prueba de humo";
const kExpenseDescription = "Papelería de la prueba";
const kExpenseAmount = "2500";
const kExpenseFigure = "$2,500.00";
const kResultFigure = "-$2,500.00";

function waitFor<T>(what: string, probe: () => T | null | undefined | false, timeoutMs = 20_000): Promise<T> {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const tick = () => {
      let found: T | null | undefined | false = null;
      try {
        found = probe();
      } catch {
        // the tree may be re-rendering; look again
      }
      if (found) return resolve(found);
      if (Date.now() - started > timeoutMs) return reject(new Error("no apareció " + what));
      setTimeout(tick, 50);
    };
    tick();
  });
}

const text = (element: Element | null | undefined) => (element?.textContent ?? "").trim();

function button(scope: ParentNode, name: string): HTMLButtonElement | null {
  for (const candidate of scope.querySelectorAll("button")) {
    if (candidate.disabled) continue;
    if (text(candidate) === name || candidate.getAttribute("aria-label") === name) return candidate;
  }
  return null;
}

function startButton(name: string): HTMLButtonElement | null {
  for (const candidate of document.querySelectorAll("button")) {
    if (!candidate.disabled && text(candidate).includes(name)) return candidate;
  }
  return null;
}

function dialog(title: string): HTMLElement | null {
  for (const candidate of document.querySelectorAll<HTMLElement>('[role="dialog"]')) {
    const titleId = candidate.getAttribute("aria-labelledby");
    if (titleId && text(document.getElementById(titleId)) === title) return candidate;
  }
  return null;
}

/** The control of the label whose caption (its first span) reads `caption`. */
function control(scope: ParentNode, caption: string): HTMLInputElement | HTMLSelectElement | null {
  for (const label of scope.querySelectorAll("label")) {
    if (text(label.querySelector("span")) === caption) {
      const found = label.control;
      if (found instanceof HTMLInputElement || found instanceof HTMLSelectElement) return found;
    }
  }
  return null;
}

/** Sets a controlled field the way typing would, so React sees the change. */
function fill(field: HTMLInputElement | HTMLSelectElement, value: string): void {
  const prototype = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(field, value);
  field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}

function figure(label: string): string {
  for (const card of document.querySelectorAll(".figure-card")) {
    if (text(card.querySelector("h2, h3")) === label) return text(card.querySelector(".figure-value"));
  }
  return "";
}

async function expectFigure(label: string, value: string): Promise<void> {
  await waitFor(`«${label}» ${value}`, () => figure(label) === value);
}

async function stored(bridge: CuadrixBridge): Promise<Project | undefined> {
  const projects = (await bridge.host("projects_load")) as Project[];
  return projects.find((project) => project.name === kSmokeProject);
}

async function firstStart(bridge: CuadrixBridge): Promise<string> {
  (await waitFor("«Empresa comercial»", () => startButton("Empresa comercial"))).click();
  (await waitFor("«Explorar un ejemplo»", () => button(document, "Explorar un ejemplo"))).click();
  await expectFigure("Ventas netas", "$16,000.00");
  await expectFigure("Resultado del periodo", "$6,000.00");

  (await waitFor("«Crear otro proyecto»", () => button(document, "Crear otro proyecto"))).click();
  const created = await waitFor("el diálogo de proyecto nuevo", () => dialog("Un proyecto nuevo"));
  fill(await waitFor("«Nombre del proyecto»", () => control(created, "Nombre del proyecto")), kSmokeProject);
  (await waitFor("«Crear proyecto» habilitado", () => button(created, "Crear proyecto"))).click();
  await waitFor("el título del proyecto", () =>
    [...document.querySelectorAll("h1")].some((heading) => text(heading) === kSmokeProject),
  );
  await expectFigure("Ventas netas", "$0.00");

  const topbar = await waitFor("la barra superior", () => document.querySelector(".topbar"));
  (await waitFor("«Movimiento»", () => button(topbar, "Movimiento"))).click();
  const capture = await waitFor("el diálogo de movimiento", () => dialog("Registrar movimiento"));
  fill(await waitFor("«Tipo de operación»", () => control(capture, "Tipo de operación")), "expense");
  fill(await waitFor("«Concepto»", () => control(capture, "Concepto")), kExpenseDescription);
  fill(await waitFor("«Subtotal sin IVA»", () => control(capture, "Subtotal sin IVA")), kExpenseAmount);
  fill(await waitFor("«Forma de pago»", () => control(capture, "Forma de pago")), "cash");
  (await waitFor("«Confirmar movimiento»", () => button(capture, "Confirmar movimiento"))).click();
  await waitFor("el aviso del movimiento", () =>
    text(document.querySelector(".notice-region")).includes("Movimiento registrado y reportes actualizados."),
  );
  await expectFigure("Costos y gastos", kExpenseFigure);
  await waitFor("«Guardado»", () => text(document.querySelector("[data-save-state]")) === "Guardado");

  const project = await stored(bridge);
  const recorded = (project?.operations ?? []).filter(
    (operation) => operation.description === kExpenseDescription && operation.type === "expense",
  ).length;
  if (!project || recorded !== 1) throw new Error("el host no guardó el proyecto con su gasto");
  return "first ventas=$16,000.00 resultado=$6,000.00 guardado=1 movimientos=" + recorded;
}

async function secondStart(project: Project): Promise<string> {
  (await waitFor("«Empresa comercial»", () => startButton("Empresa comercial"))).click();
  const chooser = await waitFor("«Proyecto activo»", () => {
    const found = control(document, "Proyecto activo") ?? document.querySelector<HTMLSelectElement>(".project-switch select");
    return found instanceof HTMLSelectElement && [...found.options].some((option) => option.value === project.id)
      ? found
      : null;
  });
  if (chooser.value !== project.id) fill(chooser, project.id);
  await waitFor("el título del proyecto", () =>
    [...document.querySelectorAll("h1")].some((heading) => text(heading) === kSmokeProject),
  );
  await expectFigure("Costos y gastos", kExpenseFigure);
  await expectFigure("Resultado del periodo", kResultFigure);
  return "second proyecto=" + project.name + " gastos=" + kExpenseFigure + " operaciones=" + (project.operations ?? []).length;
}

export async function runSmokeSelftest(bridge: CuadrixBridge): Promise<void> {
  let line: string;
  let ok = false;
  try {
    const earlier = await stored(bridge);
    line = earlier ? await secondStart(earlier) : await firstStart(bridge);
    ok = true;
  } catch (error) {
    line = "error=" + (error instanceof Error ? error.message : String(error));
    // What was on screen, for the log of an unattended run.
    const open = document.querySelector<HTMLElement>('[role="dialog"]') ?? document.querySelector<HTMLElement>("main");
    if (open) line += " pantalla=" + open.innerText.replace(/\s+/g, " ").slice(0, 400);
  }
  bridge.selftest?.("selftest smoke " + line, ok);
}
