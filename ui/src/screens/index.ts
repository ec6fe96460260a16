// Sections of project mode: documents, movements, inventory and assets, review, reports, sources and scope.
export { MovementsSection } from "./MovementsSection";
export { InventorySection } from "./InventorySection";
export { SourcesPage } from "./SourcesPage";
export { ReviewSection, kChatHandOffPrefix } from "./ReviewSection";
export { ReportsSection, kReportTabs, kLinkRevision, type ReportTab } from "./ReportsSection";
export { downloadBackup, downloadExcel, excelExportName, publishToGoogle } from "./reportExports";
export { DocumentsSection, ImportChooser, kImportAccept } from "./DocumentsSection";
export { DiagnosticLogPanel } from "./DiagnosticLogPanel";
export { importDocuments } from "./documents";
