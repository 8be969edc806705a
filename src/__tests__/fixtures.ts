import type { PrinterDevice, SavedPrinter, SessionSummary, Store } from "../types";

export const USER = { id: "u1", name: "Ana Souza", email: "ana@loja.com" };

export const SIGNED_OUT: SessionSummary = {
  authenticated: false,
  registered: false,
  user: null,
  tenant_id: null,
  store_id: null,
  agent_id: null,
  store_name: null,
};

export const SIGNED_IN: SessionSummary = { ...SIGNED_OUT, authenticated: true, user: USER };

export const REGISTERED: SessionSummary = {
  authenticated: true,
  registered: true,
  user: USER,
  tenant_id: "t1",
  store_id: "s1",
  agent_id: "a1",
  store_name: "Loja Centro",
};

export const STORES: Store[] = [
  { id: "s1", tenantId: "t1", name: "Loja Centro" },
  { id: "s2", tenantId: "t1", name: "Loja Praia" },
];

function spooler(name: string): PrinterDevice {
  return {
    system_name: name,
    product: name,
    manufacturer: null,
    vendor_id: 0,
    product_id: 0,
    serial_number: null,
    interface_number: 0,
    endpoint_out: 0,
    connection_type: "windows_spooler",
    print_mode: null,
    paper_width_mm: null,
  };
}

export const BALCAO = spooler("Balcão");
export const COZINHA = spooler("Cozinha");
export const USB_PRINTER: PrinterDevice = {
  system_name: null,
  product: null,
  manufacturer: null,
  vendor_id: 1208,
  product_id: 514,
  serial_number: "SN42",
  interface_number: 0,
  endpoint_out: 1,
  connection_type: "usb",
  print_mode: null,
  paper_width_mm: null,
};

export const PRINTERS = [BALCAO, COZINHA, USB_PRINTER];

export function saved(printer: PrinterDevice, change: Partial<SavedPrinter> = {}): SavedPrinter {
  return {
    system_name: printer.system_name,
    connection_type: printer.connection_type,
    print_mode: null,
    paper_width_mm: null,
    vendor_id: printer.vendor_id ?? 0,
    product_id: printer.product_id ?? 0,
    serial_number: printer.serial_number,
    manufacturer: printer.manufacturer,
    product: printer.product,
    ...change,
  };
}
