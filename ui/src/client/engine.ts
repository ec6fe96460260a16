import { desktopBridge } from "./bridge";
import { jsonText } from "./jsonText";

export const kEngineUnreachable =
  "No se pudo comunicar con el motor de Cuadrix. Comprueba que «cuadrix serve» siga abierto y vuelve a cargar la página.";
export const kEngineBadReply = "El motor de Cuadrix respondió algo que no se pudo leer. Vuelve a intentarlo.";

const kTokenKey = "cuadrix.serve.token";

// Browser mode: the address printed by `cuadrix serve` carries the session's token as ?t=.
// It is kept for the tab's life so that a reload or a changed address still works.
function sessionToken(): string {
  if (typeof window === "undefined") return "";
  const fromAddress = new URLSearchParams(window.location.search).get("t");
  try {
    if (fromAddress) window.sessionStorage.setItem(kTokenKey, fromAddress);
    return fromAddress ?? window.sessionStorage.getItem(kTokenKey) ?? "";
  } catch {
    return fromAddress ?? "";
  }
}

async function callOverHttp(op: string, args: unknown): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch("/api/engine/" + encodeURIComponent(op), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Cuadrix-Token": sessionToken() },
      // A Blob hands the text to the network side at once; a string body of megabytes (a whole
      // project) is copied on the page's thread and holds it for a tenth of a second or more.
      // The text itself reuses each unchanged record's (see jsonText).
      body: new Blob([jsonText(args ?? {})], { type: "application/json" }),
    });
  } catch {
    throw new Error(kEngineUnreachable);
  }
  let reply: unknown;
  try {
    reply = await response.json();
  } catch {
    throw new Error(kEngineBadReply);
  }
  if (reply && typeof reply === "object") {
    if ("error" in reply) throw new Error(String((reply as { error: unknown }).error));
    if ("ok" in reply) return (reply as { ok: unknown }).ok;
  }
  throw new Error(kEngineBadReply);
}

/**
 * One engine op: through the desktop bridge, or POST /api/engine/<op> with the session token
 * in browser mode. The engine's Spanish error text becomes the rejected Error's message.
 */
async function call<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = desktopBridge();
  if (bridge) return (await bridge.engine(op, args)) as T;
  return (await callOverHttp(op, args)) as T;
}

export const engine = { call };
