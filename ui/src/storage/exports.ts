// Every file the screens hand to the user leaves through saveExport: the engine makes the name
// safe (the same rule the CLI names its copies by), then the desktop host asks where to save it
// or, in browser mode, the page starts a download.
import { engine, invokeHost, isDesktop } from "../client";

export const kExportCancelled = "Exportación cancelada; no se guardó ningún archivo.";

/** How long a download's temporary address outlives the click. */
export const kDownloadAddressMs = 10000;

export interface ExportName {
  /** The file name the engine made safe for common desktop file systems. */
  name: string;
  /** The media type a browser download of it carries. */
  mediaType: string;
}

export function sanitizeExportName(proposed: string): Promise<ExportName> {
  return engine.call<ExportName>("sanitizeExportName", { name: proposed });
}

// The browser cannot say where, or whether, the file was stored.
function download(bytes: Uint8Array, { name, mediaType }: ExportName): void {
  const address = URL.createObjectURL(new Blob([bytes], { type: mediaType }));
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  link.hidden = true;
  try {
    document.body.appendChild(link);
    link.click();
  } catch (error) {
    URL.revokeObjectURL(address);
    throw error;
  } finally {
    link.remove();
  }
  setTimeout(() => URL.revokeObjectURL(address), kDownloadAddressMs);
}

/**
 * Saves the bytes under the sanitised form of `proposedName` and returns that name. A cancelled
 * save dialog rejects with kExportCancelled; other failures with their own text.
 */
export async function saveExport(bytes: Uint8Array, proposedName: string): Promise<string> {
  const safe = await sanitizeExportName(proposedName);
  if (isDesktop()) {
    const saved = await invokeHost("save_export", { data: Array.from(bytes), name: safe.name });
    if (!saved) throw new Error(kExportCancelled);
  } else {
    download(bytes, safe);
  }
  return safe.name;
}

/** The bytes of a Base64 text as the engine writes files. */
export function bytesFromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
