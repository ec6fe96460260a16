// In the desktop window the host injects window.cuadrix (the bridge); in browser mode every
// engine op is a POST to /api/engine/<op> carrying this session's token.
"use strict";

const bridge = window.cuadrix || null;
const token = new URLSearchParams(location.search).get("t") || "";

async function callEngine(op, args) {
  if (bridge) return bridge.engine(op, args);
  const response = await fetch("/api/engine/" + encodeURIComponent(op), {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Cuadrix-Token": token },
    body: JSON.stringify(args),
  });
  const reply = await response.json();
  if ("error" in reply) throw new Error(reply.error);
  return reply.ok;
}

function money(text) {
  const value = Number(text);
  if (!Number.isFinite(value)) return text;
  return value.toLocaleString("es-MX", { style: "currency", currency: "MXN" });
}

async function showLedger() {
  const status = document.getElementById("estado");
  try {
    const project = await callEngine("sampleProject", { mode: "business" });
    const ledger = await callEngine("buildLedger", { project });
    const statement = ledger.incomeStatement;
    for (const cell of document.querySelectorAll("[data-campo]")) {
      cell.textContent = money(statement[cell.dataset.campo]);
    }
    document.getElementById("resultados").hidden = false;
    status.textContent = "Proyecto: " + (project.name || "ejemplo") + ".";
  } catch (error) {
    status.textContent = "No se pudo consultar el motor: " + error.message;
    status.classList.add("error");
  }
}

// Desktop: the projects live in the host's secure store; a first start gets one project.
async function showStoredProjects() {
  const subtitle = document.querySelector(".subtitle");
  try {
    let projects = await bridge.host("projects_load");
    if (projects.length === 0) {
      const project = await callEngine("newProject", { mode: "business", name: "Mi primer proyecto" });
      await bridge.host("project_save", { project });
      projects = await bridge.host("projects_load");
    }
    const names = projects.map((project) => project.name || project.id).join(", ");
    subtitle.textContent = "Escritorio: " + projects.length + " proyecto(s) en el almacén seguro: " + names + ".";
  } catch (error) {
    subtitle.textContent = "No se pudieron leer los proyectos guardados: " + error.message;
    subtitle.classList.add("error");
  }
}

const selftestId = "prueba-de-la-ventana";
const selftestName = "Prueba de la ventana";

// Run by the host's self-test: saves one project through the bridge on the first start and
// finds it on the next, then reports one line and lets the host close the window.
async function selftest() {
  let line;
  let ok = false;
  try {
    let evalBlocked = false;
    try {
      (0, eval)("1");
    } catch (_) {
      evalBlocked = true;
    }
    const unknownRefused = await bridge.host("comando_inexistente", {}).then(
      () => false,
      (error) => error.message.includes("comando_inexistente"),
    );
    const before = await bridge.host("projects_load");
    const stored = before.find((project) => project.id === selftestId);
    if (stored) {
      ok = stored.name === selftestName;
      line = "found=1 name=" + stored.name;
    } else {
      const project = await callEngine("newProject", { mode: "business", name: selftestName });
      project.id = selftestId;
      await bridge.host("project_save", { project });
      const after = await bridge.host("projects_load");
      const back = after.find((candidate) => candidate.id === selftestId);
      const same = !!back && JSON.stringify(back) === JSON.stringify(project);
      ok = same && after.length === before.length + 1;
      line = "found=0 saved=" + (same ? 1 : 0) + " count=" + after.length;
    }
    line += " evalBlocked=" + (evalBlocked ? 1 : 0) + " unknownRefused=" + (unknownRefused ? 1 : 0);
    ok = ok && evalBlocked && unknownRefused;
  } catch (error) {
    line = "error=" + error.message;
  }
  await bridge.selftest("selftest " + line, ok);
}

document.addEventListener("DOMContentLoaded", () => {
  showLedger();
  // The self-test counts the stored projects, so nothing else may save meanwhile.
  if (bridge && bridge.selftest) selftest();
  else if (bridge) showStoredProjects();
});
