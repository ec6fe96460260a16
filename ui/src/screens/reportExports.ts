// The three exports of the reports section: the linked Excel workbook, the Google sheet and the
// project backup. The engine builds every file; the page only names and hands them over.
import { engine, invokeHost, isDesktop } from "../client";
import { ledgerInput } from "../lib/ledger";
import type { Project } from "../lib/types";
import { bytesFromBase64, saveExport } from "../storage/exports";

export const kGoogleDesktopOnly =
  "La exportación a tu cuenta de Google requiere la aplicación de escritorio. También puedes descargar el Excel y abrirlo en Google Sheets.";
export const kGoogleNoClient =
  "Configura un cliente OAuth de Google de tipo aplicación de escritorio. Puedes pegar su client ID o el JSON de credenciales de tu proyecto de Google Cloud.";

// Letters (with their accents), digits, white space, "_" and "-" stay.
const kNotInExcelName = /[^\p{L}\p{M}\p{Nd}\s_-]/gu;

/** "Taller / Norte: 2026" → "Taller  Norte 2026__Cuadrix.xlsx" (saveExport then makes it safe). */
export function excelExportName(projectName: string): string {
  return String(projectName ?? "").replace(kNotInExcelName, "").trim() + "__Cuadrix.xlsx";
}

// The workbook reads of the project what the ledger does (documents by name, hash and status):
// file contents, revisions and the chat stay here, however large they are.

/** The workbook of the project, with its ledger, saved through saveExport; returns the saved name. */
export async function downloadExcel(project: Project): Promise<string> {
  const { bytes } = await engine.call<{ bytes: string }>("writeWorkbook", { project: ledgerInput(project) });
  return saveExport(bytesFromBase64(bytes), excelExportName(project.name));
}

/** The whole project as a .cuadrix backup; returns the saved name. */
export async function downloadBackup(project: Project): Promise<string> {
  const backup = await engine.call<{ name: string; text: string }>("backupFile", { project });
  return saveExport(new TextEncoder().encode(backup.text), backup.name);
}

/**
 * Publishes the workbook to the user's Google account through the desktop host and returns the
 * new sheet's address. Browser mode and an empty client configuration are refused first.
 */
export async function publishToGoogle(project: Project, clientConfig: string): Promise<string> {
  if (!isDesktop()) throw new Error(kGoogleDesktopOnly);
  if (clientConfig.trim() === "") throw new Error(kGoogleNoClient);
  const args = await engine.call<Record<string, unknown>>("googleExportArguments", {
    project: ledgerInput(project),
    clientConfig,
  });
  return invokeHost<string>("google_export", args);
}
