import type { PrinterActions } from "../hooks/usePrinters";
import { Alerts, BrandMark, Footer, Icon, IconTile, type AlertTexts } from "./components";
import { PrinterCard } from "./PrinterCard";
import { hostPlatformName } from "../bridge";
import { isSamePrinter, printerKey, printerListHint } from "../printers";
import type {
  PrinterConfig,
  PrinterDevice,
  SavedPrinter,
  SessionSummary,
  Store,
  WorkerStatus,
} from "../types";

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

export type MainScreenProps = AlertTexts &
  PrinterActions & {
    session: Pick<SessionSummary, "store_name" | "user">;
    currentStore: Store | undefined;
    workerStatus: WorkerStatus;
    online: boolean;
    busy: boolean;
    busyAction: string;
    printers: PrinterDevice[];
    defaultPrinter: SavedPrinter | null;
    defaultListed: boolean;
    configFor: (printer: PrinterDevice) => PrinterConfig;
    refreshPrinters: () => void;
    logout: () => void;
  };

export function MainScreen(props: MainScreenProps) {
  const { session, workerStatus, busy, busyAction } = props;
  const storeName = props.currentStore?.name || session.store_name || "Unidade conectada";
  const lastOrder = workerStatus.last_printed_order;

  return (
    <main className="app">
      <header className="app-header">
        <div className="header-brand">
          <BrandMark />
          <span className="app-label">Impressão de pedidos</span>
        </div>
        <div className="header-right">
          <span className={props.online ? "status online" : "status"}>
            <span className="status-dot" aria-hidden="true" />
            {statusLabel(workerStatus.state)}
          </span>
          <button type="button" className="secondary" disabled={busy} onClick={props.logout}>
            {busyAction === "logout" ? "Saindo…" : "Sair"}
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

        <Alerts errorText={props.errorText} successText={props.successText} />

        {!props.defaultListed && (
          <div className="setup-note">
            <IconTile />
            <div>
              <h3>
                {props.defaultPrinter
                  ? "A impressora padrão não está disponível."
                  : "Falta só escolher a impressora padrão."}
              </h3>
              <p>
                {props.defaultPrinter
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
              <p>{printerListHint(hostPlatformName())}</p>
            </div>
            <button
              type="button"
              className="secondary"
              disabled={busy}
              onClick={props.refreshPrinters}
            >
              <Icon name="refresh" />
              {busyAction === "printers" ? "Buscando…" : "Atualizar"}
            </button>
          </div>
          {props.printers.length > 0 ? (
            <div className="printers">
              {props.printers.map((printer) => (
                <PrinterCard
                  key={printerKey(printer)}
                  printer={printer}
                  config={props.configFor(printer)}
                  isDefault={isSamePrinter(printer, props.defaultPrinter)}
                  busy={busy}
                  busyAction={busyAction}
                  changeMode={props.changeMode}
                  changeWidth={props.changeWidth}
                  savePrinter={props.savePrinter}
                  testPrinter={props.testPrinter}
                />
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
