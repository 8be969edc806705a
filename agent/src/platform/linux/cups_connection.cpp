#include "platform/linux/cups_connection.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pelmar {
namespace {

using Clock = CupsConnection::Clock;

// CUPS waits on a connection in ticks of this length and asks between them
// whether to go on: the request's deadline decides.
constexpr double kWaitTickSeconds = 0.2;

// How long the watch looks at a job after the server answered for its
// document; a job still queued or printing after this counts as handed over.
constexpr auto kJobWatch = std::chrono::seconds(2);
// A raw job on an idle local queue is done a few milliseconds after its
// document: the first look comes then, and the next ones less often the
// longer the server keeps the job (a busy queue is not asked every
// millisecond).
constexpr std::chrono::milliseconds kFirstJobPoll{4};
constexpr std::chrono::milliseconds kLongestJobPoll{250};
// How often a watch whose server went away tries to reach it again.
constexpr std::chrono::milliseconds kServerRetry{250};

CupsFailure cups_last_error() {
  const char* text = cupsLastErrorString();
  return {static_cast<std::uint32_t>(cupsLastError()), text != nullptr ? text : ""};
}

CupsFailure no_server() {
  return {IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, std::string("No print server answers at ") + cupsServer() + "."};
}

// Why a request on `http` got no answer. CUPS's last error holds only when
// the connection is sound: a connection that broke before the answer leaves
// it as it was.
CupsFailure failure_of(http_t* http) {
  if (httpGetStatus(http) != HTTP_STATUS_ERROR) return cups_last_error();
  const int error = httpError(http);
  // CUPS reconnects a connection that its server closed, and may have found none.
  if (error == ECONNREFUSED || error == ENOENT) return no_server();
  return {IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, "The print server closed the connection without answering."};
}

// Job numbers belong to their server: each is kept with the server's name.
struct LaterCancels {
  std::mutex mutex;
  std::vector<std::pair<std::string, CupsJob>> jobs;
};

LaterCancels& later_cancels() {
  static LaterCancels cancels;
  return cancels;
}

thread_local std::unique_ptr<CupsConnection> t_kept_connection;

// A request on one job, addressed by its URI.
ipp_t* new_job_request(ipp_op_t operation, int job_id) {
  ipp_t* request = ippNewRequest(operation);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// The answer to `request` (which it frees) within `limit`; none when no
// answer was read, and then the connection is closed, so that a late answer
// is never read as the next request's.
ipp_t* send_request(CupsConnection& connection, ipp_t* request, const char* resource,
                    std::chrono::milliseconds limit) {
  if (!connection.open(limit)) {
    ippDelete(request);
    return nullptr;
  }
  connection.limit_from_now(limit);
  ipp_t* response = cupsDoRequest(connection.http(), request, resource);
  if (response == nullptr) connection.close();
  return response;
}

struct JobState {
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::string reasons;
  bool not_found = false;  // the server knows no job of that number
  bool other_job = false;  // the number is another job's now
  bool no_state = false;   // an answer that gives none (a refusal)
  bool gone() const { return not_found || other_job; }
};

// What the server says of the job; none when it gave no answer.
std::optional<JobState> query_job(CupsConnection& connection, const CupsJob& job, std::chrono::milliseconds limit) {
  ipp_t* request = new_job_request(IPP_OP_GET_JOB_ATTRIBUTES, job.id);
  static const char* const wanted[] = {"job-state", "job-state-reasons", "job-uuid"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
  ipp_t* response = send_request(connection, request, "/", limit);
  if (response == nullptr) return std::nullopt;
  std::optional<JobState> result(std::in_place);
  if (ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND) {
    result->not_found = true;
  } else if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
    result->state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
    if (ipp_attribute_t* reasons = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
      for (int i = 0; i < ippGetCount(reasons); ++i) {
        if (!result->reasons.empty()) result->reasons += ", ";
        result->reasons += ippGetString(reasons, i, nullptr);
      }
    }
    ipp_attribute_t* uuid = ippFindAttribute(response, "job-uuid", IPP_TAG_URI);
    const char* text = uuid != nullptr ? ippGetString(uuid, 0, nullptr) : nullptr;
    result->other_job = !job.uuid.empty() && text != nullptr && job.uuid != text;
  } else {
    result->no_state = true;
  }
  ippDelete(response);
  return result;
}

std::string state_text(const JobState& job) {
  return "The job was " + std::string(ippEnumString("job-state", job.state)) + ": " + job.reasons;
}

}  // namespace

bool CupsConnection::open(std::chrono::milliseconds limit) {
  // A kept connection follows the thread's server when it changes (cupsSetServer).
  const char* server = cupsServer();
  if (http_ != nullptr && server_ == server && still_open()) return true;
  close();
  closed_because_.reset();
  limit_from_now(limit);
  http_ = httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, static_cast<int>(limit.count()),
                       nullptr);
  if (http_ == nullptr) {
    // CUPS's own text for this is "Host is down", whatever the cause.
    closed_because_ = no_server();
    return false;
  }
  server_ = server;
  httpSetTimeout(http_, kWaitTickSeconds, &CupsConnection::still_waiting, this);
  return true;
}

void CupsConnection::close() {
  if (http_ == nullptr) return;
  closed_because_ = failure_of(http_);
  httpClose(http_);
  http_ = nullptr;
}

bool CupsConnection::still_open() const {
  if (http_ == nullptr) return false;
  pollfd p{httpGetFd(http_), POLLIN | POLLRDHUP, 0};
  // Between requests the server sends nothing: anything to read is its end.
  return p.fd >= 0 && ::poll(&p, 1, 0) == 0;
}

CupsFailure CupsConnection::failure() const {
  if (timed_out()) return {kCupsTimeoutCode, "The print server did not answer in time."};
  if (http_ != nullptr) return failure_of(http_);
  return closed_because_ ? *closed_because_ : cups_last_error();
}

int CupsConnection::still_waiting(http_t* /*http*/, void* self) {
  return static_cast<CupsConnection*>(self)->timed_out() ? 0 : 1;
}

CupsConnection& thread_cups_connection() {
  if (!t_kept_connection) t_kept_connection = std::make_unique<CupsConnection>();
  return *t_kept_connection;
}

std::unique_ptr<CupsConnection> take_thread_cups_connection() {
  if (t_kept_connection) return std::move(t_kept_connection);
  return std::make_unique<CupsConnection>();
}

void keep_thread_cups_connection(std::unique_ptr<CupsConnection> connection) {
  if (!t_kept_connection) t_kept_connection = std::move(connection);
}

// One Get-Printer-Attributes for the name alone: cupsGetNamedDest asks for
// dozens of attributes, reads the lpoptions files too, and when its request
// goes unanswered falls back to requests of its own without a time limit.
std::optional<bool> cups_queue_exists(CupsConnection& connection, const std::string& name,
                                      std::chrono::milliseconds limit) {
  if (name.empty() || name.find('/') != std::string::npos) return false;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  ipp_t* response = send_request(connection, request, "/", limit);
  if (response == nullptr) return std::nullopt;
  const bool found = ippGetStatusCode(response) < IPP_STATUS_REDIRECTION_OTHER_SITE &&
                     ippFindAttribute(response, "printer-name", IPP_TAG_NAME) != nullptr;
  ippDelete(response);
  return found;
}

std::expected<CupsJob, CupsFailure> create_cups_job(CupsConnection& connection, const std::string& queue,
                                                    const std::string& title, int option_count,
                                                    cups_option_t* options, std::chrono::milliseconds limit) {
  // Our own Create-Job on the queue's URI: cupsCreateJob first asks the
  // server twice about the queue, which open_printer has already looked up.
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  cupsEncodeOptions2(request, option_count, options, IPP_TAG_OPERATION);
  cupsEncodeOptions2(request, option_count, options, IPP_TAG_JOB);
  ipp_t* response = send_request(connection, request, ("/printers/" + queue).c_str(), limit);
  if (response == nullptr) return std::unexpected(connection.failure());
  ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
  if (ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING || id == nullptr || ippGetInteger(id, 0) <= 0) {
    ippDelete(response);
    return std::unexpected(cups_last_error());
  }
  CupsJob job{ippGetInteger(id, 0), {}};
  ipp_attribute_t* uuid = ippFindAttribute(response, "job-uuid", IPP_TAG_URI);
  if (uuid != nullptr) job.uuid = ippGetString(uuid, 0, nullptr);
  ippDelete(response);
  if (!job.uuid.empty()) return job;
  // Not in the creation's answer: the job is asked for it.
  request = new_job_request(IPP_OP_GET_JOB_ATTRIBUTES, job.id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-uuid");
  if (ipp_t* answer = send_request(connection, request, "/", limit)) {
    if (ipp_attribute_t* found = ippFindAttribute(answer, "job-uuid", IPP_TAG_URI))
      job.uuid = ippGetString(found, 0, nullptr);
    ippDelete(answer);
  }
  return job;
}

std::expected<void, CupsFailure> finish_cups_document(CupsConnection& connection, const std::string& queue) {
  ipp_t* answer = cupsGetResponse(connection.http(), ("/printers/" + queue).c_str());
  if (answer == nullptr) {
    CupsFailure failure = connection.failure();
    connection.close();
    return std::unexpected(std::move(failure));
  }
  const ipp_status_t status = ippGetStatusCode(answer);
  std::expected<void, CupsFailure> result;
  if (status > IPP_STATUS_OK_CONFLICTING) {
    ipp_attribute_t* message = ippFindAttribute(answer, "status-message", IPP_TAG_TEXT);
    const char* text = message != nullptr ? ippGetString(message, 0, nullptr) : nullptr;
    result = std::unexpected(CupsFailure{static_cast<std::uint32_t>(status), text != nullptr ? text : ippErrorString(status)});
  }
  ippDelete(answer);
  return result;
}

std::expected<void, CupsWatchFailure> watch_cups_job(CupsConnection& connection, const CupsJob& job,
                                                     const CupsTimeLimits& limits) {
  auto watch_end = Clock::now() + kJobWatch;
  Clock::duration pause = kFirstJobPoll;
  std::optional<Clock::time_point> away_since;  // the server stopped answering
  bool was_away = false;
  while (true) {
    std::this_thread::sleep_for(pause);
    // The server closed the connection since its last answer: it went away,
    // even when it is back already (CUPS would reconnect without a word).
    if (!away_since && connection.http() != nullptr && !connection.still_open()) away_since = Clock::now();
    const auto answer = query_job(connection, job, limits.lookup);
    const auto now = Clock::now();
    if (!answer) {
      if (!away_since) away_since = now;
      // Not back in time: a server that kept its spool prints the job when back.
      if (now - *away_since >= limits.document) return {};
      pause = std::min<Clock::duration>(kServerRetry, *away_since + limits.document - now);
      continue;
    }
    if (away_since) {
      // Back: the job is watched for as long again.
      away_since.reset();
      was_away = true;
      watch_end = std::max(watch_end, now + kJobWatch);
      pause = kFirstJobPoll;
    }
    if (answer->other_job || (answer->not_found && was_away)) {
      return std::unexpected(CupsWatchFailure{
          {IPP_STATUS_ERROR_NOT_FOUND, "The print server lost the job: it restarted without it."}, true});
    }
    // Without a restart, a server that keeps no job history drops a finished
    // job at once; one that gives no state leaves the job to itself.
    if (answer->not_found || answer->no_state) return {};
    switch (answer->state) {
      case IPP_JSTATE_COMPLETED:
        return {};
      case IPP_JSTATE_HELD:
      case IPP_JSTATE_STOPPED:
        return std::unexpected(CupsWatchFailure{{IPP_STATUS_ERROR_NOT_POSSIBLE, state_text(*answer)}, false});
      case IPP_JSTATE_CANCELED:
      case IPP_JSTATE_ABORTED:
        return std::unexpected(CupsWatchFailure{{IPP_STATUS_ERROR_JOB_CANCELED, state_text(*answer)}, true});
      default:
        break;
    }
    if (now >= watch_end) return {};
    pause = std::min<Clock::duration>({pause * 3 / 2, kLongestJobPoll, watch_end - now});
  }
}

bool send_cups_cancel(CupsConnection& connection, const CupsJob& job, std::chrono::milliseconds limit) {
  if (!job.uuid.empty()) {
    // After a crash the number may be another job's.
    const auto state = query_job(connection, job, limit);
    if (!state) return false;
    if (state->gone() || state->state >= IPP_JSTATE_CANCELED) return true;
  }
  ipp_t* response = send_request(connection, new_job_request(IPP_OP_CANCEL_JOB, job.id), "/jobs/", limit);
  if (response == nullptr) return false;
  ippDelete(response);
  return true;
}

void cancel_cups_job(const CupsJob& job, std::chrono::milliseconds limit) {
  CupsConnection own;
  if (send_cups_cancel(own, job, limit)) return;
  auto& later = later_cancels();
  std::lock_guard lock(later.mutex);
  later.jobs.emplace_back(cupsServer(), job);
}

bool retry_cups_cancels(CupsConnection& connection, std::chrono::milliseconds limit) {
  auto& later = later_cancels();
  std::vector<std::pair<std::string, CupsJob>> jobs;
  {
    std::lock_guard lock(later.mutex);
    jobs.swap(later.jobs);
  }
  const std::string server = cupsServer();
  std::vector<std::pair<std::string, CupsJob>> kept;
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
