import { kScopeStatement, modeInfo } from "../lib/labels";
import { icons } from "./icons";

export function Welcome({
  chooseMode,
  explore,
}: {
  chooseMode(mode: "business" | "individual"): void;
  explore(): void;
}) {
  return (
    <div className="welcome">
      <section className="welcome-hero" aria-labelledby="welcome-title">
        <p className="eyebrow">CONTABILIDAD MEXICANA, SIN COMPLICACIONES</p>
        <h1 id="welcome-title">
          Tu contabilidad,
          <br />
          <em>en orden.</em>
        </h1>
        <p className="welcome-lead">
          Un lugar para entender tus números, resolver tus prácticas <br className="wide-break" />
          y trabajar con confianza. Gratis, desde tu computadora.
        </p>
        <ul className="proof-points">
          {["Sin suscripción obligatoria", "Excel vinculado", "Datos locales"].map((point) => (
            <li key={point}>
              {icons.check}
              {point}
            </li>
          ))}
        </ul>
      </section>

      <section className="welcome-modes" aria-labelledby="welcome-modes-title">
        <header className="section-heading">
          <div>
            <h2 id="welcome-modes-title">¿Qué vamos a trabajar?</h2>
            <p>Elige una modalidad. Puedes tener varios proyectos.</p>
          </div>
          <span className="marker">01 / EMPEZAR</span>
        </header>
        <ul className="welcome-cards">
          {(["business", "individual"] as const).map((mode, index) => (
            <li key={mode}>
              <button type="button" className="welcome-card" onClick={() => chooseMode(mode)}>
                <span className="welcome-card-top">
                  <span className="welcome-card-icon">{icons[mode]}</span>
                  <span className="welcome-card-number">{index === 0 ? "01" : "02"}</span>
                </span>
                <span className="tag">{modeInfo[mode].tag}</span>
                <strong>{modeInfo[mode].label}</strong>
                <span className="muted">{modeInfo[mode].description}</span>
                <span className="welcome-card-action">
                  Crear proyecto {icons.arrow}
                </span>
              </button>
            </li>
          ))}
        </ul>
      </section>

      <section className="explore-strip" aria-labelledby="explore-title">
        <div>
          <h2 id="explore-title">Primero explora, después empieza.</h2>
          <p>Prueba un ejemplo con compras, ventas e inventarios. Tus archivos quedan aparte.</p>
        </div>
        <button type="button" className="primary" onClick={explore}>
          Explorar un ejemplo
        </button>
      </section>

      <p className="scope-statement">{kScopeStatement}</p>
    </div>
  );
}
