export interface SessionUser {
  id: string;
  name: string;
  email: string;
}

export interface SessionSummary {
  authenticated: boolean;
  registered: boolean;
  user?: SessionUser | null;
  tenant_id?: string | null;
  store_id?: string | null;
  agent_id?: string | null;
  store_name?: string | null;
}

export interface Store {
  id: string;
  tenantId: string;
  name: string;
}

export interface PrinterDevice {
  system_name?: string | null;
  product?: string | null;
  manufacturer?: string | null;
  vendor_id?: number | null;
  product_id?: number | null;
  serial_number?: string | null;
  interface_number?: number | null;
  endpoint_out?: number | null;
  connection_type?: string | null;
  print_mode?: string | null;
  paper_width_mm?: number | null;
}

export interface SavedPrinter {
  system_name?: string | null;
  connection_type?: string | null;
  print_mode?: string | null;
  paper_width_mm?: number | null;
  vendor_id?: number | null;
  product_id?: number | null;
  serial_number?: string | null;
  manufacturer?: string | null;
  product?: string | null;
}

export interface WorkerStatus {
  state: string;
  message: string;
  last_printed_order?: string | null;
}

// A printer as shown and sent: mode and width always decided.
export type PrinterConfig = PrinterDevice & { print_mode: string; paper_width_mm: number };

export type PrinterEdits = Record<string, PrinterDevice>;
