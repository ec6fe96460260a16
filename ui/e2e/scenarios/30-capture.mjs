// Capture dialogs and the settings form on a project of its own: the opening, two purchases
// and a sale of an article, the change of valuation, the close of the period (refused until
// the RFC and the tax worksheet data are there) and an edit refused while it stays closed.
// Leaves "Capturas del Bajío" open, reopened, valued at moving average.

export const kCaptureProject = "Capturas del Bajío";
const kRfcRefusal = "Capturar y confirmar el RFC antes de cerrar el proyecto profesional.";
const kWorksheetRefusal = "Completar los datos del papel de trabajo fiscal antes de cerrar este proyecto profesional.";
const kClosedRefusal = "Reabre el periodo desde Configuración para hacer cambios.";

/** Opens the operation dialog from the top bar, fills it and confirms it. */
async function recordOperation(t, values) {
  const { page } = t;
  await page.locator(".topbar").getByRole("button", { name: "Movimiento" }).click();
  const dialog = t.dialog("Registrar movimiento");
  await t.visible(dialog, "el diálogo de movimiento");
  const concept = dialog.getByLabel("Concepto");
  await t.until("el concepto debía tener el foco", async () => concept.evaluate((el) => el === document.activeElement));
  await dialog.getByLabel("Tipo de operación").selectOption(values.type);
  await concept.fill(values.description);
  await dialog.getByLabel("Subtotal sin IVA").fill(values.amount);
  await dialog.getByLabel("Forma de pago").selectOption(values.paymentMethod);
  await dialog.getByLabel("Artículo / clave").fill(values.productId);
  await dialog.getByLabel("Cantidad").fill(values.quantity);
  if (values.unitCost) await dialog.getByLabel("Costo unitario sin IVA").fill(values.unitCost);
  await t.hasText(dialog.locator(".fm-total strong"), values.total, "Total con IVA");
  if (values.shot) await t.shot(values.shot);
  await dialog.getByRole("button", { name: "Confirmar movimiento" }).click();
  await t.expectNotice("Movimiento registrado y reportes actualizados.");
  await t.until("el diálogo debía cerrarse", async () => (await page.getByRole("dialog").count()) === 0);
}

async function pressClose(t, button) {
  await t.page.getByRole("button", { name: button }).click();
}

export const scenarios = [
  {
    name: "captura: proyecto nuevo y apertura desde Configuración",
    async run(t) {
      const { page } = t;
      // Run alone (--only captura) the page has not been opened yet.
      if ((await page.locator(".sidebar").count()) === 0) {
        await page.goto(t.url);
        await t.openMode("Empresa comercial");
      }
      await page.getByRole("button", { name: "Crear otro proyecto" }).click();
      const created = t.dialog("Un proyecto nuevo");
      await created.getByLabel("Nombre del proyecto").fill(kCaptureProject);
      await created.getByRole("button", { name: "Crear proyecto" }).click();
      await t.visible(page.getByRole("heading", { name: kCaptureProject, level: 1 }), "el proyecto nuevo");

      await t.section("Configuración");
      await page.getByRole("button", { name: "Registrar apertura" }).click();
      const dialog = t.dialog("Saldos de apertura");
      await t.visible(dialog, "el diálogo de apertura");
      await t.hasText(dialog.getByLabel("Cuenta apertura 1").locator("option:checked"), "102.01 · Bancos nacionales", "la primera cuenta");
      await dialog.getByLabel("Debe apertura 1").fill("50000");
      await dialog.getByLabel("Haber apertura 2").fill("60000");
      const confirm = dialog.getByRole("button", { name: "Confirmar apertura" });
      await t.until("una apertura descuadrada no se confirma", () => confirm.isDisabled());
      await t.hasText(dialog.locator(".fm-difference strong"), "-$10,000.00", "Diferencia de apertura");
      await dialog.getByRole("button", { name: "Agregar cuenta" }).click();
      await t.hasText(dialog.getByLabel("Cuenta apertura 3").locator("option:checked"), "101.01 · Caja", "la cuenta agregada");
      await dialog.getByLabel("Debe apertura 3").fill("10000");
      await t.hasText(dialog.locator(".fm-difference strong"), "$0.00", "Diferencia de apertura");
      await t.shot("dialogo-apertura");
      await confirm.click();
      await t.expectNotice("Apertura registrada.");
      await t.saved();
    },
  },
  {
    name: "captura: compras y venta de un artículo cambian el resumen",
    async run(t) {
      await recordOperation(t, {
        type: "purchase",
        description: "Compra de 10 OMEGA a $100",
        amount: "1000",
        paymentMethod: "cash",
        productId: "OMEGA",
        quantity: "10",
        unitCost: "100",
        total: "$1,160.00",
        shot: "dialogo-movimiento",
      });
      await recordOperation(t, {
        type: "purchase",
        description: "Compra de 10 OMEGA a $130",
        amount: "1300",
        paymentMethod: "cash",
        productId: "OMEGA",
        quantity: "10",
        unitCost: "130",
        total: "$1,508.00",
      });
      await recordOperation(t, {
        type: "sale",
        description: "Venta de 15 OMEGA",
        amount: "3000",
        paymentMethod: "cash",
        productId: "OMEGA",
        quantity: "15",
        total: "$3,480.00",
      });
      await t.section("Resumen");
      await t.hasText(t.figure("Ventas netas"), "$3,000.00", "Ventas netas");
      // PEPS: 10 × 100 + 5 × 130.
      await t.hasText(t.figure("Costos y gastos"), "$1,650.00", "Costos y gastos");
      await t.hasText(t.figure("Resultado del periodo"), "$1,350.00", "Resultado del periodo");
      await t.saved();
    },
  },
  {
    name: "captura: la valuación promedio cambia el costo de ventas",
    async run(t) {
      const { page } = t;
      await t.section("Configuración");
      await page.getByLabel("Valuación de inventarios").selectOption("average");
      await t.section("Resumen");
      // Promedio móvil: 15 × (2300 ÷ 20).
      await t.hasText(t.figure("Costos y gastos"), "$1,725.00", "Costos y gastos");
      await t.hasText(t.figure("Resultado del periodo"), "$1,275.00", "Resultado del periodo");
      await page.getByRole("button", { name: "Historial de revisiones" }).click();
      await t.visible(t.dialog("Historial de revisiones").getByText("Cambiar valuación"), "la revisión «Cambiar valuación»");
      await page.keyboard.press("Escape");
      await t.until("el diálogo debía cerrarse", async () => (await page.getByRole("dialog").count()) === 0);
      await t.saved();
    },
  },
  {
    name: "captura: el cierre pide RFC y papel de trabajo, luego se acepta",
    async run(t) {
      const { page } = t;
      await t.section("Configuración");
      await t.visible(page.getByText("Periodo abierto"), "la insignia de periodo abierto");
      await pressClose(t, "Confirmar cierre");
      await t.expectNotice(kRfcRefusal);
      await t.visible(page.getByText("Periodo abierto"), "el periodo sigue abierto");

      await page.getByLabel("RFC", { exact: true }).fill("aaa010101aaa");
      await t.until(
        "el RFC debía quedar en mayúsculas",
        async () => (await page.getByLabel("RFC", { exact: true }).inputValue()) === "AAA010101AAA",
      );
      await pressClose(t, "Confirmar cierre");
      await t.expectNotice(kWorksheetRefusal);

      for (const [label, value] of [
        ["Coeficiente de utilidad · persona moral", "0.12"],
        ["ISR provisional pagado previamente", "0"],
        ["Ingresos acumulados de meses anteriores", "0"],
        ["Deducciones de meses anteriores", "0"],
        ["Retenciones de ISR acumuladas", "0"],
        ["IVA retenido al contribuyente · periodo", "0"],
      ]) {
        await page.getByLabel(label).fill(value);
      }
      await page.getByLabel("Verifiqué los acumulados y pagos de meses anteriores").check();
      await page.getByLabel("Revisé las retenciones de ISR e IVA aplicables").check();
      await t.saved();
      await pressClose(t, "Confirmar cierre");
      await t.expectNotice("Periodo cerrado con la versión normativa del proyecto.");
      await t.visible(page.getByText("Periodo cerrado"), "la insignia de periodo cerrado");
      await t.until("los datos del proyecto debían quedar bloqueados", () => page.getByLabel("Nombre", { exact: true }).isDisabled());
      await t.until("«Movimiento» debía quedar deshabilitado", () =>
        page.locator(".topbar").getByRole("button", { name: "Movimiento" }).isDisabled(),
      );
      await t.saved();
      await t.shot("configuracion-cerrado");
    },
  },
  {
    name: "captura: editar en el periodo cerrado se rechaza",
    async run(t) {
      const { page } = t;
      await t.section("Movimientos");
      const row = page.getByRole("row").filter({ hasText: "Venta de 15 OMEGA" });
      const edit = await t.visible(row.getByRole("button", { name: "Editar movimiento" }), "«Editar movimiento» de la venta");
      await edit.click();
      const dialog = t.dialog("Registrar movimiento");
      await t.visible(dialog, "el diálogo de edición");
      await dialog.getByLabel("Concepto").fill("Venta cambiada");
      await dialog.getByRole("button", { name: "Confirmar movimiento" }).click();
      await t.expectNotice(kClosedRefusal);
      await t.until("el diálogo debía cerrarse", async () => (await page.getByRole("dialog").count()) === 0);
      await t.visible(page.getByText("Venta de 15 OMEGA"), "el concepto sin cambios");
      if ((await page.getByText("Venta cambiada").count()) > 0) throw new Error("El cambio llegó al proyecto cerrado.");
    },
  },
  {
    name: "captura: reabrir exige motivo",
    async run(t) {
      const { page } = t;
      await t.section("Configuración");
      const reason = page.getByLabel("Motivo de reapertura");
      await reason.fill("abc");
      await pressClose(t, "Reabrir periodo");
      await t.expectNotice("Indicar el motivo de la reapertura.");
      await reason.fill("Incorporar una factura pendiente");
      await pressClose(t, "Reabrir periodo");
      await t.expectNotice("Periodo reabierto con historial.");
      await t.visible(page.getByText("Periodo abierto"), "la insignia de periodo abierto");
      await t.until("los datos del proyecto debían volver a editarse", async () => !(await page.getByLabel("Nombre", { exact: true }).isDisabled()));
      await t.saved();
    },
  },
];
