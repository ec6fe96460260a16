// The sources the page lists, each pointing at the place where it is officially published:
// the standard setter for the NIF, the Chamber of Deputies' compiled federal laws, the
// official gazette for the dated RMF publications and the tax authority for Annex 20.
// The rule package keeps its own list (engine op `ruleSet`); these addresses match it where
// both name the same source.

export interface SourceEntry {
  title: string;
  tag: string;
  detail: string;
  date: string;
  url: string;
}

const kCinif = "https://www.cinif.org.mx/";

export const kSources: readonly SourceEntry[] = [
  {
    title: "Normas de Información Financiera 2026",
    tag: "Información financiera",
    detail:
      "Base de consulta autorizada del CINIF. Las reglas de Cuadrix son implementaciones propias; el libro no se redistribuye.",
    date: "Edición 2026",
    url: kCinif,
  },
  {
    title: "Aclaración editorial de NIF 2025",
    tag: "Erratas y vigencias",
    detail: "A-2, C-9 y C-20. A-2: vigencia para ejercicios que inician a partir del 1 de enero de 2026.",
    date: "28 mar 2025",
    url: kCinif,
  },
  {
    title: "Promulgación y Mejoras 2026",
    tag: "Control de vigencia",
    detail:
      "Mejoras 2026 aplicables en 2026. Nuevas B-1 y B-3: vigentes desde 2028, con aplicación anticipada en 2027.",
    date: "18 dic 2025",
    url: kCinif,
  },
  {
    title: "Código Fiscal de la Federación",
    tag: "Legislación fiscal",
    detail:
      "Documentación soporte, contabilidad y comprobantes. Artículos 28, 29 y 29-A y reglamento aplicable.",
    date: "Reforma 9 abr 2026",
    url: "https://www.diputados.gob.mx/LeyesBiblio/pdf/CFF.pdf",
  },
  {
    title: "Ley del Impuesto sobre la Renta",
    tag: "ISR",
    detail: "Bases fiscales y obligaciones por régimen. El resultado contable se concilia con el tratamiento fiscal.",
    date: "Texto vigente",
    url: "https://www.diputados.gob.mx/LeyesBiblio/pdf/LISR.pdf",
  },
  {
    title: "Ley del Impuesto al Valor Agregado",
    tag: "IVA",
    detail: "Cobros, pagos, acreditamientos y retenciones. Los importes del XML se conservan como evidencia.",
    date: "Texto vigente",
    url: "https://www.diputados.gob.mx/LeyesBiblio/pdf/LIVA.pdf",
  },
  {
    title: "Cuarta modificación de la RMF 2026",
    tag: "Reglas administrativas",
    detail:
      "Incluye cambios en la regla 2.8.1.6 de contabilidad electrónica. Cada obligación requiere determinar su aplicabilidad.",
    date: "30 oct 2026",
    url: "https://www.dof.gob.mx/index.php?year=2026&month=10&day=30",
  },
  {
    title: "Anexo 24 de la RMF 2026",
    tag: "Contabilidad electrónica",
    detail:
      "Catálogo, balanza, pólizas y auxiliares. La preparación del archivo se distingue de su presentación ante el SAT.",
    date: "13 ene 2026",
    url: "https://www.dof.gob.mx/index.php?year=2026&month=01&day=13",
  },
  {
    title: "Anexo 20 · CFDI",
    tag: "Comprobantes fiscales",
    detail: "Importación de CFDI 4.0 y relación de facturas, notas de crédito y complementos de pago 2.0.",
    date: "Versión aplicable",
    url: "http://omawww.sat.gob.mx/tramitesyservicios/Paginas/anexo_20.htm",
  },
];
