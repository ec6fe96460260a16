import { desktopBridge } from "./bridge";

export const kDesktopOnly =
  "Esta función está disponible en la aplicación de escritorio de Cuadrix. En la vista web descarga un respaldo o el Excel.";

/** One host command (desktop only); the host's error text becomes the rejected Error's message. */
export async function invokeHost<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = desktopBridge();
  if (!bridge) throw new Error(kDesktopOnly);
  return (await bridge.host(cmd, args)) as T;
}
