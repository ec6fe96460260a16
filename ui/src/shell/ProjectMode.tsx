// Project mode: the workspace every project screen lives in. Its state and operations are
// useProjectWorkspace's; sections change the open project only through the workspace
// operations (context.ts).
import { storageNotice } from "../storage/facade";
import { WorkspaceContext } from "./context";
import { BusyOverlay, LoadingScreen, NoticeRegion } from "./Overlays";
import { ProjectDialogs } from "./ProjectDialogs";
import { SectionView, WorkspaceFooter } from "./SectionView";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";
import { useNewProject } from "./useNewProject";
import { useProjectWorkspace } from "./useProjectWorkspace";
import { Welcome } from "./Welcome";
import "./shell.css";
import { ImportChooser } from "../screens";

export interface ProjectModeProps {
  mode: "business" | "individual";
  onLeave(): void;
}

export function ProjectMode({ mode, onLeave }: ProjectModeProps) {
  const { workspace: ws, addProject, restoreRevision, busy, notice, dismissNotice, importChooser } = useProjectWorkspace(
    mode,
    onLeave,
  );
  const newProject = useNewProject(mode, { addProject, notify: ws.notify, openDialog: ws.openDialog });

  if (!ws.loaded) return <LoadingScreen />;

  return (
    <WorkspaceContext.Provider value={ws}>
      <div className="project-mode">
        <Sidebar
          projects={ws.projects}
          project={ws.project}
          section={ws.section}
          errorCount={ws.errorCount}
          storageNotice={storageNotice()}
          setSection={ws.setSection}
          selectProject={ws.selectProject}
          newProject={() => newProject.start(mode)}
          leave={ws.leave}
        />
        <div className="workspace-column">
          <TopBar
            project={ws.project}
            section={ws.section}
            saved={ws.saved}
            openHistory={() => ws.openDialog("history")}
            newOperation={() => ws.openDialog("operation")}
          />
          <main className="workspace-main" id="contenido">
            <SectionView
              section={ws.section}
              hasProject={ws.project !== null}
              welcome={<Welcome chooseMode={newProject.start} explore={() => void newProject.sample("business")} />}
            />
          </main>
          <WorkspaceFooter />
        </div>
      </div>
      <ProjectDialogs
        dialog={ws.dialog}
        newProject={newProject.dialog}
        project={ws.project}
        restore={(id) => void restoreRevision(id)}
        close={ws.closeDialog}
      />
      <ImportChooser ref={importChooser} />
      <BusyOverlay label={busy} />
      <NoticeRegion notice={notice} dismiss={dismissNotice} />
    </WorkspaceContext.Provider>
  );
}
