// Project mode's frame: welcome page, the sample project's overview, a new project, and the
// projects kept in IndexedDB across a reload. Later files continue from here with
// "Comercializadora del Norte" open in "Empresa comercial".

export const kProjectName = "Comercializadora del Norte";

export const scenarios = [
  {
    name: "abre Empresa comercial",
    async run(t) {
      await t.page.goto(t.url);
      await t.openMode("Empresa comercial");
      await t.visible(t.page.getByRole("heading", { name: /Tu contabilidad/ }), "la bienvenida");
      await t.hasText(t.page.locator(".breadcrumb [aria-current]"), "Bienvenida", "la ubicación");
      await t.visible(t.page.getByText("Tu primer proyecto"), "«Tu primer proyecto»");
      await t.shot("bienvenida");
    },
  },
  {
    name: "Explorar un ejemplo muestra ventas y resultado",
    async run(t) {
      await t.page.getByRole("button", { name: "Explorar un ejemplo" }).click();
      await t.hasText(t.figure("Ventas netas"), "$16,000.00", "Ventas netas");
      await t.hasText(t.figure("Resultado del periodo"), "$6,000.00", "Resultado del periodo");
      await t.visible(t.page.getByText("Ejemplo con datos ficticios · puedes crear tu propio proyecto"), "la marca de ejemplo");
      await t.visible(t.page.getByRole("heading", { name: "Movimientos recientes" }), "movimientos recientes");
      await t.saved();
      await t.shot("resumen-ejemplo");
    },
  },
  {
    name: "crea un proyecto",
    async run(t) {
      const { page } = t;
      await page.getByRole("button", { name: "Crear otro proyecto" }).click();
      const dialog = t.dialog("Un proyecto nuevo");
      await t.visible(dialog, "el diálogo de proyecto nuevo");
      const name = dialog.getByLabel("Nombre del proyecto");
      await t.until("el nombre debía tener el foco", async () => name.evaluate((el) => el === document.activeElement));
      await t.shot("dialogo-proyecto-nuevo");
      const create = dialog.getByRole("button", { name: "Crear proyecto" });
      await t.until("«Crear proyecto» debía empezar deshabilitado", () => create.isDisabled());
      await name.fill(kProjectName);
      await name.press("Enter");
      await t.expectNotice("Proyecto creado. Empieza con tu apertura o importa documentos.");
      await t.visible(page.getByRole("heading", { name: kProjectName, level: 1 }), "el título del proyecto");
      await t.hasText(t.figure("Ventas netas"), "$0.00", "Ventas netas del proyecto nuevo");
      await t.visible(page.getByText("Todavía no hay movimientos"), "el resumen vacío");
      await t.saved();
      await t.shot("resumen-proyecto-nuevo");
    },
  },
  {
    name: "el historial vacío y las secciones próximas",
    async run(t) {
      const { page } = t;
      await page.getByRole("button", { name: "Historial de revisiones" }).click();
      const dialog = t.dialog("Historial de revisiones");
      await t.visible(dialog.getByText("Aún no hay revisiones"), "el historial vacío");
      await t.shot("historial-vacio");
      await page.keyboard.press("Escape");
      await t.until("el diálogo debía cerrarse", async () => (await page.getByRole("dialog").count()) === 0);
      await t.section("Asistente");
      await t.visible(page.getByText("Esta sección llega en una versión próxima."), "la nota de sección próxima");
      await t.section("Configuración");
      await t.visible(page.getByRole("heading", { name: "Conexiones opcionales" }), "la configuración");
      await t.hasText(page.locator(".breadcrumb [aria-current]"), "Configuración", "la ubicación");
      await t.shot("configuracion");
      await t.section("Resumen");
    },
  },
  {
    name: "recargar conserva los proyectos",
    async run(t) {
      const { page } = t;
      await page.reload();
      await t.openMode("Empresa comercial");
      const chooser = page.getByLabel("Proyecto activo");
      await t.until(
        "los dos proyectos debían seguir guardados",
        async () => {
          const names = await chooser.locator("option").allTextContents();
          return names.length === 2 && names.includes(kProjectName) && names.some((n) => n !== kProjectName);
        },
        async () => (await chooser.locator("option").allTextContents()).join(", "),
      );
      // Newest first: the project created last is the one opened.
      await t.visible(page.getByRole("heading", { name: kProjectName, level: 1 }), "el proyecto creado, abierto");
      await t.saved();
    },
  },
];
