import type { PageModel } from "../pageModel";
import { Alerts, BrandMark, Footer, Icon, IconTile } from "./components";
import { PrinterCard } from "./PrinterCard";
import { printerKey } from "../printers";

const STATUS_LABELS: Record<string, string> = {
  ready: "Conectado",
  printing: "Conectado",
  error: "Atenção",
  printer_missing: "Impressora ausente",
  printer_required: "Configurar impressora",
};

export function statusLabel(state: string): string {
  return Object.hasOwn(STATUS_LABELS, state) ? STATUS_LABELS[state] : "Verificando";
}

export function MainScreen({ page }: { page: PageModel }) {
  const { session, workerStatus } = page;
  const storeName = page.currentStore?.name || session.store_name || "Unidade conectada";
  const lastOrder = workerStatus.last_printed_order;

  return (
    <main className="app">
      <header className="app-header">
        <div className="header-brand">
          <BrandMark />
          <span className="app-label">Impressão de pedidos</span>
        </div>
        <div className="header-right">
          <span className={page.online ? "status online" : "status"}>
            <span className="status-dot" aria-hidden="true" />
            {statusLabel(workerStatus.state)}
          </span>
          <button type="button" className="secondary" disabled={page.busy} onClick={page.logout}>
            {page.busyAction === "logout" ? "Saindo…" : "Sair"}
          </button>
        </div>
      </header>

      <div className="content">
        <p className="eyebrow">DA TELA PARA SUA EQUIPE</p>
        <h1>Seus pedidos, no papel.</h1>
        <p className="lead">Escolha uma impressora e deixe a operação fluir.</p>

        <section className="connection-card">
          <div className="connection-cell">
            <span className="cell-label">Estabelecimento</span>
            <strong>{storeName}</strong>
          </div>
          <div className="connection-cell">
            <span className="cell-label">Responsável</span>
            <strong>{session.user?.name || "Sua conta"}</strong>
          </div>
          <div className="connection-cell">
            <span className="cell-label">Serviço de impressão</span>
            <strong>{workerStatus.message}</strong>
            {lastOrder && <span className="last-order">Último pedido: #{lastOrder}</span>}
          </div>
        </section>

        <Alerts errorText={page.errorText} successText={page.successText} />

        {!page.defaultListed && (
          <div className="setup-note">
            <IconTile />
            <div>
              <h3>
                {page.defaultPrinter
                  ? "A impressora padrão não está disponível."
                  : "Falta só escolher a impressora padrão."}
              </h3>
              <p>
                {page.defaultPrinter
                  ? "Verifique a conexão e atualize a lista para continuar imprimindo."
                  : "Defina uma impressora abaixo para receber os pedidos automaticamente."}
              </p>
            </div>
          </div>
        )}

        <section className="printer-section">
          <div className="section-header">
            <div>
              <h2>Impressoras disponíveis</h2>
              <p>Windows: impressoras instaladas. macOS e Linux: térmicas USB compatíveis.</p>
            </div>
            <button
              type="button"
              className="secondary"
              disabled={page.busy}
              onClick={page.refreshPrinters}
            >
              <Icon name="refresh" />
              {page.busyAction === "printers" ? "Buscando…" : "Atualizar"}
            </button>
          </div>
          {page.printers.length > 0 ? (
            <div className="printers">
              {page.printers.map((printer) => (
                <PrinterCard key={printerKey(printer)} page={page} printer={printer} />
              ))}
            </div>
          ) : (
            <div className="empty">
              <IconTile />
              <strong>Nenhuma impressora encontrada.</strong>
              <span>Conecte a impressora, confira o driver e atualize a lista.</span>
            </div>
          )}
        </section>

        <p className="background-note">
          Ao fechar a janela, a impressão continua em segundo plano. Para encerrar o aplicativo, use o
          ícone da Pelmar na bandeja do sistema.
        </p>
        <Footer />
      </div>
    </main>
  );
}
