// "Documentos": the project's evidence desk. Files dropped here or chosen go through the import
// flow (documents.ts); each document is listed with what was read from it, and workbooks can be
// diagnosed and repaired without touching the original.
import { forwardRef, memo, useCallback, useId, useMemo, useState, type DragEvent, type KeyboardEvent } from "react";
import type { SourceDocument, WorkbookAudit } from "../lib/types";
import { useWorkspace } from "../shell/context";
import { icons } from "../shell/icons";
import { PageTitle } from "../shell/PageTitle";
import {
  confirmDocument,
  diagnosisView,
  documentOrigin,
  firstCharacters,
  hasExtractedInformation,
  importDocuments,
  isWorkbookName,
  kConfirmDocumentLabel,
  realDeps,
  reviewWorkbook,
  saveRepairedCopy,
  statusPill,
  type DocumentDeps,
} from "./documents";
import { screenIcons } from "./icons";
import { useRevealedCount } from "./useRevealedCount";
import "./screens.css";
import "./documents.css";

/** The file types the chooser offers. */
export const kImportAccept = ".xlsx,.xml,.csv,.pdf,.png,.jpg,.jpeg,.webp,.json,.cuadrix";

const kNoDocuments: SourceDocument[] = [];

function filesOf(list: FileList | null | undefined): File[] {
  return list ? Array.from(list) : [];
}

function hasFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes("Files");
}

interface RowActions {
  review(document: SourceDocument): void;
  repair(document: SourceDocument): void;
  confirm(id: string): void;
}

function Diagnosis({ audit }: { audit: WorkbookAudit }) {
  const view = diagnosisView(audit);
  return (
    <div className="document-diagnosis">
      <strong>Diagnóstico del libro</strong>
      <p className="muted">{view.summary}</p>
      {view.findings.length > 0 ? (
        <ul className="finding-list">
          {view.findings.map((finding, index) => (
            <li key={index}>
              <span className={finding.error ? "pill pill-danger" : "pill pill-warning"}>{finding.place}</span>
              <span>
                {finding.message}
                <span className="row-detail">{finding.suggestion}</span>
              </span>
            </li>
          ))}
        </ul>
      ) : null}
      {view.note ? <p className="muted">{view.note}</p> : null}
    </div>
  );
}

/** Notes and the text's preview, drawn only while open: a long list stays light. */
function ExtractedInformation({ document }: { document: SourceDocument }) {
  const [open, setOpen] = useState(false);
  return (
    <details className="document-details" onToggle={(event) => setOpen((event.currentTarget as HTMLDetailsElement).open)}>
      <summary>Información extraída y observaciones</summary>
      {open ? (
        <>
          {(document.reviewNotes ?? []).map((note, index) => (
            <p key={index}>{note}</p>
          ))}
          {typeof document.text === "string" && document.text ? <pre>{firstCharacters(document.text)}</pre> : null}
        </>
      ) : null}
    </details>
  );
}

const DocumentRow = memo(function DocumentRow({
  document,
  audit,
  actions,
}: {
  document: SourceDocument;
  audit: WorkbookAudit | undefined;
  actions: RowActions;
}) {
  const nameId = useId();
  const pill = statusPill(document.status);
  return (
    <li className="document-row">
      <div className="document-main">
        <span className="document-icon" aria-hidden="true">
          {icons.documents}
        </span>
        <span className="document-name">
          <strong id={nameId} className="row-title">
            {document.name}
          </strong>
          <span className="row-detail">{documentOrigin(document)}</span>
        </span>
        <span className={pill.className}>{pill.text}</span>
        <span className="row-actions">
          {isWorkbookName(document.name) ? (
            <>
              <button type="button" aria-describedby={nameId} onClick={() => actions.review(document)}>
                Revisar libro
              </button>
              <button type="button" aria-describedby={nameId} onClick={() => actions.repair(document)}>
                Copia revisada
              </button>
            </>
          ) : null}
          <button
            type="button"
            className="icon-button confirm-button"
            aria-label="Confirmar revisión del documento"
            aria-describedby={nameId}
            title="Confirmar revisión del documento"
            onClick={() => actions.confirm(document.id)}
          >
            {screenIcons.check}
          </button>
        </span>
      </div>
      {hasExtractedInformation(document) ? <ExtractedInformation document={document} /> : null}
      {audit ? <Diagnosis audit={audit} /> : null}
    </li>
  );
});

/**
 * The workspace's hidden file chooser: what the user picks goes to the import flow, and the
 * chooser is cleared so the same file can be chosen again. Project mode renders one and opens
 * it from openImport.
 */
export const ImportChooser = forwardRef<HTMLInputElement, { deps?: DocumentDeps }>(function ImportChooser({ deps = realDeps }, ref) {
  const ws = useWorkspace();
  return (
    <input
      ref={ref}
      type="file"
      multiple
      hidden
      accept={kImportAccept}
      aria-label="Seleccionar documentos"
      onChange={(event) => {
        const files = filesOf(event.currentTarget.files);
        event.currentTarget.value = "";
        void importDocuments(ws, files, deps);
      }}
    />
  );
});

export function DocumentsSection({ deps = realDeps }: { deps?: DocumentDeps }) {
  const ws = useWorkspace();
  const [dragging, setDragging] = useState(false);
  const documents = ws.project?.documents ?? kNoDocuments;
  const [shown, revealMarker] = useRevealedCount(documents.length);

  // The flows read the workspace when they run; the rows keep one set of actions.
  const latest = useLatest(ws);
  const actions = useMemo<RowActions>(
    () => ({
      review: (document) => void reviewWorkbook(latest(), document, deps),
      repair: (document) => void saveRepairedCopy(latest(), document, deps),
      confirm: (id) => void latest().editProject(confirmDocument(id), kConfirmDocumentLabel),
    }),
    [latest, deps],
  );

  const drop = (event: DragEvent) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    setDragging(false);
    void importDocuments(ws, filesOf(event.dataTransfer.files), deps);
  };
  const dragOver = (event: DragEvent) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    setDragging(true);
  };
  const dragLeave = (event: DragEvent) => {
    // Leaving for a child of the section is not leaving the section.
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDragging(false);
  };
  const zoneKey = (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      ws.openImport();
    }
  };

  if (!ws.project) return null;
  return (
    <div
      className={dragging ? "documents-section dragging" : "documents-section"}
      onDragOver={dragOver}
      onDragLeave={dragLeave}
      onDrop={drop}
    >
      <PageTitle
        eyebrow="EL ORIGEN DE TUS NÚMEROS"
        title="Documentos"
        subtitle="Conserva los originales y revisa la información antes de incorporarla."
      >
        <button type="button" className="primary" onClick={ws.openImport}>
          {icons.upload}
          Importar documentos
        </button>
      </PageTitle>

      <div
        className="drop-zone"
        role="button"
        tabIndex={0}
        aria-describedby="drop-zone-formats"
        onClick={ws.openImport}
        onKeyDown={zoneKey}
      >
        <span className="drop-zone-icon" aria-hidden="true">
          {icons.upload}
        </span>
        <strong>Arrastra tus archivos aquí</strong>
        <span id="drop-zone-formats" className="muted">
          Excel, CFDI XML, CSV, PDF e imágenes · Los originales se conservan
        </span>
        <span className="muted">También puedes hacer clic para elegir archivos</span>
      </div>

      <section className="panel documents-panel" aria-labelledby="documents-title">
        <header className="panel-header">
          <div>
            <h2 id="documents-title">Archivos de este proyecto</h2>
            <p>{documents.length === 1 ? "1 documento" : `${documents.length} documentos`}</p>
          </div>
          <span className="pill">Guardados en este equipo</span>
        </header>
        {documents.length === 0 ? (
          <div className="empty-state">
            <strong>El proyecto todavía no tiene documentos</strong>
            <p>Los XML facilitan la captura; las imágenes y documentos ambiguos necesitan confirmación.</p>
          </div>
        ) : (
          <ul className="document-list">
            {(shown < documents.length ? documents.slice(0, shown) : documents).map((document) => (
              <DocumentRow key={document.id} document={document} audit={ws.diagnoses?.[document.id]} actions={actions} />
            ))}
          </ul>
        )}
        {shown < documents.length ? <div ref={revealMarker} className="reveal-more" aria-hidden="true" /> : null}
      </section>
    </div>
  );
}

/** A stable function returning the latest value (the workspace changes with every edit). */
function useLatest<T>(value: T): () => T {
  const [holder] = useState(() => ({ value }));
  holder.value = value;
  return useCallback(() => holder.value, [holder]);
}
