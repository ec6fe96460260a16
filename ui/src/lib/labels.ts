import type { OperationType, ProjectMode } from "./types";

export const kScopeStatement =
  "Cuadrix está diseñada exclusivamente para contabilidad y obligaciones fiscales de México, dentro de los regímenes, ejercicios y módulos indicados.";

export interface ModeInfo {
  label: string;
  description: string;
  tag: string;
}

export const modeInfo: Record<ProjectMode, ModeInfo> = {
  business: {
    label: "Empresa comercial",
    description: "Documentos, inventarios y cierres que puedes seguir hasta su origen.",
    tag: "Persona moral · 601",
  },
  individual: {
    label: "Persona física",
    description: "Organiza cobros, pagos y papeles de trabajo de tu actividad.",
    tag: "Actividad empresarial · 612",
  },
  student: {
    label: "Prácticas universitarias",
    description: "Analítico o perpetuos. Revisa tu práctica y entiende cada asiento.",
    tag: "Para estudiantes",
  },
};

export const operationTypeLabels: Record<OperationType, string> = {
  purchase: "Compra",
  sale: "Venta",
  collection: "Cobro de factura",
  payment: "Pago a proveedor",
  purchase_return: "Devolución de compra",
  sale_return: "Devolución de venta",
  expense: "Gasto",
  contribution: "Aportación de capital",
  adjustment: "Ajuste manual",
};

/** The label of an operation type; an unknown type is shown as it is stored. */
export function operationTypeLabel(type: string): string {
  return (operationTypeLabels as Record<string, string>)[type] ?? type;
}

export const paymentMethodLabels = { bank: "Bancos", cash: "Efectivo", credit: "A crédito" } as const;
