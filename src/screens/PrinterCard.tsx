import { hostPlatformName } from "../bridge";
import type { PageModel } from "../pageModel";
import { IconTile } from "./components";
import {
  connectionLine,
  isSamePrinter,
  printerDisplayName,
  printerKey,
  serialLine,
  usbIdentity,
} from "../printers";
import type { PrinterDevice } from "../types";

export function PrinterCard({ page, printer }: { page: PageModel; printer: PrinterDevice }) {
  const key = printerKey(printer);
  const isDefault = isSamePrinter(printer, page.defaultPrinter);
  const isUsb = printer.connection_type === "usb";
  const config = page.configFor(printer);
  const modeId = `mode-${key}`;
  const widthId = `width-${key}`;

  return (
    <article className={isDefault ? "printer-card is-default" : "printer-card"}>
      <IconTile />
      <div className="printer-info">
        <div className="printer-title">
          <h3>{printerDisplayName(printer)}</h3>
          {isDefault && <span className="badge">Padrão</span>}
        </div>
        <p className="printer-connection">{connectionLine(printer, hostPlatformName())}</p>
        <details className="printer-details">
          <summary>Dados do dispositivo</summary>
          <p>{serialLine(printer)}</p>
          {isUsb && <p>{usbIdentity(printer)}</p>}
        </details>
      </div>
      <div className="printer-config">
        <div className="printer-options">
          <div className="field mode-field">
            <label htmlFor={modeId}>Modo de impressão</label>
            <select
              id={modeId}
              value={config.print_mode}
              disabled={page.busy || isUsb}
              onChange={(event) => page.changeMode(printer, event.target.value)}
            >
              <option value="driver">Pelo driver (recomendado)</option>
              <option value="escpos">ESC/POS direto</option>
            </select>
          </div>
          <div className="field width-field">
            <label htmlFor={widthId}>Largura do papel</label>
            <select
              id={widthId}
              value={String(config.paper_width_mm)}
              disabled={page.busy}
              onChange={(event) => page.changeWidth(printer, Number(event.target.value))}
            >
              <option value="58">58 mm</option>
              <option value="80">80 mm</option>
            </select>
          </div>
        </div>
        <p className="printer-hint">
          {isUsb
            ? "Para outros protocolos, instale o driver e selecione a fila do sistema."
            : "Configure também o papel no driver. Use ESC/POS apenas se o modelo for compatível."}
        </p>
        <div className="printer-actions">
          <button
            type="button"
            className="secondary"
            disabled={page.busy}
            onClick={() => page.savePrinter(printer)}
          >
            {isDefault ? "Salvar configuração" : "Usar como padrão"}
          </button>
          <button type="button" disabled={page.busy} onClick={() => page.testPrinter(printer)}>
            {page.busyAction === `test:${key}` ? "Imprimindo…" : "Testar impressão"}
          </button>
        </div>
      </div>
    </article>
  );
}
