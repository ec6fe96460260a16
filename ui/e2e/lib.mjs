// What every scenario receives as `t`. Playwright's own locators do the waiting; the checks
// here poll until they hold or the timeout passes, then throw with what the page showed.
import path from "node:path";

const kTimeout = 15000;

export class CheckFailed extends Error {}

export function createHarness({ page, url, artifacts }) {
  const t = {
    page,
    /** The address printed by `cuadrix serve`, token included. */
    url,

    /** Saves `name-1440x940.png` and `name-900x700.png` of the current page. */
    async shot(name) {
      const original = page.viewportSize() ?? { width: 1440, height: 940 };
      for (const size of [
        { width: 1440, height: 940 },
        { width: 900, height: 700 },
      ]) {
        await page.setViewportSize(size);
        await page.waitForTimeout(150); // layout and the ring's transition settle
        await page.screenshot({ path: path.join(artifacts, `${name}-${size.width}x${size.height}.png`) });
      }
      await page.setViewportSize(original);
    },

    /** Fails unless `check()` returns true within the timeout; `describe()` says what was seen. */
    async until(what, check, describe = async () => "", timeout = kTimeout) {
      const deadline = Date.now() + timeout;
      for (;;) {
        try {
          if (await check()) return;
        } catch {
          // the element may be re-rendering; try again
        }
        if (Date.now() > deadline) throw new CheckFailed(`${what}; se vio: ${await describe().catch(() => "?")}`);
        await page.waitForTimeout(100);
      }
    },

    /** Waits for the locator to be visible. */
    async visible(locator, what = String(locator)) {
      try {
        await locator.first().waitFor({ state: "visible", timeout: kTimeout });
      } catch {
        throw new CheckFailed(`No apareció: ${what}`);
      }
      return locator.first();
    },

    /** Waits until the locator's text equals `expected` (trimmed). */
    async hasText(locator, expected, what = String(locator)) {
      await t.until(
        `${what} debía decir «${expected}»`,
        async () => (await locator.first().textContent())?.trim() === expected,
        async () => `«${(await locator.first().textContent())?.trim()}»`,
      );
    },

    // ---- Project mode ----

    /** From the start page, opens a mode ("Empresa comercial" / "Persona física"). */
    async openMode(label) {
      await page.getByRole("button", { name: label }).first().click();
      await t.until(
        "el espacio de trabajo debía cargar",
        async () => (await page.locator(".loading-screen").count()) === 0 && (await page.locator(".sidebar").count()) === 1,
      );
    },

    /** The value shown on an overview figure card. */
    figure(label) {
      return page.locator(".figure-card").filter({ has: page.getByRole("heading", { name: label, exact: true }) }).locator(".figure-value");
    },

    /** The notice region's text (empty when no notice is shown). */
    notice() {
      return page.locator(".notice-region");
    },

    async expectNotice(text) {
      await t.until(
        `debía mostrarse el aviso «${text}»`,
        async () => ((await t.notice().textContent()) ?? "").includes(text),
        async () => `«${(await t.notice().textContent())?.trim()}»`,
      );
    },

    /** Waits until the top bar says "Guardado" (the last change reached storage). */
    async saved() {
      await t.hasText(page.locator("[data-save-state]"), "Guardado", "el estado de guardado");
    },

    /** Goes to a section through the side bar (by its label, whatever badge it carries). */
    async section(label) {
      const exact = new RegExp("^" + label.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$");
      const labelled = page.locator(".nav-label", { hasText: exact });
      await page.locator(".sidebar .nav-item").filter({ has: labelled }).click();
    },

    /** The open dialog with that title. */
    dialog(title) {
      return page.getByRole("dialog", { name: title });
    },
  };
  return t;
}
