// The spooler seam on CUPS: the destinations of the CUPS server (CUPS_SERVER
// or the client configuration) are the printers; a raw print is one job with
// one document of format application/vnd.cups-raw. The last error is the
// CUPS status of the failed call, or ERROR_TIMEOUT when the server left a
// request unanswered past its limit (CupsTimeLimits), with a text that says
// what happened (CupsConnection::failure).
#include <cups/cups.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/unicode.hpp"
#include "platform/linux/cups_connection.hpp"
#include "platform/linux/linux_parts.hpp"

namespace pelmar {
namespace {

// Codes of failures found here rather than reported by CUPS, numbered as the
// Windows errors they stand for.
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;

struct LastError {
  std::uint32_t code = 0;
  std::string message;
};
thread_local LastError t_last_error;

void set_last_error(std::uint32_t code, std::string message) { t_last_error = {code, std::move(message)}; }
void set_last_error(CupsFailure failure) { set_last_error(failure.code, std::move(failure.message)); }

void set_last_error_from_cups() {
  const char* text = cupsLastErrorString();
  set_last_error(static_cast<std::uint32_t>(cupsLastError()), text != nullptr ? text : "");
}

const char* const kRawFormat = "application/vnd.cups-raw";

// The last error of a failed request on `connection`.
void set_failure(const CupsConnection& connection) { set_last_error(connection.failure()); }

struct CupsPrinter {
  // The opening thread's kept connection while the handle is open.
  std::unique_ptr<CupsConnection> connection = take_thread_cups_connection();
  std::string name;
  std::string title;
  CupsTimeLimits limits;
  CupsJob job;
  bool document_open = false;  // cupsStartDocument sent, not finished
  bool step_failed = false;    // a step after the job's creation failed
  bool job_done = false;       // finished or cancelled

  ~CupsPrinter() { keep_thread_cups_connection(std::move(connection)); }
};

CupsPrinter* printer_of(PrinterHandle handle) {
  if (handle == nullptr) set_last_error(kErrorInvalidHandle, "The handle is invalid.");
  return static_cast<CupsPrinter*>(handle);
}

// Cancels the job so that it never prints, now or when the server is back.
void cancel_job(CupsPrinter& p) {
  if (p.job.id == 0 || p.job_done) return;
  if (p.document_open) {
    // The unfinished document request cannot be ended cleanly; dropping the
    // connection also tells the server that the document will not come whole.
    p.connection->close();
    p.document_open = false;
  }
  cancel_cups_job(p.job, p.limits.lookup);
  p.job_done = true;
}

// The listings use the thread's kept connection, as its printer handles do:
// each use finds the one the thread keeps then.
struct ThreadConnection {
  operator CupsConnection&() const { return thread_cups_connection(); }
};
constexpr ThreadConnection t_listing_connection;

// The queues and classes of the server, in its order. One CUPS-Get-Printers
// request on the thread's kept connection: cupsGetDests2 would also read the
// lpoptions files and browse the network for printers that have no queue
// (none of which can be opened here), at many times the cost.
std::optional<std::vector<std::string>> server_queue_names(std::chrono::milliseconds limit) {
  CupsConnection& connection = t_listing_connection;
  // A server that leaves the cancels unanswered would leave the listing so too.
  if (!retry_cups_cancels(connection, limit) || !connection.open(limit)) {
    set_failure(connection);
    return std::nullopt;
  }
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  connection.limit_from_now(limit);
  ipp_t* response = cupsDoRequest(connection.http(), request, "/");
  // A server without queues answers "not found": that is an empty list.
  if (response == nullptr && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
    set_failure(connection);
    // A request cut off by its limit may still be answered later: never read
    // that answer as the next one's.
    connection.close();
    return std::nullopt;
  }
  const ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : IPP_STATUS_ERROR_NOT_FOUND;
  if (status >= IPP_STATUS_REDIRECTION_OTHER_SITE && status != IPP_STATUS_ERROR_NOT_FOUND) {
    ippDelete(response);
    set_last_error_from_cups();
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (ipp_attribute_t* a = ippFindAttribute(response, "printer-name", IPP_TAG_NAME); a != nullptr;
       a = ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME)) {
    if (const char* name = ippGetString(a, 0, nullptr)) names.emplace_back(name);
  }
  ippDelete(response);
  return names;
}

// A listing asks for the size of the entries, then fills a buffer of that
// size: on CUPS that would be two CUPS-Get-Printers requests. The names that a
// size call got wait here for the fill that follows it on the same thread and
// the same spooler; any other call, or a fill after kListedForFillLife, drops
// them and asks the server, and every size call asks anew.
using Clock = CupsConnection::Clock;

struct ListedForFill {
  const void* spooler = nullptr;
  Clock::time_point at;
  std::vector<std::optional<std::u16string>> names;
};
thread_local std::optional<ListedForFill> t_listed_for_fill;
constexpr auto kListedForFillLife = std::chrono::milliseconds(250);

class CupsSpooler final : public SpoolerApi {
 public:
  explicit CupsSpooler(CupsTimeLimits limits) : limits_(limits) {}

  bool open_printer(std::u16string_view name16, PrinterHandle& handle) override {
    handle = nullptr;
    auto p = std::make_unique<CupsPrinter>();
    p->name = utf16_to_utf8_lossy(name16);
    p->limits = limits_;
    CupsConnection& connection = *p->connection;
    if (!retry_cups_cancels(connection, limits_.lookup)) {
      set_failure(connection);
      return false;
    }
    const auto exists = cups_queue_exists(connection, p->name, limits_.lookup);
    if (!exists) {
      set_failure(connection);
      return false;
    }
    if (!*exists) {
      set_last_error(IPP_STATUS_ERROR_NOT_FOUND, "The printer or class does not exist.");
      return false;
    }
    handle = p.release();
    return true;
  }

  std::uint32_t start_doc(PrinterHandle handle, const SpoolerDocInfo& info) override {
    CupsPrinter* p = printer_of(handle);
    if (p == nullptr) return 0;
    if (p->job.id != 0) {
      set_last_error(IPP_STATUS_ERROR_NOT_POSSIBLE, "A document was already started.");
      return 0;
    }
    if (info.datatype != u"RAW" || info.output_file) {
      set_last_error(IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED, "Only RAW documents to the printer are supported.");
      return 0;
    }
    p->title = utf16_to_utf8_lossy(info.name);
    auto job = create_cups_job(*p->connection, p->name, p->title, 0, nullptr, limits_.lookup);
    if (!job) {
      set_last_error(std::move(job.error()));
      return 0;
    }
    p->job = std::move(*job);
    return static_cast<std::uint32_t>(p->job.id);
  }

  bool start_page(PrinterHandle handle) override {
    CupsPrinter* p = printer_of(handle);
    if (p == nullptr) return false;
    if (p->job.id == 0 || p->job_done || p->document_open) {
      set_last_error(IPP_STATUS_ERROR_NOT_POSSIBLE, "No document is waiting for a page.");
      return false;
    }
    CupsConnection& connection = *p->connection;
    bool started = connection.open(limits_.lookup);
    if (started) {
      // From here to CUPS's answer to the whole document.
      connection.limit_from_now(limits_.document);
      started = cupsStartDocument(connection.http(), p->name.c_str(), p->job.id, p->title.c_str(), kRawFormat, 1) ==
                HTTP_STATUS_CONTINUE;
    }
    if (!started) {
      set_failure(connection);
      connection.close();  // the request may be half sent
      p->step_failed = true;
      return false;
    }
    p->document_open = true;
    return true;
  }

  bool write(PrinterHandle handle, std::span<const std::byte> data, std::uint32_t& written) override {
    written = 0;
    CupsPrinter* p = printer_of(handle);
    if (p == nullptr) return false;
    if (!p->document_open) {
      set_last_error(IPP_STATUS_ERROR_NOT_POSSIBLE, "No page was started.");
      return false;
    }
    if (cupsWriteRequestData(p->connection->http(), reinterpret_cast<const char*>(data.data()), data.size()) !=
        HTTP_STATUS_CONTINUE) {
      set_failure(*p->connection);
      p->step_failed = true;
      return false;
    }
    written = static_cast<std::uint32_t>(data.size());
    return true;
  }

  // A raw CUPS document has no pages of its own.
  bool end_page(PrinterHandle handle) override { return printer_of(handle) != nullptr; }

  bool end_doc(PrinterHandle handle) override {
    CupsPrinter* p = printer_of(handle);
    if (p == nullptr) return false;
    if (p->job.id == 0 || p->job_done) {
      set_last_error(IPP_STATUS_ERROR_NOT_POSSIBLE, "No document was started.");
      return false;
    }
    if (p->step_failed || !p->document_open) {
      // Never hand a broken or empty job over to print.
      cancel_job(*p);
      set_last_error(IPP_STATUS_ERROR_JOB_CANCELED, "The job was canceled.");
      return false;
    }
    p->document_open = false;
    if (auto answered = finish_cups_document(*p->connection, p->name); !answered) {
      set_last_error(std::move(answered.error()));
      cancel_job(*p);
      return false;
    }
    if (auto watched = watch_cups_job(*p->connection, p->job, limits_); !watched) {
      set_last_error(std::move(watched.error().failure));
      if (watched.error().job_ended) p->job_done = true;
      cancel_job(*p);
      return false;
    }
    p->job_done = true;
    return true;
  }

  bool close_printer(PrinterHandle handle) override {
    CupsPrinter* p = printer_of(handle);
    if (p == nullptr) return false;
    cancel_job(*p);  // a job that was never ended
    delete p;
    return true;
  }

  bool enum_printers(std::uint32_t /*flags*/, std::span<std::byte> buffer, std::uint32_t& needed,
                     std::uint32_t& returned) override {
    needed = 0;
    returned = 0;
    // Whatever this call is, the names a size call left are for it alone.
    std::optional<ListedForFill> kept = std::exchange(t_listed_for_fill, std::nullopt);
    std::vector<std::optional<std::u16string>> names;
    const bool from_server = !kept || kept->spooler != this || Clock::now() - kept->at >= kListedForFillLife ||
                             printer_info4_size(kept->names) > buffer.size();
    if (from_server) {
      auto listed = server_queue_names(limits_.lookup);
      if (!listed) return false;
      names.reserve(listed->size());
      for (const auto& name : *listed) names.emplace_back(utf8_to_utf16(name));
    } else {
      names = std::move(kept->names);
    }

    const std::size_t size = printer_info4_size(names);
    needed = static_cast<std::uint32_t>(size);
    if (buffer.size() < size) {
      // A size call: its fill, next on this thread, gets these names.
      t_listed_for_fill = ListedForFill{this, Clock::now(), std::move(names)};
      set_last_error(kErrorInsufficientBuffer, "The data area passed to a system call is too small.");
      return false;
    }
    pack_printer_info4(buffer, names);
    returned = static_cast<std::uint32_t>(names.size());
    return true;
  }

  std::uint32_t last_error() override { return t_last_error.code; }

  // CUPS's text of the thread's last failure, or the status name for any other code.
  std::optional<std::string> system_message(std::uint32_t hresult) override {
    const std::uint32_t code = hresult == 0 ? 0 : hresult & 0xFFFFu;
    if (code == t_last_error.code && !t_last_error.message.empty()) return t_last_error.message;
    if (code == kErrorInvalidHandle || code == kErrorInsufficientBuffer) return std::nullopt;
    const std::string name = ippErrorString(static_cast<ipp_status_t>(code));
    if (name.starts_with("0x")) return std::nullopt;  // not a status CUPS knows
    return name;
  }

 private:
  CupsTimeLimits limits_;
};

}  // namespace

SpoolerApi& cups_spooler() {
  static CupsSpooler spooler(kCupsTimeLimits);
  return spooler;
}

std::unique_ptr<SpoolerApi> new_cups_spooler(CupsTimeLimits limits) { return std::make_unique<CupsSpooler>(limits); }

}  // namespace pelmar
