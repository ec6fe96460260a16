// The desktop host injects `window.cuadrix` before any page script runs: promise-returning
// calls over the WebKit message handler, answered by the host's command table and engine.
export interface CuadrixBridge {
  host(cmd: string, args?: unknown): Promise<unknown>;
  engine(op: string, args?: unknown): Promise<unknown>;
  /** An engine request whose text may be a change of an earlier one, with browser mode's headers. */
  engineChanges?(op: string, headers: Record<string, string>, text: string): Promise<BridgeExchange>;
  /** Present only when the host runs its window self-test. */
  selftest?(line: string, ok: boolean): void;
}

export interface BridgeExchange {
  status: number;
  headers: Record<string, string>;
  text: string;
}

declare global {
  interface Window {
    cuadrix?: CuadrixBridge;
  }
}

/** The bridge when the page runs inside the desktop host; looked up on every call. */
export function desktopBridge(): CuadrixBridge | null {
  return typeof window !== "undefined" && window.cuadrix ? window.cuadrix : null;
}

/** True inside the desktop host (the bridge's global entry object is present). */
export function isDesktop(): boolean {
  return desktopBridge() !== null;
}
