import type { Section } from "./context";
import type { IconName } from "./icons";

export interface SectionEntry {
  section: Section;
  label: string;
  icon: IconName;
}

/** The accounting sections of the side bar, in their order. */
export const kAccountingSections: SectionEntry[] = [
  { section: "overview", label: "Resumen", icon: "overview" },
  { section: "documents", label: "Documentos", icon: "documents" },
  { section: "operations", label: "Movimientos", icon: "operations" },
  { section: "inventory", label: "Inventario y activos", icon: "inventory" },
  { section: "review", label: "Revisión", icon: "review" },
  { section: "reports", label: "Reportes", icon: "reports" },
  { section: "chat", label: "Asistente", icon: "chat" },
];

/** Where the top bar's breadcrumb says the user is. */
export function placeLabel(section: Section, hasProject: boolean): string {
  if (section === "rules") return "Normativa";
  if (section === "settings") return "Configuración";
  if (!hasProject) return "Bienvenida";
  return kAccountingSections.find((entry) => entry.section === section)?.label ?? "Resumen";
}
