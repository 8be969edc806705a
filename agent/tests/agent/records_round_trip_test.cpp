// Every record the agent stores or sends reads back as it was written: a
// writer and a reader that drift apart (a key, a form, a nested record) show
// here before a saved file or a request body does.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/session_store.hpp"
#include "agent/support/fake_protection.hpp"
#include "api/printer_device.hpp"
#include "api/service_readers.hpp"
#include "printer/default_printer.hpp"

namespace pelmar {
namespace {

using namespace service_specs;

// A name used for the trace, and a check that writes a record, reads it back and compares.
struct RoundTrip {
  const char* record;
  std::function<void()> check;
};

// `write` gives the text, `read` a Result of the record from it.
template <class R, class Write, class Read>
std::function<void()> round_trip(R value, Write write, Read read) {
  // Copies value, write and read into the closure, so the check can run after round_trip has
  // returned.
  return [=] {
    const std::string text = write(value);
    auto back = read(text);
    // On failure, shows the reader's error together with the text it was given.
    ASSERT_TRUE(back.has_value()) << back.error() << "\n" << text;
    EXPECT_EQ(*back, value) << text;
    // Writing the read-back value again must give identical bytes, so the text form is stable.
    EXPECT_EQ(write(*back), text);  // and written again, the same bytes
  };
}

// A service record through its own description, in the compact form.
template <const auto& Spec>
std::function<void()> through_spec(typename std::remove_cvref_t<decltype(Spec)>::record_type value) {
  using R = decltype(value);
  // Writes the value with JsonWriter using Spec's layout, then parses the text back with the
  // reader built from the same Spec.
  return round_trip(
      value,
      [](const R& v) {
        std::string out;
        pelmar::json::JsonWriter w(out);
        pelmar::json::write_record<Spec>(w, v);
        return out;
      },
      [](const std::string& text) { return pelmar::json::parse_document<R>(text, pelmar::json::record<Spec>); });
}

std::string saved_printer_file(const SavedPrinter& p) { return SavedPrinterCodec{}.encode(p).value(); }
Result<SavedPrinter> read_saved_printer_file(const std::string& text) { return SavedPrinterCodec{}.decode(text); }
// Writes a one-element list, so the text is a JSON array holding this device alone.
std::string listed_printer(const PrinterDevice& p) { return write_printer_list({&p, 1}); }
Result<PrinterDevice> read_listed_printer(const std::string& text) {
  // Reads back element 0 of that array.
  return read_printer_device(nlohmann::json::parse(text).at(0));
}

// Quotes in the name, and a newline, tab, slash and é in the token, test escaping in both
// directions.
const UserResponse kAna{"u-1", "Ana \"A\"", "ana@loja.com"};
const TokenResponse kBearer{"Bearer", "tok\n\t/é"};
const RegisteredStoreResponse kCentro{"s-1", "t-1", "Loja Centro"};

TEST(RecordsRoundTrip, EveryRecordReadsBackAsWritten) {
  FakeProtection protection;
  // The codec uses the fake protection, so tokens are protected on encode and unprotected on
  // decode.
  const SessionCodec session_codec{&protection};
  const PrinterDevice device{"EPSON", "TM-T20", "Epson", 1208, 514, "SN-1", 1, 2, "usb", "escpos", 80};
  const SavedPrinter saved{"Térmica", "windows_spooler", "raw", 58, 1208, 514, "SN", "Epson", "TM"};

  // The "none" rows use defaults and empty optionals, so null fields must round-trip too. The
  // login password carries a backslash and a control byte.
  const RoundTrip cases[] = {
      {"SavedPrinter", round_trip(saved, saved_printer_file, read_saved_printer_file)},
      {"SavedPrinter none", round_trip(SavedPrinter{}, saved_printer_file, read_saved_printer_file)},
      {"InternalSession",
       round_trip(
           InternalSession{"tok-u", "tok-a", kAna, "t-1", "s-1", "a-1", "Loja Centro"},
           [&](const InternalSession& s) { return session_codec.encode(s).value(); },
           [&](const std::string& t) { return session_codec.decode(t); })},
      {"InternalSession signed in only",
       round_trip(
           InternalSession{"tok-u", std::nullopt, kAna, {}, {}, {}, {}},
           [&](const InternalSession& s) { return session_codec.encode(s).value(); },
           [&](const std::string& t) { return session_codec.decode(t); })},
      {"PrinterDevice", round_trip(device, listed_printer, read_listed_printer)},
      {"PrinterDevice none", round_trip(PrinterDevice{}, listed_printer, read_listed_printer)},
      {"TokenResponse", through_spec<kTokenSpec>(kBearer)},
      {"UserResponse", through_spec<kUserSpec>(kAna)},
      {"StoreResponse", through_spec<kStoreSpec>({"s-1", "t-1", "Loja 1"})},
      {"StoresResponse", through_spec<kStoresSpec>({{{"s-1", "t-1", "Loja 1"}, {"s-2", "t-1", "Loja 2"}}})},
      {"LoginResponse", through_spec<kLoginSpec>({kBearer, kAna})},
      {"RegisteredStoreResponse", through_spec<kRegisteredStoreSpec>(kCentro)},
      {"RegisteredAgentResponse", through_spec<kRegisteredAgentSpec>({"a-1", "Caixa 1", kCentro})},
      {"RegisterAgentResponse", through_spec<kRegisterAgentSpec>({kBearer, {"a-1", "Caixa 1", kCentro}})},
      {"LoginRequest", through_spec<kLoginRequestSpec>({"ana@loja.com", "p\\w\x01"})},
      {"AgentRegistrationRequest",
       through_spec<kAgentRegistrationRequestSpec>({"s-1", "Caixa", "PC", "Linux", "0.1.0"})},
      {"AgentRegistrationRequest none",
       through_spec<kAgentRegistrationRequestSpec>({"s-1", "Caixa", std::nullopt, std::nullopt, std::nullopt})},
      {"JobFailureBody", through_spec<kJobFailureBodySpec>({"Falha\tna impressora"})},
  };
  // Each case runs under its own trace, so a failure names the record it came from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    c.check();
  }
}

}  // namespace
}  // namespace pelmar
