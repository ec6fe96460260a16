// Storage trouble in the browser, in a real page: a stored record that fails normalisation, a
// legacy local-storage entry that is not JSON, and a store that refuses writes (as when the
// quota is used up). Each shows its notice, no stored record is changed or lost, and the
// project in memory stays usable. Runs last: it reloads the page and leaves a write hook in it.

const kBrokenName = "Registro con moneda ajena";
const kLegacyKey = "cuadrix.projects.v1";
const kLegacyText = "{esto no es JSON";
const kQuotaFlag = "cuadrix.e2e.quota";
const kQuotaProject = "Sin espacio en el navegador";

/** Every record of the browser's project store, by id, as JSON text. */
async function storedRecords(t) {
  return t.page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const request = indexedDB.open("cuadrix-local-v1");
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const db = request.result;
          const all = db.transaction("projects").objectStore("projects").getAll();
          all.onsuccess = () => {
            db.close();
            resolve(Object.fromEntries(all.result.map((record) => [record.id, JSON.stringify(record)])));
          };
          all.onerror = () => reject(all.error);
        };
      }),
  );
}

/** Puts a record into the project store ("put") or deletes one by id ("delete"). */
async function storeChange(t, kind, value) {
  await t.page.evaluate(
    ([how, argument]) =>
      new Promise((resolve, reject) => {
        const request = indexedDB.open("cuadrix-local-v1");
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const db = request.result;
          const transaction = db.transaction("projects", "readwrite");
          const store = transaction.objectStore("projects");
          if (how === "put") store.put(argument);
          else store.delete(argument);
          transaction.oncomplete = () => {
            db.close();
            resolve();
          };
          transaction.onerror = () => reject(transaction.error);
        };
      }),
    [kind, value],
  );
}

async function engineCall(t, op, args) {
  return t.page.evaluate(
    async ([name, body]) => {
      const token = new URLSearchParams(location.search).get("t") ?? sessionStorage.getItem("cuadrix.serve.token") ?? "";
      const response = await fetch("/api/engine/" + name, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Cuadrix-Token": token },
        body: JSON.stringify(body),
      });
      return (await response.json()).ok;
    },
    [op, args],
  );
}

async function reopen(t) {
  await t.page.reload();
  await t.openMode("Empresa comercial");
}

async function projectNames(t) {
  const chooser = t.page.getByLabel("Proyecto activo");
  if ((await chooser.count()) === 0) return [];
  return chooser.locator("option").allTextContents();
}

async function recordExpense(t, description, amount) {
  const { page } = t;
  await page.locator(".topbar").getByRole("button", { name: "Movimiento" }).click();
  const dialog = t.dialog("Registrar movimiento");
  await t.visible(dialog, "el diálogo de movimiento");
  await dialog.getByLabel("Tipo de operación").selectOption("expense");
  await dialog.getByLabel("Concepto").fill(description);
  await dialog.getByLabel("Subtotal sin IVA").fill(amount);
  await dialog.getByLabel("Forma de pago").selectOption("cash");
  await dialog.getByRole("button", { name: "Confirmar movimiento" }).click();
  await t.until("el diálogo debía cerrarse", async () => (await page.getByRole("dialog").count()) === 0);
}

export const scenarios = [
  {
    name: "almacenamiento: un registro que no se normaliza se avisa y queda intacto",
    async run(t) {
      const { page } = t;
      if ((await page.locator(".sidebar").count()) === 0) {
        await page.goto(t.url);
        await t.openMode("Empresa comercial");
      }
      const broken = await engineCall(t, "sampleProject", { mode: "business" });
      broken.id = "registro-no-normalizable";
      broken.name = kBrokenName;
      broken.currency = "USD"; // still storable (MX, schema 1), but no longer a Cuadrix project
      broken.updatedAt = new Date().toISOString();
      await storeChange(t, "put", broken);
      const before = await storedRecords(t);

      await reopen(t);
      await t.expectNotice("1 proyectos tienen un formato no compatible y no se modificaron.");
      const shown = await projectNames(t);
      if (shown.includes(kBrokenName)) throw new Error("se listó el registro rechazado: " + shown.join(", "));
      const after = await storedRecords(t);
      if (after[broken.id] !== before[broken.id]) throw new Error("el registro rechazado cambió en el almacén");
      if (Object.keys(after).length !== Object.keys(before).length) throw new Error("cambió el número de registros");

      await storeChange(t, "delete", broken.id);
    },
  },
  {
    name: "almacenamiento: una entrada antigua que no es JSON se conserva y no bloquea el trabajo",
    async run(t) {
      const { page } = t;
      const before = await storedRecords(t);
      const namesBefore = await projectNames(t);
      await page.evaluate(([key, text]) => localStorage.setItem(key, text), [kLegacyKey, kLegacyText]);

      await reopen(t);
      await t.expectNotice(
        "No se pudieron abrir los proyectos: El almacenamiento anterior está dañado. Se conservó intacto para recuperación.",
      );
      await t.visible(page.getByRole("heading", { name: /Tu contabilidad/ }), "la bienvenida");

      // Still usable in memory: the sample opens with its figures, and its save reports the same cause.
      await page.getByRole("button", { name: "Explorar un ejemplo" }).click();
      await t.hasText(t.figure("Ventas netas"), "$16,000.00", "Ventas netas");
      await t.hasText(t.figure("Resultado del periodo"), "$6,000.00", "Resultado del periodo");
      await t.expectNotice("El almacenamiento anterior está dañado. Se conservó intacto para recuperación.");
      await t.until("la página no debía decir «Guardado»", async () =>
        (await page.locator("[data-save-state]").textContent()) === "Guardando…",
      );

      if ((await page.evaluate((key) => localStorage.getItem(key), kLegacyKey)) !== kLegacyText)
        throw new Error("la entrada antigua cambió");
      const after = await storedRecords(t);
      if (JSON.stringify(after) !== JSON.stringify(before)) throw new Error("el almacén cambió mientras la migración fallaba");

      // Once the entry is out of the way, every project is there again.
      await page.evaluate((key) => localStorage.removeItem(key), kLegacyKey);
      await reopen(t);
      await t.until(
        "debían volver todos los proyectos",
        async () => JSON.stringify(await projectNames(t)) === JSON.stringify(namesBefore),
        async () => (await projectNames(t)).join(", "),
      );
    },
  },
  {
    name: "almacenamiento: sin espacio, el cambio queda en memoria y se guarda después",
    async run(t) {
      const { page } = t;
      // The store refuses writes while the flag is set, as a full quota would: the write's
      // transaction aborts.
      await page.addInitScript((flag) => {
        const put = IDBObjectStore.prototype.put;
        IDBObjectStore.prototype.put = function (...args) {
          const request = put.apply(this, args);
          if (sessionStorage.getItem(flag) === "1") this.transaction.abort();
          return request;
        };
      }, kQuotaFlag);
      await reopen(t);
      await page.getByRole("button", { name: "Crear otro proyecto" }).click();
      const created = t.dialog("Un proyecto nuevo");
      await created.getByLabel("Nombre del proyecto").fill(kQuotaProject);
      await created.getByRole("button", { name: "Crear proyecto" }).click();
      await t.visible(page.getByRole("heading", { name: kQuotaProject, level: 1 }), "el proyecto nuevo");
      await t.saved();
      const id = await page.getByLabel("Proyecto activo").inputValue();
      const stored = (await storedRecords(t))[id];

      await page.evaluate((flag) => sessionStorage.setItem(flag, "1"), kQuotaFlag);
      await recordExpense(t, "Papelería sin espacio", "1000");
      await t.expectNotice(
        "No se pudo guardar. Descarga un respaldo: El navegador no pudo guardar el proyecto. Descarga un respaldo y revisa el espacio disponible.",
      );
      await t.hasText(t.figure("Costos y gastos"), "$1,000.00", "Costos y gastos en memoria");
      await t.hasText(page.locator("[data-save-state]"), "Guardando…", "el estado de guardado");
      if ((await storedRecords(t))[id] !== stored) throw new Error("la copia guardada cambió pese al fallo");
      await t.shot("aviso-sin-espacio");

      // With room again, the next change saves both.
      await page.evaluate((flag) => sessionStorage.removeItem(flag), kQuotaFlag);
      await recordExpense(t, "Papelería con espacio", "500");
      await t.saved();
      await reopen(t);
      const chooser = page.getByLabel("Proyecto activo");
      if ((await chooser.inputValue()) !== id) await chooser.selectOption(id);
      await t.hasText(t.figure("Costos y gastos"), "$1,500.00", "Costos y gastos tras recargar");
    },
  },
];
