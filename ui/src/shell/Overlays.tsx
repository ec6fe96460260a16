import { icons } from "./icons";

export interface Notice {
  text: string;
  error: boolean;
  /** Tells two equal texts apart, so a repeated notice restarts its timer. */
  serial: number;
}

/** The toast region stays in the page so that screen readers announce every new notice. */
export function NoticeRegion({ notice, dismiss }: { notice: Notice | null; dismiss(): void }) {
  return (
    <div className="notice-region" role="status" aria-live="polite">
      {notice ? (
        <div className={notice.error ? "notice notice-error" : "notice"} key={notice.serial}>
          <span className="notice-icon">{notice.error ? icons.warning : icons.check}</span>
          <p>{notice.text}</p>
          <button type="button" className="icon-button" aria-label="Cerrar aviso" title="Cerrar aviso" onClick={dismiss}>
            {icons.close}
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function BusyOverlay({ label }: { label: string }) {
  if (!label) return null;
  return (
    <div className="busy-overlay" role="status" aria-live="polite">
      <div className="busy-box">
        <span className="spinner" aria-hidden="true" />
        <p>{label}…</p>
      </div>
    </div>
  );
}

export function LoadingScreen() {
  return (
    <main className="loading-screen" role="status" aria-live="polite">
      <span className="brand-mark" aria-hidden="true">
        <i />
        <i />
        <i />
      </span>
      <span className="spinner" aria-hidden="true" />
      <p>Abriendo tu espacio contable…</p>
    </main>
  );
}
