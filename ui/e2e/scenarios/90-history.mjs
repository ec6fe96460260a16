// Runs last: restores the oldest revision of whatever project the earlier files left open,
// then reloads and finds the restored state and its record kept.

export const scenarios = [
  {
    name: "restaura una revisión y la conserva al recargar",
    async run(t) {
      const { page } = t;
      await t.section("Resumen");
      const title = (await page.locator(".page-title h1").first().textContent())?.trim() ?? "";
      await page.getByRole("button", { name: "Historial de revisiones" }).click();
      const dialog = t.dialog("Historial de revisiones");
      const items = dialog.locator(".revision-list li");
      await t.until("el proyecto debía tener revisiones", async () => (await items.count()) > 0);
      await t.shot("historial");
      const oldest = items.last();
      const label = (await oldest.locator("strong").textContent())?.trim() ?? "";
      await oldest.getByRole("button", { name: /Restaurar/ }).click();
      await t.expectNotice("Revisión restaurada.");
      await t.until("el historial debía cerrarse", async () => (await page.getByRole("dialog").count()) === 0);
      await t.saved();

      await page.reload();
      await t.openMode("Empresa comercial");
      await t.visible(page.getByRole("heading", { name: title, level: 1 }), "el proyecto restaurado, abierto");
      await page.getByRole("button", { name: "Historial de revisiones" }).click();
      await t.hasText(
        t.dialog("Historial de revisiones").locator(".revision-list li strong").first(),
        "Antes de restaurar: " + label,
        "la revisión más reciente",
      );
      await page.keyboard.press("Escape");
    },
  },
];
