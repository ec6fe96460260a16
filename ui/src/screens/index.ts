// Sections of project mode: documents, movements, inventory and assets, sources and scope.
export { MovementsSection } from "./MovementsSection";
export { InventorySection } from "./InventorySection";
export { SourcesPage } from "./SourcesPage";
export { DocumentsSection, ImportChooser, kImportAccept } from "./DocumentsSection";
export { DiagnosticLogPanel } from "./DiagnosticLogPanel";
export { importDocuments } from "./documents";
