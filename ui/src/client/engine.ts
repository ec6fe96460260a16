import { type CuadrixBridge, desktopBridge } from "./bridge";
import { applyDelta, deltaText } from "./delta";
import { jsonText } from "./jsonText";

export const kEngineUnreachable =
  "No se pudo comunicar con el motor de Cuadrix. Comprueba que «cuadrix serve» siga abierto y vuelve a cargar la página.";
export const kEngineBadReply = "El motor de Cuadrix respondió algo que no se pudo leer. Vuelve a intentarlo.";

/**
 * The engine could not be asked or its answer not read (no server, a refused request, a lost
 * connection): unlike the engine's own refusals, it says nothing about the data sent.
 */
export class EngineUnavailable extends Error {
  constructor(
    message: string,
    /** The HTTP status of a refused request (413: too large), 0 when there was no answer. */
    readonly status = 0,
  ) {
    super(message);
  }
}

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

// What the page needs of one answer, whichever way it came.
interface Exchange {
  status: number;
  header(name: string): string | null;
  text(): Promise<string>;
}

async function post(op: string, text: string, extraHeaders: Record<string, string> = {}): Promise<Exchange> {
  let response: Response;
  try {
    response = await fetch("/api/engine/" + encodeURIComponent(op), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Cuadrix-Token": sessionToken(), ...extraHeaders },
      // A Blob hands the text to the network side at once; a string body of megabytes (a whole
      // project) is copied on the page's thread and holds it for a tenth of a second or more.
      // The text itself reuses each unchanged record's (see jsonText).
      body: new Blob([text], { type: "application/json" }),
    });
  } catch {
    throw new EngineUnavailable(kEngineUnreachable);
  }
  return {
    status: response.status,
    header: (name) => response.headers.get(name),
    text: () => response.text(),
  };
}

type Send = (op: string, text: string, headers: Record<string, string>) => Promise<Exchange>;

// The desktop bridge's way of sending a text with the same headers.
function bridgeSend(bridge: Required<Pick<CuadrixBridge, "engineChanges">>): Send {
  return async (op, text, headers) => {
    const answer = await bridge.engineChanges(op, headers, text);
    return {
      status: answer.status,
      header: (name) => (Object.prototype.hasOwnProperty.call(answer.headers, name) ? answer.headers[name] : null),
      text: async () => answer.text,
    };
  };
}

function unwrap(reply: unknown): unknown {
  if (reply && typeof reply === "object") {
    if ("error" in reply) throw new Error(String((reply as { error: unknown }).error));
    if ("ok" in reply) return (reply as { ok: unknown }).ok;
  }
  throw new Error(kEngineBadReply);
}

async function replyOf(exchange: Exchange): Promise<unknown> {
  let text: string;
  try {
    text = await exchange.text();
  } catch {
    throw new EngineUnavailable(kEngineUnreachable);
  }
  let reply: unknown;
  try {
    reply = JSON.parse(text);
  } catch {
    throw new EngineUnavailable(kEngineBadReply);
  }
  // A refusal of the transport (size, token, origin) carries its text but is not the engine's.
  if (exchange.status !== 200 && exchange.status !== 409) {
    const message = reply && typeof reply === "object" && "error" in reply ? String((reply as { error: unknown }).error) : kEngineBadReply;
    throw new EngineUnavailable(message, exchange.status);
  }
  return reply;
}

// Ops whose requests and replies travel as changes of the previous ones (see delta.ts): the
// project they take and what they give back are megabytes, an edit changes a few records. The
// steps of an import all carry the same view of the project; only their files change.
const kDeltaOps = new Set(["buildLedger", "newRevision", "importStep"]);
// Replies of an op the page keeps as bases: two requests of one op may be in flight at once.
const kHeldReplies = 3;

interface DeltaSession {
  name: string;
  nextRequest: number;
  // Per op, the newest request the server kept, with the arguments it was made of.
  sent: Map<string, { id: number; args: unknown }>;
  // Per op, the newest replies, oldest first.
  held: Map<string, { id: string; reply: unknown }[]>;
}

let deltaSession: DeltaSession | null = null;

function session(): DeltaSession {
  if (!deltaSession) {
    const name =
      typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
        ? crypto.randomUUID()
        : Math.random().toString(36).slice(2) + Date.now().toString(36);
    deltaSession = { name, nextRequest: 1, sent: new Map(), held: new Map() };
  }
  return deltaSession;
}

/** Forgets every base (tests; a new session name is drawn on the next call). */
export function resetEngineSession(): void {
  deltaSession = null;
}

async function callWithDeltas(op: string, args: unknown, send: Send): Promise<unknown> {
  const state = session();
  // The second attempt, after the server or the page lost a base, sends everything whole.
  for (let attempt = 0; ; attempt += 1) {
    const id = state.nextRequest++;
    const headers: Record<string, string> = { "X-Cuadrix-Session": state.name, "X-Cuadrix-Request": String(id) };
    const base = attempt === 0 ? state.sent.get(op) : undefined;
    let text: string;
    if (base) {
      text = deltaText(base.args, args);
      headers["X-Cuadrix-Request-Base"] = String(base.id);
    } else {
      text = jsonText(args ?? {});
    }
    const held = state.held.get(op) ?? [];
    if (attempt === 0 && held.length > 0) headers["X-Cuadrix-Reply-Base"] = held[held.length - 1].id;

    const response = await send(op, text, headers);
    if (response.status === 409 && response.header("X-Cuadrix-Base-Missing") && attempt === 0) {
      state.sent.delete(op);
      continue;
    }
    const kept = Number(response.header("X-Cuadrix-Request-Kept"));
    if (kept === id && id > (state.sent.get(op)?.id ?? 0)) state.sent.set(op, { id, args });

    let reply = await replyOf(response);
    const deltaBase = response.header("X-Cuadrix-Reply-Delta");
    if (deltaBase !== null) {
      const old = held.find((entry) => entry.id === deltaBase);
      try {
        if (!old) throw new Error("sin base");
        reply = applyDelta(old.reply, reply);
      } catch {
        if (attempt === 0) continue;
        throw new Error(kEngineBadReply);
      }
    }
    const replyId = response.header("X-Cuadrix-Reply");
    if (replyId !== null && reply && typeof reply === "object" && "ok" in reply) {
      const list = state.held.get(op) ?? [];
      list.push({ id: replyId, reply });
      state.held.set(op, list.slice(-kHeldReplies));
    }
    return unwrap(reply);
  }
}

async function callOverHttp(op: string, args: unknown): Promise<unknown> {
  if (kDeltaOps.has(op)) return callWithDeltas(op, args, post);
  return unwrap(await replyOf(await post(op, jsonText(args ?? {}))));
}

/**
 * One engine op: through the desktop bridge, or POST /api/engine/<op> with the session token
 * in browser mode. The engine's Spanish error text becomes the rejected Error's message.
 */
async function call<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = desktopBridge();
  if (bridge?.engineChanges && kDeltaOps.has(op)) {
    return (await callWithDeltas(op, args, bridgeSend({ engineChanges: bridge.engineChanges.bind(bridge) }))) as T;
  }
  if (bridge) return (await bridge.engine(op, args)) as T;
  return (await callOverHttp(op, args)) as T;
}

export const engine = { call };
