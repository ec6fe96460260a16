// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { engine, invokeHost, isDesktop, kDesktopOnly, kEngineUnreachable } from ".";

// The page's Blob (jsdom's) is read the way a page reads one.
const blobText = (blob: Blob) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });

afterEach(() => {
  delete window.cuadrix;
  vi.unstubAllGlobals();
});

describe("browser mode", () => {
  it("posts the op with the session token and unwraps ok / error", async () => {
    window.history.replaceState(null, "", "/?t=abc123");
    const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => new Response(JSON.stringify({ ok: { a: 1 } })));
    vi.stubGlobal("fetch", fetchMock);
    expect(await engine.call("buildLedger", { project: { id: "p" } })).toEqual({ a: 1 });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/api/engine/buildLedger");
    expect(init.method).toBe("POST");
    expect((init.headers as Record<string, string>)["X-Cuadrix-Token"]).toBe("abc123");
    expect(init.body).toBeInstanceOf(Blob);
    expect(JSON.parse(await blobText(init.body as Blob))).toEqual({ project: { id: "p" } });

    // The token survives an address without it (same tab).
    window.history.replaceState(null, "", "/");
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify({ error: "La operación «x» no existe en el motor de Cuadrix." }), { status: 200 }));
    await expect(engine.call("x")).rejects.toThrow("La operación «x» no existe en el motor de Cuadrix.");
    expect((fetchMock.mock.calls[1][1].headers as Record<string, string>)["X-Cuadrix-Token"]).toBe("abc123");

    fetchMock.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    await expect(engine.call("newId")).rejects.toThrow(kEngineUnreachable);
  });

  it("refuses host commands", async () => {
    expect(isDesktop()).toBe(false);
    await expect(invokeHost("projects_load")).rejects.toThrow(kDesktopOnly);
  });
});

describe("desktop bridge", () => {
  it("sends engine ops and host commands over the injected bridge", async () => {
    const bridge = { host: vi.fn(async () => ["p"]), engine: vi.fn(async () => "id-1") };
    window.cuadrix = bridge;
    const fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
    expect(isDesktop()).toBe(true);
    expect(await engine.call("newId")).toBe("id-1");
    expect(bridge.engine).toHaveBeenCalledWith("newId", {});
    expect(await invokeHost("projects_load")).toEqual(["p"]);
    expect(bridge.host).toHaveBeenCalledWith("projects_load", undefined);
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
