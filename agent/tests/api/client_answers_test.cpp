// How answers become results: the status mapping for every operation, 2xx
// successes, redirects not followed, bodies left unread, bodies that are not
// the record, and the job list's decoding and texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "api/client.hpp"
#include "api/job_list_decoding.hpp"
#include "api/support/client_fixtures.hpp"
#include "api/support/loopback_server.hpp"
#include "core/unicode.hpp"
#include "platform/unicode.hpp"


namespace pelmar {
namespace {

using test::LoopbackServer;
using test::outcome;
using test::ReceivedRequest;
using test::Reply;
using test::run;

// One client operation: run turns its result into text, empty on success and the error text on
// failure as the expectations read it; ok_body stays empty for the job actions, whose bodies the
// client does not read.
struct Op {
  std::string name;
  std::function<asio::awaitable<std::string>(ApiClient&)> run;
  std::string ok_body;  // a body that reads as the operation's record
};

// Lists all seven operations, so every answer test below runs against each of them.
std::vector<Op> operations() {
  return {
      {"post_login",
       [](ApiClient& c) -> asio::awaitable<std::string> {
         LoginRequest request{"a", "b"};  // named: GCC 12 mishandles braced temporaries under co_await
         co_return outcome(co_await post_login(c, std::move(request)));
       },
       test::kLoginBody},
      {"fetch_stores",
       [](ApiClient& c) -> asio::awaitable<std::string> { co_return outcome(co_await fetch_stores(c, "t")); },
       test::kStoresBody},
      {"post_register_agent",
       [](ApiClient& c) -> asio::awaitable<std::string> {
         AgentRegistrationRequest request{"s1", "Caixa", {}, {}, {}};
         co_return outcome(co_await post_register_agent(c, "t", std::move(request)));
       },
       test::kRegisterBody},
      {"fetch_jobs",
       [](ApiClient& c) -> asio::awaitable<std::string> { co_return outcome(co_await fetch_jobs(c, "t")); },
       test::jobs_json("1")},
      {"claim_job",
       [](ApiClient& c) -> asio::awaitable<std::string> { co_return outcome(co_await claim_job(c, "t", "j1")); },
       ""},
      {"confirm_job",
       [](ApiClient& c) -> asio::awaitable<std::string> { co_return outcome(co_await confirm_job(c, "t", "j1")); },
       ""},
      {"fail_job",
       [](ApiClient& c) -> asio::awaitable<std::string> { co_return outcome(co_await fail_job(c, "t", "j1", "m")); },
       ""},
  };
}

// The text for any status outside 2xx that has no text of its own.
const std::string kOther = "Não foi possível concluir a operação na API. Tente novamente.";

// Each of the 14 statuses is served to each of the 7 operations; 401, 403, 409, 422 and 429 have
// their own texts, every other one, 3xx included, gives kOther, and api_error_message must return
// the same text for the status alone.
TEST(ClientAnswers, StatusOutside2xxGivesItsTextForEveryOperationWhateverTheBody) {
  struct Case {
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {401, "Sua sessão expirou ou os dados de acesso são inválidos. Entre novamente."},
      {403, "Sua conta não tem permissão para esta operação."},
      {409, "Este pedido já foi reservado por outro agente."},
      {422, "Confira os dados informados e tente novamente."},
      {429, "Muitas tentativas. Aguarde um momento e tente novamente."},
      {300, kOther}, {302, kOther}, {304, kOther}, {400, kOther}, {404, kOther},
      {418, kOther}, {500, kOther}, {503, kOther}, {599, kOther},
  };
  for (const auto& op : operations()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(op.name + " " + std::to_string(c.status));
      // Even a body that would read as the record changes nothing.
      LoopbackServer server([&](const ReceivedRequest&) {
        // The job actions get "{}" so some body is always sent; a 304 gets none.
        auto body = op.ok_body.empty() ? std::string("{}") : op.ok_body;
        return test::http_reply(c.status, c.status == 304 ? "" : body);
      });
      Runtime rt;
      auto client = *new_api_client(make_platform().http_client, server.base_url());
      EXPECT_EQ(run(rt, op.run(client)), c.text);
      EXPECT_EQ(api_error_message(c.status), c.text);
    }
  }
}

TEST(ClientAnswers, EveryStatusFrom200To299IsSuccess) {
  for (const auto& op : operations()) {
    for (int status : {200, 201, 202, 204, 250, 299}) {
      // A 204 sends no body, which an operation expecting a record could not decode, so it is
      // tried only on the job actions.
      if (status == 204 && !op.ok_body.empty()) continue;  // 204 carries no body
      SCOPED_TRACE(op.name + " " + std::to_string(status));
      LoopbackServer server([&](const ReceivedRequest&) {
        // The job actions get a body that is not JSON, which only succeeds because they leave it
        // unread.
        return test::http_reply(status, status == 204 ? "" : op.ok_body.empty() ? "whatever, not JSON" : op.ok_body);
      });
      Runtime rt;
      auto client = *new_api_client(make_platform().http_client, server.base_url());
      EXPECT_EQ(run(rt, op.run(client)), "");
    }
  }
}

TEST(ClientAnswers, ARedirectIsTheFinalAnswer) {
  LoopbackServer server([](const ReceivedRequest& r) {
    if (r.target() == "/elsewhere") return test::http_reply(200, test::kStoresBody);
    return test::http_reply(302, "", {"Location: /elsewhere"});
  });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url());
  // The Location header is not followed: both calls fail with kOther, and the server sees exactly
  // two requests, neither of them to /elsewhere.
  EXPECT_EQ(run(rt, fetch_stores(client, "t")).error(), kOther);
  EXPECT_EQ(run(rt, claim_job(client, "t", "j1")).error(), kOther);
  EXPECT_EQ(server.requests().size(), 2u);
}

// An answer whose body never finishes: status and headers, a little of the
// body, then silence. Waiting for that body would hang the operation.
Reply endless_body(int status) {
  // The head promises 100000 bytes but only the opening of a JSON object is sent; stall_after then
  // keeps the connection open with nothing more.
  Reply reply{"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 100000\r\n\r\n{\"partial\":"};
  reply.stall_after = true;
  return reply;
}

TEST(ClientAnswers, BodiesOfJobActionsAndOfFailuresAreNeverRead) {
  LoopbackServer server([](const ReceivedRequest& r) {
    if (r.target().ends_with("/printing")) return endless_body(200);
    if (r.target().ends_with("/printed")) return endless_body(201);
    if (r.target().ends_with("/failed")) return endless_body(202);
    return endless_body(500);
  });
  Runtime rt;
  // Limits long enough that a read body would keep the test waiting for them.
  auto client = *new_api_client(make_platform().http_client, server.base_url(), {std::chrono::seconds(60), std::chrono::seconds(60)});
  // Claim and confirm succeed on their 2xx status alone; the job list and the login get a 500, so
  // they fail with kOther without waiting for their bodies.
  EXPECT_TRUE(run(rt, claim_job(client, "t", "j1")).has_value());
  EXPECT_TRUE(run(rt, confirm_job(client, "t", "j1")).has_value());
  EXPECT_EQ(run(rt, fetch_jobs(client, "t")).error(), kOther);
  EXPECT_EQ(run(rt, post_login(client, {})).error(), kOther);
  // Each body that did not come promptly cost its connection; none was waited for to its end.
  EXPECT_EQ(server.connections(), 4);
}

// A 200 answer whose JSON body follows its head a moment later, as a service
// that writes the two separately sends it.
Reply json_body_after_head(std::string_view body) {
  Reply reply = test::http_reply(200, body);
  // The head ends at the first blank line; the four bytes of "\r\n\r\n" stay with the head, and
  // the rest is sent after the pause.
  const size_t head_end = reply.bytes.find("\r\n\r\n") + 4;
  reply.later = reply.bytes.substr(head_end);
  reply.bytes.resize(head_end);
  reply.pause = std::chrono::milliseconds(20);
  return reply;
}

TEST(ClientAnswers, APassOfJobsKeepsItsOneConnectionThoughActionBodiesGoUnread) {
  // Twelve jobs give one list request plus a claim and a confirm or fail for each, 25 requests in
  // all; only j3 ends in '3', so it is the one failed. Bodies that follow their head 20 ms later
  // are drained, so one connection serves every request.
  constexpr int kJobs = 12;
  std::string list = R"({"data":[)";
  for (int i = 0; i < kJobs; ++i) list += (i ? "," : "") + test::job_json("j" + std::to_string(i), "1");
  list += "]}";
  LoopbackServer server([&](const ReceivedRequest& r) {
    if (r.target() == "/api/v1/jobs") return json_body_after_head(list);
    return json_body_after_head(R"({"id":"j","status":"ok"})");
  });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url());
  auto jobs = run(rt, fetch_jobs(client, "t"));
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->data.size(), size_t(kJobs));
  for (const auto& job : jobs->data) {
    ASSERT_TRUE(run(rt, claim_job(client, "t", job.id)));
    if (job.id.ends_with('3'))
      ASSERT_TRUE(run(rt, fail_job(client, "t", job.id, "sem papel")));
    else
      ASSERT_TRUE(run(rt, confirm_job(client, "t", job.id)));
  }
  // Refusals are answers released unread as well.
  EXPECT_EQ(server.requests().size(), size_t(1 + 2 * kJobs));
  EXPECT_EQ(server.connections(), 1);
}

TEST(ClientAnswers, AHugeOrEndlessActionBodyCostsItsConnectionNotTheCaller) {
  struct Case {
    std::string name;
    Reply reply;
  };
  // Three answers to the claim: a declared billion-byte body, a chunked body, and a 409 whose body
  // stalls; flood_after keeps sending bytes, stall_after sends nothing more.
  Reply flood{"HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n{\"id\":\""};
  flood.flood_after = true;
  Reply chunked_flood{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n"};
  chunked_flood.flood_after = true;
  Reply trickle{"HTTP/1.1 409 Conflict\r\nContent-Length: 100000\r\n\r\n{\"partial\":"};
  trickle.stall_after = true;
  for (auto& c : std::vector<Case>{{"flood", flood}, {"chunked flood", chunked_flood}, {"silence", trickle}}) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const ReceivedRequest& r) {
      if (r.target().ends_with("/printing")) return c.reply;
      return test::http_reply(200, test::jobs_json("1"));
    });
    Runtime rt;
    // Limits long enough that waiting for the body would show.
    auto client = *new_api_client(make_platform().http_client, server.base_url(),
                                  {std::chrono::seconds(60), std::chrono::seconds(60)});
    auto claimed = run(rt, claim_job(client, "t", "j1"));
    // The stalled 409 still gives the conflict text from its status alone; the floods are 2xx, so
    // the claim succeeds.
    if (c.reply.stall_after)
      EXPECT_EQ(claimed.error(), "Este pedido já foi reservado por outro agente.");
    else
      EXPECT_TRUE(claimed);
    // The client hung up on that answer and goes on on a new connection.
    for (int i = 0; i < 1000 && server.hangups() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above polls up to 1000 times 5 ms, about 5 seconds, for the server to see the
    // client close that connection.
    EXPECT_EQ(server.hangups(), 1);
    EXPECT_TRUE(run(rt, fetch_jobs(client, "t")));
    // The fetch that follows succeeds on a second connection, so the abandoned answer does not
    // block later calls.
    EXPECT_EQ(server.connections(), 2);
  }
}

TEST(ClientAnswers, ABodyPastTheLimitIsABodyError) {
  // Declared or not, a body longer than the limit is not read to its end.
  const std::string past(kMaxAnswerBody + 1, ' ');
  LoopbackServer server([&](const ReceivedRequest& r) {
    if (r.target() == "/api/v1/jobs") return test::http_reply(200, past);
    Reply reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + past};
    reply.close_after = true;
    return reply;
  });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url());
  // Each operation puts its own text before the transport's body error.
  EXPECT_EQ(run(rt, fetch_jobs(client, "t")).error(), "Erro lendo resposta dos jobs: request or response body error");
  EXPECT_EQ(run(rt, post_login(client, {})).error(),
            "Resposta inválida da API Pelmar: request or response body error");
}

TEST(ClientAnswers, BodiesThatAreNotTheRecordAreDecodingErrors) {
  struct Case {
    std::string name, body;
    std::function<asio::awaitable<std::string>(ApiClient&)> op;
    std::string text;
  };
  auto login = [](ApiClient& c) -> asio::awaitable<std::string> {
    LoginRequest request;
    co_return outcome(co_await post_login(c, std::move(request)));
  };
  auto stores = [](ApiClient& c) -> asio::awaitable<std::string> { co_return outcome(co_await fetch_stores(c, "t")); };
  auto reg = [](ApiClient& c) -> asio::awaitable<std::string> {
    AgentRegistrationRequest request;
    co_return outcome(co_await post_register_agent(c, "t", std::move(request)));
  };
  // The login body must be exactly the record: HTML, an empty body and a byte-order mark before
  // valid JSON all fail the same way.
  const std::string bad_login = "Resposta inválida da API Pelmar: error decoding response body";
  const std::vector<Case> cases = {
      {"html", "<html><body>502 Bad Gateway</body></html>", login, bad_login},
      {"empty", "", login, bad_login},
      {"byte-order mark", "\xEF\xBB\xBF" + test::kLoginBody, login, bad_login},
      {"store without name", R"({"data":[{"id":"s1","tenantId":"t1"}]})", stores,
       "Resposta inválida das lojas: error decoding response body"},
      {"registration is empty", "{}", reg, "Resposta inválida do registro: error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const ReceivedRequest&) { return test::http_reply(200, c.body); });
    Runtime rt;
    auto client = *new_api_client(make_platform().http_client, server.base_url());
    EXPECT_EQ(run(rt, c.op(client)), c.text);
  }
}

TEST(ClientAnswers, ABodyCutShortIsABodyError) {
  LoopbackServer server([](const ReceivedRequest&) {
    // The head declares 500 bytes but the connection closes after nine, so each reading operation
    // gets a body error instead of a partial record.
    Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"data\":["};
    reply.close_after = true;
    return reply;
  });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url());
  EXPECT_EQ(run(rt, post_login(client, {})).error(),
            "Resposta inválida da API Pelmar: request or response body error");
  EXPECT_EQ(run(rt, fetch_stores(client, "t")).error(), "Resposta inválida das lojas: request or response body error");
  EXPECT_EQ(run(rt, fetch_jobs(client, "t")).error(), "Erro lendo resposta dos jobs: request or response body error");
}

// ---- the job list ----

std::string utf16(const std::string& utf8, bool big_endian) {
  // Writes each UTF-16 code unit as two bytes in the chosen order, with no byte-order mark; cases
  // that want one prepend it.
  std::string out;
  for (char16_t u : utf8_to_utf16(utf8)) {
    char hi = char(u >> 8), lo = char(u & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

TEST(ClientJobList, BodiesAreDecodedByCharsetAndByteOrderMark) {
  const std::string utf8_body = test::jobs_json("P\xC3\xA3o \xE2\x82\xAC");  // "Pão €"
  struct Case {
    std::string name, content_type, body, code;
  };
  // Every case must decode to the same code: a byte-order mark wins over the header's charset, an
  // unknown or unparsable label falls back to UTF-8, and a utf-16 label without a mark reads
  // little-endian.
  const std::vector<Case> cases = {
      {"plain UTF-8", "application/json", utf8_body, "P\xC3\xA3o \xE2\x82\xAC"},
      {"UTF-16LE with its mark", "application/json", "\xFF\xFE" + utf16(utf8_body, false), "P\xC3\xA3o \xE2\x82\xAC"},
      {"UTF-16BE with its mark", "application/json", "\xFE\xFF" + utf16(utf8_body, true), "P\xC3\xA3o \xE2\x82\xAC"},
      {"UTF-8 mark beats the charset", "application/json; charset=latin1", "\xEF\xBB\xBF" + utf8_body,
       "P\xC3\xA3o \xE2\x82\xAC"},
      {"latin1 label", "application/json; charset=latin1", test::jobs_json("P\xE3o \x80"), "P\xC3\xA3o \xE2\x82\xAC"},
      {"quoted windows-1252", "application/json;charset=\"Windows-1252\"", test::jobs_json("\x81"), "\xC2\x81"},
      {"ISO-8859-15", "application/json; charset=ISO-8859-15", test::jobs_json("\xA4"), "\xE2\x82\xAC"},
      {"utf-16 label names UTF-16LE", "text/plain; format=x; charset=utf-16", utf16(utf8_body, false),
       "P\xC3\xA3o \xE2\x82\xAC"},
      {"unknown label reads as UTF-8", "application/json; charset=klingon", utf8_body, "P\xC3\xA3o \xE2\x82\xAC"},
      {"not a media type reads as UTF-8", "latin1", utf8_body, "P\xC3\xA3o \xE2\x82\xAC"},
      {"non-ASCII header reads as UTF-8", "application/json; charset=latin1; x=\xC3\xA9", utf8_body,
       "P\xC3\xA3o \xE2\x82\xAC"},
      {"malformed UTF-8 becomes U+FFFD", "application/json", test::jobs_json("P\xC3(o\xFF"),
       "P\xEF\xBF\xBD(o\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const ReceivedRequest&) {
      return test::http_reply(200, c.body, {"Content-Type: " + c.content_type});
    });
    Runtime rt;
    auto client = *new_api_client(make_platform().http_client, server.base_url());
    auto jobs = run(rt, fetch_jobs(client, "t"));
    ASSERT_TRUE(jobs.has_value()) << jobs.error();
    ASSERT_EQ(jobs->data.size(), 1u);
    EXPECT_EQ(jobs->data[0].payload.code, c.code);
  }
}

TEST(ClientJobList, AnInvalidBodyGivesTheReaderTextWithItsPosition) {
  LoopbackServer server([](const ReceivedRequest&) { return test::http_reply(200, "{\"data\":[]} x"); });
  Runtime rt;
  auto client = *new_api_client(make_platform().http_client, server.base_url());
  // The trailing x is the 13th character of {"data":[]} x, so the reader reports column 13.
  EXPECT_EQ(run(rt, fetch_jobs(client, "t")).error(),
            "Resposta inválida dos jobs: trailing characters at line 1 column 13");
}

TEST(JobListDecoding, LabelsAreMatchedWithoutCaseOrSurroundingSpace) {
  // Surrounding whitespace is trimmed and case ignored, several labels map to one encoding, and a
  // label with an inner space or an empty one is unknown.
  EXPECT_EQ(encoding_for_label(" \tLATIN1\r\n"), "windows-1252");
  EXPECT_EQ(encoding_for_label("us-ascii"), "windows-1252");
  EXPECT_EQ(encoding_for_label("utf8"), "UTF-8");
  EXPECT_EQ(encoding_for_label("ucs-2"), "UTF-16LE");
  EXPECT_EQ(encoding_for_label("sjis"), "Shift_JIS");
  EXPECT_EQ(encoding_for_label("iso-2022-kr"), "replacement");
  EXPECT_EQ(encoding_for_label("latin 1"), std::nullopt);
  EXPECT_EQ(encoding_for_label(""), std::nullopt);
}

TEST(JobListDecoding, EveryEncodingOfTheTableCanBeDecoded) {
  // These four encodings are decoded without a charset table, so can_decode_charset is not asked
  // about them.
  const std::vector<std::string_view> by_hand = {"windows-1252", "ISO-8859-16", "x-user-defined", "replacement"};
#ifdef _WIN32
  // The Windows build has no tables of the multi-byte East Asian encodings:
  // it reads such bodies as UTF-8.
  const std::vector<std::string_view> not_decoded = {"GBK",         "gb18030",   "Big5",  "EUC-JP",
                                                     "ISO-2022-JP", "Shift_JIS", "EUC-KR"};
#else
  const std::vector<std::string_view> not_decoded;
#endif
  // Every other encoding the label table names must be decodable, except the East Asian ones on
  // Windows.
  for (const auto& [label, encoding] : encoding_labels()) {
    if (std::find(by_hand.begin(), by_hand.end(), encoding) != by_hand.end()) continue;
    const bool decoded = std::find(not_decoded.begin(), not_decoded.end(), encoding) == not_decoded.end();
    EXPECT_EQ(can_decode_charset(encoding), decoded) << label << " -> " << encoding;
  }
  // The remaining checks compare the hand-written decoders, and UTF-16LE on bad input, with exact
  // output bytes.
  EXPECT_EQ(decode_with_encoding("a\x80\xFF", "x-user-defined"), "a\xEF\x9E\x80\xEF\x9F\xBF");
  EXPECT_EQ(decode_with_encoding("anything", "replacement"), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_with_encoding("\xE4", "ISO-8859-2"), "\xC3\xA4");
  EXPECT_EQ(decode_with_encoding("a\xA4\xDE\xFF", "ISO-8859-16"), "a\xE2\x82\xAC\xC8\x9A\xC3\xBF");
#ifdef _WIN32
  EXPECT_EQ(decode_with_encoding("caf\xC3\xA9 \x82\xA0", "Shift_JIS"), "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD");
#else
  EXPECT_EQ(decode_with_encoding("\x82\xA0", "Shift_JIS"), "\xE3\x81\x82");  // HIRAGANA A
#endif
  EXPECT_EQ(decode_with_encoding(std::string("a\0\0\xD8", 4), "UTF-16LE"), "a\xEF\xBF\xBD");  // lone surrogate
  EXPECT_EQ(decode_with_encoding(std::string("a\0b", 3), "UTF-16LE"), "a\xEF\xBF\xBD");     // odd last byte
}

TEST(JobListDecoding, CharsetComesFromAWellFormedMediaTypeOnly) {
  // A charset is taken only after a type/subtype pair and when the parameter has a value; the
  // parameter name may be in any case, and quotes around the value are removed.
  EXPECT_EQ(content_type_charset("application/json; charset=utf-8"), "utf-8");
  EXPECT_EQ(content_type_charset("text/plain;CHARSET=\"iso-8859-1\";q=1"), "iso-8859-1");
  EXPECT_EQ(content_type_charset("application/json"), std::nullopt);
  // A parameter without a value, a value without type/subtype, an unclosed quote and a control
  // character before the parameter all give no charset, while a tab is taken as whitespace.
  EXPECT_EQ(content_type_charset("application/json; charset"), std::nullopt);
  EXPECT_EQ(content_type_charset("json; charset=latin1"), std::nullopt);
  EXPECT_EQ(content_type_charset("application/json; charset=\"latin1"), std::nullopt);
  EXPECT_EQ(content_type_charset("application/json;\x01 charset=latin1"), std::nullopt);
  EXPECT_EQ(content_type_charset("application/json;\tcharset=latin1"), "latin1");
}

}  // namespace
}  // namespace pelmar
