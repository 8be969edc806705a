import { Alerts, BrandMark, Footer, IconTile, type AlertTexts } from "./components";

export type StartScreenProps = AlertTexts & {
  loading: boolean;
  // Only the shell can start up again; a plain browser never will.
  canRetry: boolean;
  retryStartUp: () => void;
};

export function StartScreen(props: StartScreenProps) {
  return (
    <main className="startup">
      <BrandMark />
      <section className="startup-card">
        <IconTile />
        <h1>{props.loading ? "Preparando sua impressão." : "Vamos reconectar."}</h1>
        {props.loading ? (
          <p role="status">Carregando suas configurações…</p>
        ) : (
          <>
            <Alerts errorText={props.errorText} successText={props.successText} />
            {props.canRetry && (
              <button type="button" className="wide" onClick={props.retryStartUp}>
                Tentar novamente
              </button>
            )}
          </>
        )}
      </section>
      <Footer />
    </main>
  );
}
