/*
 * Checks the exact JSON text each page reply writer produces for the session summary, the store
 * list, the saved and default printer, and the worker status. Whole strings are compared, so the
 * key order, nulls for absent values, unquoted numbers and escaping are all fixed by these tests.
 * A reordered, missing or extra key fails.
 */
#include "agent/page_replies.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pelmar {
namespace {

// Default summary: both flags are false and every one of the five optional fields is written as
// null.
TEST(PageReplies, SessionSummaryWithoutSessionIsAllNull) {
  EXPECT_EQ(write_session_summary(SessionSummary{}),
            R"({"authenticated":false,"registered":false,"user":null,"tenant_id":null,"store_id":null,)"
            R"("agent_id":null,"store_name":null})");
}

TEST(PageReplies, SessionSummaryWithUserAndPartialStore) {
  SessionSummary s;
  s.authenticated = true;
  s.user = UserResponse{"u1", "Zé \"Boné\"", "ze@example.com"};
  s.tenant_id = "t1";
  // An empty store_name is written as "", not as null, so empty and absent stay distinct.
  s.store_name = "";
  EXPECT_EQ(write_session_summary(s),
            R"({"authenticated":true,"registered":false,"user":{"id":"u1","name":"Zé \"Boné\"",)"
            R"("email":"ze@example.com"},"tenant_id":"t1","store_id":null,"agent_id":null,"store_name":""})");
}

// Entries keep their given order (s2 before s1), and the key is spelled tenantId as the service
// spells it.
TEST(PageReplies, StoreListKeepsOrderAndServiceKeys) {
  EXPECT_EQ(write_store_list({}), "[]");
  std::vector<StoreResponse> stores{{"s2", "t1", "Centro"}, {"s1", "t1", "Praia"}};
  EXPECT_EQ(write_store_list(stores),
            R"([{"id":"s2","tenantId":"t1","name":"Centro"},{"id":"s1","tenantId":"t1","name":"Praia"}])");
}

TEST(PageReplies, SavedPrinterHasNineKeysNumbersAndNulls) {
  SavedPrinter p;
  p.system_name = "EPSON TM-T20";
  p.print_mode = "raw";
  p.vendor_id = 1208;
  // An unset product_id is written as 0, while the other unset fields are written as null.
  EXPECT_EQ(write_saved_printer_reply(p),
            R"({"system_name":"EPSON TM-T20","connection_type":null,"print_mode":"raw","paper_width_mm":null,)"
            R"("vendor_id":1208,"product_id":0,"serial_number":null,"manufacturer":null,"product":null})");
  p.paper_width_mm = 58;
  // The default printer reply is the same text as the saved printer reply; no printer gives the
  // text "null".
  EXPECT_EQ(write_default_printer_reply(p), write_saved_printer_reply(p));
  EXPECT_NE(write_saved_printer_reply(p).find(R"("paper_width_mm":58,)"), std::string::npos);
  EXPECT_EQ(write_default_printer_reply(std::nullopt), "null");
}

TEST(PageReplies, WorkerStatusAtStartAndWithOrder) {
  EXPECT_EQ(write_worker_status({"starting", "Verificando conexão…", std::nullopt}),
            "{\"state\":\"starting\",\"message\":\"Verificando conex\xC3\xA3o\xE2\x80\xA6\",\"last_printed_order\":null}");
  EXPECT_EQ(write_worker_status({"ready", "Pronto para imprimir.", "1042"}),
            R"({"state":"ready","message":"Pronto para imprimir.","last_printed_order":"1042"})");
}

TEST(PageReplies, TextsAreEscapedByTheWritingRules) {
  const std::string weird = "a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f" "é";
  EXPECT_EQ(write_store_list(std::vector<StoreResponse>{{weird, "t", "n"}}),
            std::string(R"([{"id":"a\"b\\c/d\b\f\n\r\t\u0001\u001f)") + '\x7f' +
                "é\",\"tenantId\":\"t\",\"name\":\"n\"}]");
}

}  // namespace
}  // namespace pelmar
