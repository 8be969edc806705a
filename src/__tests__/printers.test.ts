import { describe, expect, it } from "vitest";
import { connectionLine, effectivePrinterConfig, isSamePrinter, printerKey } from "../printers";
import type { PrinterDevice, SavedPrinter } from "../types";
import { BALCAO, COZINHA, USB_PRINTER, saved } from "./fixtures";

describe("printerKey", () => {
  it.each<[string, PrinterDevice, string]>([
    ["spooler by system name", BALCAO, "windows_spooler:Balcão"],
    ["cups by product when the name is empty", { connection_type: "cups", system_name: "", product: "Epson" }, "cups:Epson"],
    ["spooler without any name", { connection_type: "windows_spooler" }, "windows_spooler:null"],
    ["usb in decimal", USB_PRINTER, "usb:1208:514:SN42:0:1"],
    ["usb without serial or numbers", { connection_type: "usb" }, "usb:null:null::null:null"],
    ["no connection type is keyed as usb", { vendor_id: 1, product_id: 2 }, "usb:1:2::null:null"],
  ])("%s", (_case, printer, key) => {
    expect(printerKey(printer)).toBe(key);
  });
});

describe("isSamePrinter", () => {
  const cups: PrinterDevice = { ...BALCAO, connection_type: "cups" };
  it.each<[string, PrinterDevice, SavedPrinter | null, boolean]>([
    ["no saved printer", BALCAO, null, false],
    ["same spooler name", BALCAO, saved(BALCAO), true],
    ["other spooler name", COZINHA, saved(BALCAO), false],
    ["name differs in letter case", BALCAO, saved(BALCAO, { system_name: "balcão", product: "balcão" }), false],
    ["saved type differs", cups, saved(BALCAO), false],
    ["untyped saved matches a spooler queue", BALCAO, saved(BALCAO, { connection_type: null }), true],
    ["untyped saved never matches cups", cups, saved(BALCAO, { connection_type: null }), false],
    ["saved name falls back to product", BALCAO, saved(BALCAO, { system_name: "" }), true],
    ["both names empty", { connection_type: "windows_spooler", system_name: "" }, { connection_type: "windows_spooler", system_name: "" }, false],
    ["usb same ids and serial", USB_PRINTER, saved(USB_PRINTER), true],
    ["usb saved without serial", USB_PRINTER, saved(USB_PRINTER, { serial_number: null }), true],
    ["usb other serial", USB_PRINTER, saved(USB_PRINTER, { serial_number: "X" }), false],
    ["usb other product id", USB_PRINTER, saved(USB_PRINTER, { product_id: 515 }), false],
    ["usb against a saved spooler", USB_PRINTER, saved(USB_PRINTER, { connection_type: "windows_spooler" }), false],
  ])("%s", (_case, listed, savedPrinter, same) => {
    expect(isSamePrinter(listed, savedPrinter)).toBe(same);
  });
});

describe("effectivePrinterConfig", () => {
  const modeAndWidth = (config: PrinterDevice) => [config.print_mode, config.paper_width_mm];

  it.each<[string, PrinterDevice, SavedPrinter | null, Record<string, PrinterDevice>, [string, number]]>([
    ["saved spooler without mode prints raw", BALCAO, saved(BALCAO), {}, ["escpos", 80]],
    ["other spooler defaults to the driver", COZINHA, saved(BALCAO), {}, ["driver", 80]],
    ["spooler with no default at all", BALCAO, null, {}, ["driver", 80]],
    ["cups printer, even when saved", { ...BALCAO, connection_type: "cups" }, saved({ ...BALCAO, connection_type: "cups" }), {}, ["driver", 80]],
    ["usb prints raw", USB_PRINTER, null, {}, ["escpos", 80]],
    ["saved mode and width", BALCAO, saved(BALCAO, { print_mode: "driver", paper_width_mm: 58 }), {}, ["driver", 58]],
    ["saved width 0 falls back to 80", BALCAO, saved(BALCAO, { paper_width_mm: 0 }), {}, ["escpos", 80]],
    [
      "the edit wins over the saved values",
      BALCAO,
      saved(BALCAO, { print_mode: "driver", paper_width_mm: 80 }),
      { "windows_spooler:Balcão": { ...BALCAO, print_mode: "escpos", paper_width_mm: 58 } },
      ["escpos", 58],
    ],
    [
      "an edit of another printer is ignored",
      COZINHA,
      null,
      { "windows_spooler:Balcão": { ...BALCAO, print_mode: "escpos", paper_width_mm: 58 } },
      ["driver", 80],
    ],
  ])("%s", (_case, printer, savedPrinter, edits, expected) => {
    expect(modeAndWidth(effectivePrinterConfig(printer, savedPrinter, edits))).toEqual(expected);
  });

  it("keeps every other field as listed", () => {
    const config = effectivePrinterConfig(USB_PRINTER, null, {});
    expect(config).toEqual({ ...USB_PRINTER, print_mode: "escpos", paper_width_mm: 80 });
  });
});

describe("connectionLine", () => {
  const cups: PrinterDevice = { ...BALCAO, connection_type: "cups" };
  // The platform names are those that WebView2 and WebKitGTK report.
  it.each<[string, PrinterDevice, string, string]>([
    ["spooler queue on Windows", BALCAO, "Win32", "Instalada no Windows"],
    ["spooler queue on Linux", BALCAO, "Linux x86_64", "Instalada no macOS/Linux"],
    ["spooler queue on Linux, another machine", BALCAO, "Linux aarch64", "Instalada no macOS/Linux"],
    ["spooler queue when the web view names no platform", BALCAO, "", "Instalada no Windows"],
    ["cups queue on either system", cups, "Win32", "Instalada no macOS/Linux"],
    ["usb printer by its maker", { ...USB_PRINTER, manufacturer: "Epson" }, "Linux x86_64", "Epson"],
    ["usb printer without a maker", { ...USB_PRINTER, manufacturer: null }, "Win32", "USB direto · ESC/POS"],
  ])("%s", (_case, printer, platform, line) => {
    expect(connectionLine(printer, platform)).toBe(line);
  });
});
