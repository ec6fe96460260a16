// Movements, inventory and sources on a project whose purchase and sale still wait for
// confirmation (the business sample as an import would leave it): confirming feeds the stock
// card and the overview, the valuation changes the cost of sales (PEPS 8000.00, moving
// average 8533.33), a deleted movement comes back by restoring its revision, and everything
// is still there after a reload. Leaves "Pacífico por confirmar" open.

export const kPendingProject = "Pacífico por confirmar";
const kPurchase = "Compra 50 unidades OMEGA a $120";
const kSale = "Venta 80 unidades OMEGA a $200";
const kExpense = "Gasto administrativo confirmado";

/**
 * Puts the engine's business sample, renamed and with its purchase and sale unconfirmed, into
 * the browser's project store. Documents are not importable from the screens yet, so this
 * stands in for the import that would leave operations to confirm.
 */
async function seedPendingProject(t) {
  await t.page.evaluate(async (name) => {
    const token = new URLSearchParams(location.search).get("t") ?? sessionStorage.getItem("cuadrix.serve.token") ?? "";
    const response = await fetch("/api/engine/sampleProject", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Cuadrix-Token": token },
      body: JSON.stringify({ mode: "business" }),
    });
    const project = (await response.json()).ok;
    project.id = crypto.randomUUID();
    project.name = name;
    project.updatedAt = new Date().toISOString();
    for (const operation of project.operations) {
      if (operation.type === "purchase" || operation.type === "sale") operation.confirmed = false;
    }
    await new Promise((resolve, reject) => {
      const request = indexedDB.open("cuadrix-local-v1");
      request.onerror = () => reject(request.error);
      request.onsuccess = () => {
        const db = request.result;
        const transaction = db.transaction("projects", "readwrite");
        transaction.objectStore("projects").put(project);
        transaction.oncomplete = () => {
          db.close();
          resolve();
        };
        transaction.onerror = () => reject(transaction.error);
      };
    });
  }, kPendingProject);
}

async function openPendingProject(t) {
  const { page } = t;
  await page.reload();
  await t.openMode("Empresa comercial");
  const chooser = page.getByLabel("Proyecto activo");
  const id = await chooser.locator("option", { hasText: kPendingProject }).first().getAttribute("value");
  if ((await chooser.inputValue()) !== id) await chooser.selectOption(id);
  await t.visible(page.getByRole("heading", { name: kPendingProject, level: 1 }), "el proyecto por confirmar");
}

const movementRow = (t, description) => t.page.locator("tbody tr").filter({ hasText: description });

/** The cells of the stock card's rows, as shown. */
async function stockCard(t) {
  const card = t.page.locator(".stock-card");
  await t.visible(card, "la tarjeta de almacén");
  return card.locator("tbody tr").evaluateAll((rows) =>
    rows.map((row) => [...row.querySelectorAll("td")].map((cell) => cell.textContent.trim())),
  );
}

async function expectStockCard(t, expected) {
  const want = JSON.stringify(expected);
  await t.until(
    "la tarjeta de almacén debía mostrar " + want,
    async () => JSON.stringify(await stockCard(t)) === want,
    async () => JSON.stringify(await stockCard(t)),
  );
}

async function expectCount(t, text) {
  await t.hasText(t.page.locator(".confirmed-count"), text, "el conteo de confirmados");
}

async function expectOverview(t, figures) {
  await t.section("Resumen");
  for (const [label, value] of Object.entries(figures)) await t.hasText(t.figure(label), value, label);
}

const kOpeningRow = ["01 ene 2026Inventario inicial", "OMEGA", "100", "0", "100", "—", "$10,000.00"];
const kPurchaseRow = ["03 ene 2026" + kPurchase, "OMEGA", "50", "0", "150", "—", "$16,000.00"];

export const scenarios = [
  {
    name: "movimientos: confirmar llena la tarjeta de almacén y cambia el resumen",
    async run(t) {
      const { page } = t;
      if ((await page.locator(".sidebar").count()) === 0) {
        await page.goto(t.url);
        await t.openMode("Empresa comercial");
      }
      await seedPendingProject(t);
      await openPendingProject(t);
      await expectOverview(t, {
        "Ventas netas": "$0.00",
        "Costos y gastos": "$2,000.00",
        "Resultado del periodo": "-$2,000.00",
      });

      await t.section("Inventario y activos");
      await expectStockCard(t, [kOpeningRow]);

      await t.section("Movimientos");
      await expectCount(t, "2 confirmados de 4");
      const search = page.getByLabel("Buscar movimientos");
      await search.fill("venta");
      await t.until(
        "buscar «venta» debía listar la venta y su cobro",
        async () => (await page.locator("tbody tr").count()) === 2,
        async () => (await page.locator("tbody tr").allTextContents()).join(" | "),
      );
      await search.fill("");
      await t.until("sin búsqueda se listan los cuatro", async () => (await page.locator("tbody tr").count()) === 4);
      await t.shot("movimientos-por-confirmar");

      await movementRow(t, kPurchase).getByRole("button", { name: "Confirmar movimiento" }).click();
      await expectCount(t, "3 confirmados de 4");
      const sale = movementRow(t, kSale);
      await sale.getByRole("button", { name: "Confirmar movimiento" }).focus();
      await page.keyboard.press("Enter");
      await expectCount(t, "4 confirmados de 4");
      await t.hasText(sale.locator(".pill"), "Confirmado", "el estado de la venta");
      if ((await page.getByRole("button", { name: "Confirmar movimiento" }).count()) > 0) {
        throw new Error("Quedó un botón «Confirmar movimiento» con todo confirmado.");
      }
      await t.saved();
      await t.shot("movimientos");

      await t.section("Inventario y activos");
      await expectStockCard(t, [
        kOpeningRow,
        kPurchaseRow,
        ["08 ene 2026" + kSale, "OMEGA", "0", "80", "70", "$8,000.00", "$8,000.00"],
      ]);
      await t.hasText(page.locator(".valuation-mark"), "PEPS", "la marca de la tarjeta");
      await t.shot("inventario");
      await expectOverview(t, {
        "Ventas netas": "$16,000.00",
        "Costos y gastos": "$10,000.00",
        "Resultado del periodo": "$6,000.00",
      });
    },
  },
  {
    name: "movimientos: el costo promedio cambia el costo de ventas",
    async run(t) {
      const { page } = t;
      await t.section("Inventario y activos");
      await t.hasText(page.locator(".method-valuation"), "PEPS · primeras entradas, primeras salidas", "el método");
      await page.getByRole("button", { name: "Configurar método" }).click();
      await t.hasText(page.locator(".breadcrumb [aria-current]"), "Configuración", "la ubicación");
      await page.getByLabel("Valuación de inventarios").selectOption("average");
      await t.saved();

      await t.section("Inventario y activos");
      await t.hasText(page.locator(".method-valuation"), "Costo promedio móvil", "el método");
      await t.hasText(page.locator(".valuation-mark"), "Promedio móvil", "la marca de la tarjeta");
      await expectStockCard(t, [
        kOpeningRow,
        kPurchaseRow,
        ["08 ene 2026" + kSale, "OMEGA", "0", "80", "70", "$8,533.33", "$7,466.67"],
      ]);
      await expectOverview(t, {
        "Costos y gastos": "$10,533.33",
        "Resultado del periodo": "$5,466.67",
      });
    },
  },
  {
    name: "movimientos: restaurar revisiones devuelve lo eliminado y la valuación",
    async run(t) {
      const { page } = t;
      await t.section("Movimientos");
      await movementRow(t, kExpense).getByRole("button", { name: "Eliminar movimiento" }).click();
      await expectCount(t, "3 confirmados de 3");
      await expectOverview(t, { "Resultado del periodo": "$7,466.67" });

      await page.getByRole("button", { name: "Historial de revisiones" }).click();
      const history = t.dialog("Historial de revisiones");
      await (await t.visible(history.getByRole("button", { name: "Restaurar Eliminar movimiento" }))).click();
      await t.expectNotice("Revisión restaurada.");
      await t.until("el historial debía cerrarse", async () => (await page.getByRole("dialog").count()) === 0);
      await t.section("Movimientos");
      await expectCount(t, "4 confirmados de 4");
      await t.visible(movementRow(t, kExpense), "el gasto restaurado");
      await expectOverview(t, { "Resultado del periodo": "$5,466.67" });

      // The state before the change of valuation: PEPS again.
      await page.getByRole("button", { name: "Historial de revisiones" }).click();
      await (await t.visible(t.dialog("Historial de revisiones").getByRole("button", { name: "Restaurar Cambiar valuación" }))).click();
      await t.expectNotice("Revisión restaurada.");
      await t.section("Inventario y activos");
      await t.hasText(page.locator(".valuation-mark"), "PEPS", "la marca de la tarjeta");
      await expectStockCard(t, [
        kOpeningRow,
        kPurchaseRow,
        ["08 ene 2026" + kSale, "OMEGA", "0", "80", "70", "$8,000.00", "$8,000.00"],
      ]);
      await expectOverview(t, { "Costos y gastos": "$10,000.00", "Resultado del periodo": "$6,000.00" });
      await t.saved();
    },
  },
  {
    name: "movimientos: recargar conserva confirmaciones y valuación",
    async run(t) {
      const { page } = t;
      await page.reload();
      await t.openMode("Empresa comercial");
      const chooser = page.getByLabel("Proyecto activo");
      const id = await chooser.locator("option", { hasText: kPendingProject }).first().getAttribute("value");
      if ((await chooser.inputValue()) !== id) await chooser.selectOption(id);
      await t.section("Movimientos");
      await expectCount(t, "4 confirmados de 4");
      await t.section("Inventario y activos");
      await t.hasText(page.locator(".valuation-mark"), "PEPS", "la marca de la tarjeta");
      await expectStockCard(t, [
        kOpeningRow,
        kPurchaseRow,
        ["08 ene 2026" + kSale, "OMEGA", "0", "80", "70", "$8,000.00", "$8,000.00"],
      ]);
    },
  },
  {
    name: "normativa: nueve fuentes que se abren fuera de la página",
    async run(t) {
      const { page } = t;
      await page.locator(".sidebar").getByRole("button", { name: "Normativa mexicana" }).click();
      await t.visible(page.getByRole("heading", { name: "Hecha para México", level: 1 }), "la página de normativa");
      await t.hasText(page.locator(".breadcrumb [aria-current]"), "Normativa", "la ubicación");
      const rows = page.locator(".source-row");
      await t.until("debían listarse nueve fuentes", async () => (await rows.count()) === 9);
      await t.shot("normativa");
      const before = page.url();
      const [popup] = await Promise.all([
        page.context().waitForEvent("page", { timeout: 15000 }),
        rows.filter({ hasText: "Ley del Impuesto sobre la Renta" }).click(),
      ]);
      // The address is outside; whether it loads here does not matter, only that it opened apart.
      await popup.close();
      if (page.url() !== before) throw new Error(`La página navegó a ${page.url()}`);
      await t.visible(page.getByRole("heading", { name: "Hecha para México", level: 1 }), "la página sigue abierta");
    },
  },
];
