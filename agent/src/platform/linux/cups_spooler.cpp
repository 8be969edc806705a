// The spooler seam on CUPS: the destinations of the CUPS server (CUPS_SERVER
// or the client configuration) are the printers; a raw print is one job with
// one document of format application/vnd.cups-raw. The last error is the
// CUPS status of the failed call, or ERROR_TIMEOUT when the server left a
// request unanswered past its limit (CupsTimeLimits).
#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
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
constexpr std::uint32_t kErrorTimeout = 1460;

struct LastError {
  std::uint32_t code = 0;
  std::string message;
};
thread_local LastError t_last_error;

void set_last_error(std::uint32_t code, std::string message) { t_last_error = {code, std::move(message)}; }

void set_last_error_from_cups() {
  const char* text = cupsLastErrorString();
  set_last_error(static_cast<std::uint32_t>(cupsLastError()), text != nullptr ? text : "");
}

const char* const kRawFormat = "application/vnd.cups-raw";

// How long end_doc watches a finished job for CUPS holding, stopping or
// aborting it; a job still queued or printing after this counts as handed over.
constexpr auto kJobWatch = std::chrono::seconds(2);
// A raw job on an idle local queue is done within milliseconds: look early and
// often, then less often the longer CUPS keeps the job (a query costs the
// scheduler little, but a busy queue should not be asked every millisecond).
constexpr std::chrono::microseconds kFirstJobPoll{1000};
constexpr std::chrono::microseconds kLongestJobPoll{25000};

using Clock = CupsConnection::Clock;

// The last error of a failed request on `connection`: CUPS's, or the time
// limit's when its deadline passed (CUPS names no cause for that).
void set_failure(const CupsConnection& connection) {
  if (connection.timed_out()) {
    set_last_error(kErrorTimeout, "The print server did not answer in time.");
  } else {
    set_last_error_from_cups();
  }
}

struct CupsPrinter {
  CupsConnection connection;
  std::string name;
  std::string title;
  CupsTimeLimits limits;
  int job_id = 0;
  bool document_open = false;  // cupsStartDocument sent, not finished
  bool step_failed = false;    // a step after the job's creation failed
  bool job_done = false;       // finished or cancelled
};

CupsPrinter* printer_of(PrinterHandle handle) {
  if (handle == nullptr) set_last_error(kErrorInvalidHandle, "The handle is invalid.");
  return static_cast<CupsPrinter*>(handle);
}

// Cancels the job on a connection of its own: the printer's connection may be
// in the middle of a request that failed. A cancel that no server answers is
// sent again later (cancel_cups_job_later).
void cancel_job(CupsPrinter& p) {
  if (p.job_id == 0 || p.job_done) return;
  if (p.document_open) {
    // The unfinished document request cannot be ended cleanly; dropping the
    // connection also tells the server that the document will not come whole.
    p.connection.close();
    p.document_open = false;
  }
  CupsConnection own;
  if (!send_cups_cancel(own, p.job_id, p.limits.lookup)) cancel_cups_job_later(p.job_id);
  p.job_done = true;
}

struct JobState {
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::string reasons;
};

// None when the server gave no state (gone, not answering, or no such job).
std::optional<JobState> query_job_state(CupsConnection& connection, int job_id, std::chrono::milliseconds limit) {
  ipp_t* request = new_cups_job_request(IPP_OP_GET_JOB_ATTRIBUTES, job_id);
  static const char* const wanted[] = {"job-state", "job-state-reasons"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
  connection.limit_from_now(limit);
  ipp_t* response = cupsDoRequest(connection.http(), request, "/");
  if (response == nullptr) return std::nullopt;
  std::optional<JobState> result;
  if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
    result = JobState{static_cast<ipp_jstate_t>(ippGetInteger(state, 0)), {}};
    if (ipp_attribute_t* reasons = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
      for (int i = 0; i < ippGetCount(reasons); ++i) {
        if (!result->reasons.empty()) result->reasons += ", ";
        result->reasons += ippGetString(reasons, i, nullptr);
      }
    }
  }
  ippDelete(response);
  return result;
}

// Watches the job, whose document CUPS has accepted whole, for a short while:
// only a state CUPS reports as held, stopped, cancelled or aborted is a
// failure (the last error says which). Completed, still queued or printing
// when the watch ends, or a server that stops answering (the job is in its
// spool and prints when it is back), is a success.
bool watch_job(CupsPrinter& p) {
  const auto deadline = Clock::now() + kJobWatch;
  auto pause = kFirstJobPoll;
  while (true) {
    const auto job = query_job_state(p.connection, p.job_id, p.limits.lookup);
    if (!job) return true;
    switch (job->state) {
      case IPP_JSTATE_COMPLETED:
        return true;
      case IPP_JSTATE_HELD:
      case IPP_JSTATE_STOPPED:
        set_last_error(IPP_STATUS_ERROR_NOT_POSSIBLE,
                       "The job was " + std::string(ippEnumString("job-state", job->state)) + ": " + job->reasons);
        return false;
      case IPP_JSTATE_CANCELED:
      case IPP_JSTATE_ABORTED:
        p.job_done = true;
        set_last_error(IPP_STATUS_ERROR_JOB_CANCELED,
                       "The job was " + std::string(ippEnumString("job-state", job->state)) + ": " + job->reasons);
        return false;
      default:
        break;
    }
    const auto now = Clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 5 / 4, kLongestJobPoll);
  }
}

// Each thread keeps one connection for its listings, as CUPS keeps its
// default one, but with the time limits.
thread_local CupsConnection t_listing_connection;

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
    if (!retry_cups_cancels(p->connection, limits_.lookup) || !p->connection.open(limits_.lookup)) {
      set_failure(p->connection);
      return false;
    }
    const auto exists = cups_queue_exists(p->connection, p->name, limits_.lookup);
    if (!exists) {
      set_failure(p->connection);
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
    if (p->job_id != 0) {
      set_last_error(IPP_STATUS_ERROR_NOT_POSSIBLE, "A document was already started.");
      return 0;
    }
    if (info.datatype != u"RAW" || info.output_file) {
      set_last_error(IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED, "Only RAW documents to the printer are supported.");
      return 0;
    }
    p->title = utf16_to_utf8_lossy(info.name);
    p->connection.limit_from_now(limits_.lookup);
    const int job_id = cupsCreateJob(p->connection.http(), p->name.c_str(), p->title.c_str(), 0, nullptr);
    if (job_id <= 0) {
      set_failure(p->connection);
      return 0;
    }
    p->job_id = job_id;
    return static_cast<std::uint32_t>(job_id);
  }

  bool start_page(PrinterHandle handle) override {
    CupsPrinter* p = printer_of(handle);
    if (p == nullptr) return false;
    if (p->job_id == 0 || p->job_done || p->document_open) {
      set_last_error(IPP_STATUS_ERROR_NOT_POSSIBLE, "No document is waiting for a page.");
      return false;
    }
    // From here to CUPS's answer to the whole document.
    p->connection.limit_from_now(limits_.document);
    if (cupsStartDocument(p->connection.http(), p->name.c_str(), p->job_id, p->title.c_str(), kRawFormat, 1) !=
        HTTP_STATUS_CONTINUE) {
      set_failure(p->connection);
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
    if (cupsWriteRequestData(p->connection.http(), reinterpret_cast<const char*>(data.data()), data.size()) !=
        HTTP_STATUS_CONTINUE) {
      set_failure(p->connection);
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
    if (p->job_id == 0 || p->job_done) {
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
    if (cupsFinishDocument(p->connection.http(), p->name.c_str()) >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
      set_failure(p->connection);
      cancel_job(*p);
      return false;
    }
    if (!watch_job(*p)) {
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
