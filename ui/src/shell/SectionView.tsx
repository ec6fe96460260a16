// The workspace's main area: the open section, or the welcome page while there is no project
// (the sources and the settings open without one).
import type { ReactNode } from "react";
import { DocumentsSection, InventorySection, MovementsSection, ReportsSection, ReviewSection, SourcesPage } from "../screens";
import type { Section } from "./context";
import { Overview } from "./Overview";
import { SettingsPage } from "./SettingsPage";
import { Upcoming } from "./Upcoming";

export function SectionView({ section, hasProject, welcome }: { section: Section; hasProject: boolean; welcome: ReactNode }) {
  if (!hasProject && section !== "rules" && section !== "settings") return <>{welcome}</>;
  switch (section) {
    case "overview":
      return <Overview />;
    case "documents":
      return <DocumentsSection />;
    case "operations":
      return <MovementsSection />;
    case "inventory":
      return <InventorySection />;
    case "review":
      return <ReviewSection />;
    case "reports":
      return <ReportsSection />;
    case "rules":
      return <SourcesPage />;
    case "settings":
      return <SettingsPage />;
    default:
      return <Upcoming section={section} />;
  }
}

export function WorkspaceFooter() {
  return (
    <footer className="workspace-footer">
      <span>
        <strong>Cuadrix</strong>
        <span aria-hidden="true"> · </span>
        Contabilidad para México
      </span>
      <span>Gratis, con o sin IA.</span>
    </footer>
  );
}
