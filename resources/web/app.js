// Browser mode: every engine op is a POST to /api/engine/<op> carrying this session's token.
"use strict";

const token = new URLSearchParams(location.search).get("t") || "";

async function callEngine(op, args) {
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

async function show() {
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

document.addEventListener("DOMContentLoaded", show);
