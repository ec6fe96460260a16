// Sections of project mode: movements, inventory and assets, sources and scope.
export { MovementsSection } from "./MovementsSection";
export { InventorySection } from "./InventorySection";
export { SourcesPage } from "./SourcesPage";
