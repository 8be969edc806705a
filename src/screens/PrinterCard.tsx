import { hostPlatformName } from "../bridge";
import type { PrinterActions } from "../hooks/usePrinters";
import { IconTile } from "./components";
import {
  connectionLine,
  printerDisplayName,
  printerKey,
  serialLine,
  usbIdentity,
} from "../printers";
import type { PrinterConfig, PrinterDevice } from "../types";

export type PrinterCardProps = PrinterActions & {
  printer: PrinterDevice;
  // The settings shown: the saved ones under the operator's unsaved choices.
  config: PrinterConfig;
  isDefault: boolean;
  busy: boolean;
  busyAction: string;
};

export function PrinterCard(props: PrinterCardProps) {
  const { printer, config, isDefault } = props;
  const key = printerKey(printer);
  const isUsb = printer.connection_type === "usb";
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
              disabled={props.busy || isUsb}
              onChange={(event) => props.changeMode(printer, event.target.value)}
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
              disabled={props.busy}
              onChange={(event) => props.changeWidth(printer, Number(event.target.value))}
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
            disabled={props.busy}
            onClick={() => props.savePrinter(printer)}
          >
            {isDefault ? "Salvar configuração" : "Usar como padrão"}
          </button>
          <button type="button" disabled={props.busy} onClick={() => props.testPrinter(printer)}>
            {props.busyAction === `test:${key}` ? "Imprimindo…" : "Testar impressão"}
          </button>
        </div>
      </div>
    </article>
  );
}
