// The settings page's block with the diagnostic log: what imports observed, newest first.
import { isDesktop } from "../client";
import { formatDateTime } from "../lib/format";
import { clearDiagnosticLog, useDiagnosticLog } from "./diagnosticLog";
import "./documents.css";

export function DiagnosticLogPanel() {
  const entries = useDiagnosticLog();
  return (
    <section className="panel" aria-labelledby="diagnostic-log-title">
      <header className="panel-header">
        <div>
          <h2 id="diagnostic-log-title">Registro de diagnóstico</h2>
          <p>
            {isDesktop()
              ? "Observaciones de las importaciones recientes. También se guardan en el archivo diagnostico.log de la carpeta de datos de Cuadrix."
              : "Observaciones de las importaciones recientes, guardadas en este navegador."}
          </p>
        </div>
        {entries.length > 0 ? (
          <button type="button" onClick={clearDiagnosticLog}>
            Borrar registro
          </button>
        ) : null}
      </header>
      {entries.length === 0 ? (
        <p className="muted">Sin observaciones registradas.</p>
      ) : (
        <ul className="diagnostic-log">
          {entries.map((entry, index) => (
            <li key={`${entry.at}-${index}`}>
              <strong>{entry.heading}</strong> <span className="muted">· {formatDateTime(entry.at)}</span>
              <ul>
                {entry.lines.map((line, lineIndex) => (
                  <li key={lineIndex}>{line}</li>
                ))}
              </ul>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
