import type { PrinterConfig, PrinterDevice, PrinterEdits, SavedPrinter } from "./types";

function isQueue(connectionType: string | null | undefined): boolean {
  return connectionType === "windows_spooler" || connectionType === "cups";
}

function keyPart(value: unknown): string {
  return value === undefined || value === null ? "null" : String(value);
}

export function printerKey(printer: PrinterDevice): string {
  if (isQueue(printer.connection_type)) {
    const name = printer.system_name ? printer.system_name : printer.product;
    return `${printer.connection_type}:${keyPart(name)}`;
  }
  return [
    "usb",
    keyPart(printer.vendor_id),
    keyPart(printer.product_id),
    printer.serial_number ?? "",
    keyPart(printer.interface_number),
    keyPart(printer.endpoint_out),
  ].join(":");
}

function queueName(printer: PrinterDevice | SavedPrinter): string {
  return (printer.system_name ? printer.system_name : printer.product) ?? "";
}

export function isSamePrinter(
  listed: PrinterDevice,
  saved: SavedPrinter | null | undefined,
): boolean {
  if (!saved) return false;
  const listedType = listed.connection_type;
  if (isQueue(listedType)) {
    if (saved.connection_type) {
      if (saved.connection_type !== listedType) return false;
    } else if (listedType === "cups") {
      // A saved record without a type is taken as a Windows queue.
      return false;
    }
    const savedName = queueName(saved);
    return savedName !== "" && savedName === queueName(listed);
  }
  if (saved.connection_type && saved.connection_type !== listedType) return false;
  return (
    listed.vendor_id === saved.vendor_id &&
    listed.product_id === saved.product_id &&
    (!saved.serial_number || saved.serial_number === listed.serial_number)
  );
}

export function effectivePrinterConfig(
  printer: PrinterDevice,
  defaultPrinter: SavedPrinter | null | undefined,
  printerEdits: PrinterEdits,
): PrinterConfig {
  const saved = isSamePrinter(printer, defaultPrinter) ? defaultPrinter : null;
  const edit = printerEdits[printerKey(printer)];
  // A saved spooler printer without a mode prints raw, as the worker does.
  const defaultMode =
    printer.connection_type === "usb" || (saved && printer.connection_type === "windows_spooler")
      ? "escpos"
      : "driver";
  return {
    ...printer,
    print_mode: edit?.print_mode || saved?.print_mode || defaultMode,
    paper_width_mm: edit?.paper_width_mm || saved?.paper_width_mm || 80,
  };
}

export function printerDisplayName(printer: PrinterDevice): string {
  return printer.system_name || printer.product || "Impressora térmica";
}

// The platform name is the one the web view reports ("Linux x86_64" in WebKitGTK).
function isLinux(platformName: string): boolean {
  return /^linux/i.test(platformName);
}

// The agent lists the system's own queues as "windows_spooler" on every
// system, so the line for them follows the system the page runs on.
export function connectionLine(printer: PrinterDevice, platformName: string): string {
  if (printer.connection_type === "windows_spooler") {
    return isLinux(platformName) ? "Instalada no macOS/Linux" : "Instalada no Windows";
  }
  if (printer.connection_type === "cups") return "Instalada no macOS/Linux";
  return printer.manufacturer || "USB direto · ESC/POS";
}

function hex4(value: number | null | undefined): string {
  return (value ?? 0).toString(16).padStart(4, "0");
}

export function usbIdentity(printer: PrinterDevice): string {
  return `USB ${hex4(printer.vendor_id)}:${hex4(printer.product_id)}`;
}

export function serialLine(printer: PrinterDevice): string {
  return `Número de série: ${printer.serial_number || printer.system_name || "Sem número de série"}`;
}

// What the printer list holds on the system the agent runs on: on Linux, the
// print server's queues.
export function printerListHint(platformName: string): string {
  return isLinux(platformName)
    ? "Linux: impressoras instaladas no sistema (filas do CUPS)."
    : "Windows: impressoras instaladas. macOS e Linux: térmicas USB compatíveis.";
}
