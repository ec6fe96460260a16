// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bytesFromBase64, kDownloadAddressMs, kExportCancelled, saveExport } from "./exports";

const engineCall = vi.hoisted(() => vi.fn(async (_op: string, _args: Record<string, unknown>): Promise<unknown> => undefined));
vi.mock("../client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../client")>()),
  engine: { call: engineCall },
}));

let revoked: string[];
let created: Blob[];

beforeEach(() => {
  engineCall.mockImplementation(async (op, args) => {
    if (op !== "sanitizeExportName") throw new Error("sin motor");
    return { name: `limpio-${String(args.name)}`, mediaType: "text/csv;charset=utf-8" };
  });
  revoked = [];
  created = [];
  vi.stubGlobal("URL", Object.assign(Object.create(URL), {
    createObjectURL: (blob: Blob) => {
      created.push(blob);
      return `blob:prueba/${created.length}`;
    },
    revokeObjectURL: (address: string) => revoked.push(address),
  }));
});

afterEach(() => {
  delete window.cuadrix;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("saveExport in browser mode", () => {
  it("downloads under the engine's name and media type and releases the address 10 s later", async () => {
    vi.useFakeTimers();
    const seen: Array<{ name: string; href: string; attached: boolean; hidden: boolean }> = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      seen.push({ name: this.download, href: this.href, attached: document.body.contains(this), hidden: this.hidden });
    });
    expect(await saveExport(new Uint8Array([1, 2, 3]), "a/b:c.csv")).toBe("limpio-a/b:c.csv");
    expect(engineCall).toHaveBeenCalledWith("sanitizeExportName", { name: "a/b:c.csv" });
    expect(seen).toEqual([{ name: "limpio-a/b:c.csv", href: "blob:prueba/1", attached: true, hidden: true }]);
    expect(created[0].type).toBe("text/csv;charset=utf-8");
    expect(created[0].size).toBe(3);
    expect(document.querySelector("a")).toBeNull();
    vi.advanceTimersByTime(kDownloadAddressMs - 1);
    expect(revoked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(revoked).toEqual(["blob:prueba/1"]);
  });

  it("releases the address at once and removes the link when the download cannot start", async () => {
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {
      throw new Error("Descarga bloqueada por el navegador.");
    });
    await expect(saveExport(new Uint8Array([1]), "x.csv")).rejects.toThrow("Descarga bloqueada por el navegador.");
    expect(revoked).toEqual(["blob:prueba/1"]);
    expect(document.querySelector("a")).toBeNull();
  });

  it("saves nothing when the engine refuses the name", async () => {
    engineCall.mockRejectedValueOnce(new Error("El argumento «name» de la operación sanitizeExportName debe ser un texto."));
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click");
    await expect(saveExport(new Uint8Array([1]), "x")).rejects.toThrow("debe ser un texto");
    expect(click).not.toHaveBeenCalled();
    expect(created).toEqual([]);
  });
});

describe("saveExport on the desktop", () => {
  it("sends the bytes as numbers with the safe name; false or empty means cancelled", async () => {
    const host = vi.fn(async (_cmd: string, _args?: unknown): Promise<unknown> => true);
    window.cuadrix = { host, engine: vi.fn() };
    expect(await saveExport(new Uint8Array([0, 127, 255]), "Libro.xlsx")).toBe("limpio-Libro.xlsx");
    expect(host).toHaveBeenCalledWith("save_export", { data: [0, 127, 255], name: "limpio-Libro.xlsx" });
    expect(created).toEqual([]);
    for (const cancelled of [false, null, undefined, ""]) {
      host.mockResolvedValueOnce(cancelled);
      await expect(saveExport(new Uint8Array([1]), "Libro.xlsx")).rejects.toThrow(kExportCancelled);
    }
  });
});

describe("bytesFromBase64", () => {
  it.each([
    ["", []],
    ["AA==", [0]],
    ["AP8Q", [0, 255, 16]],
    ["UEsDBA==", [0x50, 0x4b, 3, 4]],
  ])("%s", (text, bytes) => {
    expect([...bytesFromBase64(text)]).toEqual(bytes);
  });
});
