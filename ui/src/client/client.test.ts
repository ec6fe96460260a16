// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { EngineUnavailable, engine, invokeHost, isDesktop, kDesktopOnly, kEngineUnreachable } from ".";
import { resetEngineSession } from "./engine";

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
  resetEngineSession();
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

  it("tells a refused or lost request from the engine's own refusal", async () => {
    const cases: { response: Response | Error; message: string; unavailable: boolean }[] = [
      { response: new Response(JSON.stringify({ error: "No es un proyecto." }), { status: 200 }), message: "No es un proyecto.", unavailable: false },
      { response: new Response(JSON.stringify({ error: "Solicitud rechazada: supera el límite." }), { status: 413 }), message: "Solicitud rechazada: supera el límite.", unavailable: true },
      { response: new Response("<html>", { status: 502 }), message: "respondió algo que no se pudo leer", unavailable: true },
      { response: new TypeError("Failed to fetch"), message: kEngineUnreachable, unavailable: true },
    ];
    for (const { response, message, unavailable } of cases) {
      vi.stubGlobal("fetch", vi.fn(async () => {
        if (response instanceof Error) throw response;
        return response;
      }));
      const error = await engine.call("normalizeProject", { project: {} }).catch((reason: unknown) => reason);
      expect(error).toBeInstanceOf(Error);
      expect((error as Error).message).toContain(message);
      expect(error instanceof EngineUnavailable).toBe(unavailable);
    }
  });

  it("refuses host commands", async () => {
    expect(isDesktop()).toBe(false);
    await expect(invokeHost("projects_load")).rejects.toThrow(kDesktopOnly);
  });
});

describe("browser mode, changes instead of whole values", () => {
  type Sent = { headers: Record<string, string>; body: string };
  // A server that answers each request with the next scripted reply and records what it got.
  function scripted(replies: { status?: number; headers?: Record<string, string>; body: unknown }[]) {
    const sent: Sent[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: RequestInit) => {
        sent.push({ headers: init.headers as Record<string, string>, body: await blobText(init.body as Blob) });
        const next = replies.shift()!;
        return new Response(JSON.stringify(next.body), { status: next.status ?? 200, headers: next.headers });
      }),
    );
    return sent;
  }
  const operations = Array.from({ length: 100 }, (_, i) => ({ id: `op-${i}`, confirmed: false }));
  const project = { id: "p", operations };
  const edited = { ...project, operations: operations.map((op, i) => (i === 7 ? { ...op, confirmed: true } : op)) };
  const ledger = { entries: [{ id: "e1" }], totals: { sales: "1" } };

  it("sends the changed records and takes the reply as a change of the one it holds", async () => {
    const sent = scripted([
      { headers: { "X-Cuadrix-Request-Kept": "1", "X-Cuadrix-Reply": "10" }, body: { ok: ledger } },
      {
        headers: { "X-Cuadrix-Request-Kept": "2", "X-Cuadrix-Reply": "11", "X-Cuadrix-Reply-Delta": "10" },
        body: [1, { ok: [1, { totals: [0, { sales: "2" }] }] }],
      },
    ]);
    const first = await engine.call("buildLedger", { project });
    expect(first).toEqual(ledger);
    expect(sent[0].headers["X-Cuadrix-Session"]).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    expect(sent[0].headers["X-Cuadrix-Request"]).toBe("1");
    expect(sent[0].headers["X-Cuadrix-Request-Base"]).toBeUndefined();
    expect(JSON.parse(sent[0].body)).toEqual({ project });

    const second = (await engine.call("buildLedger", { project: edited })) as typeof ledger;
    expect(sent[1].headers["X-Cuadrix-Session"]).toBe(sent[0].headers["X-Cuadrix-Session"]);
    expect(sent[1].headers["X-Cuadrix-Request-Base"]).toBe("1");
    expect(sent[1].headers["X-Cuadrix-Reply-Base"]).toBe("10");
    expect(JSON.parse(sent[1].body)).toEqual([1, { project: [1, { operations: [2, [[0, 0, 7], [2, 7, [1, { confirmed: [0, true] }]], [0, 8, 92]]] }] }]);
    expect(second).toEqual({ entries: [{ id: "e1" }], totals: { sales: "2" } });
    expect(second.entries).toBe((first as typeof ledger).entries);
  });

  it("sends everything again when a base was lost on either side", async () => {
    const sent = scripted([
      { headers: { "X-Cuadrix-Request-Kept": "1", "X-Cuadrix-Reply": "10" }, body: { ok: ledger } },
      { status: 409, headers: { "X-Cuadrix-Base-Missing": "1" }, body: { error: "sin base" } },
      { headers: { "X-Cuadrix-Request-Kept": "3", "X-Cuadrix-Reply": "12" }, body: { ok: { entries: [] } } },
      { headers: { "X-Cuadrix-Request-Kept": "4", "X-Cuadrix-Reply": "13", "X-Cuadrix-Reply-Delta": "99" }, body: [1, {}] },
      { headers: { "X-Cuadrix-Request-Kept": "5", "X-Cuadrix-Reply": "14" }, body: { ok: { entries: [1] } } },
    ]);
    await engine.call("buildLedger", { project });
    // The server lost request 1: the same request, whole.
    expect(await engine.call("buildLedger", { project: edited })).toEqual({ entries: [] });
    expect(sent[1].headers["X-Cuadrix-Request-Base"]).toBe("1");
    expect(sent[2].headers["X-Cuadrix-Request-Base"]).toBeUndefined();
    expect(JSON.parse(sent[2].body)).toEqual({ project: edited });
    // A change of a reply the page does not hold: asked again without bases.
    expect(await engine.call("buildLedger", { project })).toEqual({ entries: [1] });
    expect(sent[3].headers["X-Cuadrix-Request-Base"]).toBe("3");
    expect(sent[3].headers["X-Cuadrix-Reply-Base"]).toBe("12");
    expect(sent[4].headers["X-Cuadrix-Reply-Base"]).toBeUndefined();
    expect(JSON.parse(sent[4].body)).toEqual({ project });
  });

  it("leaves other ops as they were", async () => {
    const sent = scripted([{ body: { ok: { id: "p" } } }]);
    await engine.call("normalizeProject", { project });
    expect(sent[0].headers["X-Cuadrix-Session"]).toBeUndefined();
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

  it("sends ledger requests as changes over the bridge when it offers them", async () => {
    const project = { id: "p", operations: [{ id: "a", confirmed: false }, { id: "b", confirmed: false }] };
    const edited = { ...project, operations: [project.operations[0], { id: "b", confirmed: true }] };
    const answers: { status: number; headers: Record<string, string>; text: string }[] = [
      { status: 200, headers: { "X-Cuadrix-Request-Kept": "1", "X-Cuadrix-Reply": "5" }, text: '{"ok":{"totals":{"sales":"1"}}}' },
      {
        status: 200,
        headers: { "X-Cuadrix-Request-Kept": "2", "X-Cuadrix-Reply": "6", "X-Cuadrix-Reply-Delta": "5" },
        text: '[1,{"ok":[1,{"totals":[1,{"sales":[0,"2"]}]}]}]',
      },
    ];
    const engineChanges = vi.fn(async (_op: string, _headers: Record<string, string>, _text: string) => answers.shift()!);
    const bridge = { host: vi.fn(), engine: vi.fn(), engineChanges };
    window.cuadrix = bridge;
    expect(await engine.call("buildLedger", { project })).toEqual({ totals: { sales: "1" } });
    expect(await engine.call("buildLedger", { project: edited })).toEqual({ totals: { sales: "2" } });
    expect(bridge.engine).not.toHaveBeenCalled();
    const [op, headers, text] = engineChanges.mock.calls[1];
    expect(op).toBe("buildLedger");
    expect(headers["X-Cuadrix-Request-Base"]).toBe("1");
    expect(headers["X-Cuadrix-Reply-Base"]).toBe("5");
    expect(JSON.parse(text)).toEqual([1, { project: [1, { operations: [2, [[0, 0, 1], [2, 1, [1, { confirmed: [0, true] }]]]] }] }]);
  });
});
