#include "platform/linux/cups_connection.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pelmar {
namespace {

// CUPS waits on a connection in ticks of this length and asks between them
// whether to go on: the request's deadline decides.
constexpr double kWaitTickSeconds = 0.2;

// Job numbers belong to their server: each is kept with the server's name.
struct LaterCancels {
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> jobs;
};

LaterCancels& later_cancels() {
  static LaterCancels cancels;
  return cancels;
}

}  // namespace

bool CupsConnection::open(std::chrono::milliseconds limit) {
  // A kept connection follows the thread's server when it changes (cupsSetServer).
  const char* server = cupsServer();
  if (http_ != nullptr && server_ == server) return true;
  close();
  limit_from_now(limit);
  http_ = httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, static_cast<int>(limit.count()),
                       nullptr);
  if (http_ == nullptr) return false;
  server_ = server;
  httpSetTimeout(http_, kWaitTickSeconds, &CupsConnection::still_waiting, this);
  return true;
}

void CupsConnection::close() {
  if (http_ != nullptr) httpClose(http_);
  http_ = nullptr;
}

int CupsConnection::still_waiting(http_t* /*http*/, void* self) {
  return static_cast<CupsConnection*>(self)->timed_out() ? 0 : 1;
}

// One Get-Printer-Attributes for the name alone: cupsGetNamedDest asks for
// dozens of attributes, reads the lpoptions files too, and when its request
// goes unanswered falls back to requests of its own without a time limit.
std::optional<bool> cups_queue_exists(CupsConnection& connection, const std::string& name,
                                      std::chrono::milliseconds limit) {
  if (name.empty() || name.find('/') != std::string::npos) return false;
  if (!connection.open(limit)) return std::nullopt;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  connection.limit_from_now(limit);
  ipp_t* response = cupsDoRequest(connection.http(), request, "/");
  if (response == nullptr && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
    connection.close();  // it may still carry the unanswered request
    return std::nullopt;
  }
  const bool found = response != nullptr && ippGetStatusCode(response) < IPP_STATUS_REDIRECTION_OTHER_SITE &&
                     ippFindAttribute(response, "printer-name", IPP_TAG_NAME) != nullptr;
  ippDelete(response);
  return found;
}

ipp_t* new_cups_job_request(ipp_op_t operation, int job_id) {
  ipp_t* request = ippNewRequest(operation);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

bool send_cups_cancel(CupsConnection& connection, int job_id, std::chrono::milliseconds limit) {
  if (!connection.open(limit)) return false;
  connection.limit_from_now(limit);
  ipp_t* response = cupsDoRequest(connection.http(), new_cups_job_request(IPP_OP_CANCEL_JOB, job_id), "/jobs/");
  if (response == nullptr) {
    connection.close();  // it may still carry the unanswered request
    return false;
  }
  ippDelete(response);
  return true;
}

void cancel_cups_job_later(int job_id) {
  auto& later = later_cancels();
  std::lock_guard lock(later.mutex);
  later.jobs.emplace_back(cupsServer(), job_id);
}

bool retry_cups_cancels(CupsConnection& connection, std::chrono::milliseconds limit) {
  auto& later = later_cancels();
  std::vector<std::pair<std::string, int>> jobs;
  {
    std::lock_guard lock(later.mutex);
    jobs.swap(later.jobs);
  }
  const std::string server = cupsServer();
  std::vector<std::pair<std::string, int>> kept;
  bool answering = true;
  for (auto& job : jobs) {
    // One left unanswered means the server is still away: keep the rest for later too.
    if (job.first == server && answering) answering = send_cups_cancel(connection, job.second, limit);
    if (job.first != server || !answering) kept.push_back(std::move(job));
  }
  if (kept.empty()) return true;
  std::lock_guard lock(later.mutex);
  later.jobs.insert(later.jobs.end(), kept.begin(), kept.end());
  return answering;
}

}  // namespace pelmar
