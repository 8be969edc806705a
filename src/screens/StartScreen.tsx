import type { PageModel } from "../pageModel";
import { Alerts, BrandMark, Footer, IconTile } from "./components";

export function StartScreen({ page }: { page: PageModel }) {
  return (
    <main className="startup">
      <BrandMark />
      <section className="startup-card">
        <IconTile />
        <h1>{page.loading ? "Preparando sua impressão." : "Vamos reconectar."}</h1>
        {page.loading ? (
          <p role="status">Carregando suas configurações…</p>
        ) : (
          <>
            <Alerts errorText={page.errorText} successText={page.successText} />
            {page.isNativeShell && (
              <button type="button" className="wide" onClick={page.retryStartUp}>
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
