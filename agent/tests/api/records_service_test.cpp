// Sign-in, store and registration answers, and the request bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/service_readers.hpp"
#include "api/service_records.hpp"
#include "result_text.hpp"

namespace pelmar {
namespace {

using test::err;

// Stores may come as objects or as three-value arrays in the same list. Extra keys such as meta
// are skipped, and whitespace around the document is allowed. [[]] is the positional form of an
// empty list.
TEST(RecordsService, StoresResponse) {
  StoresResponse two{{{"s1", "t1", "Loja 1"}, {"s2", "t2", "Loja 2"}}};
  EXPECT_EQ(parse_stores_response(
                R"({"data":[{"id":"s1","tenantId":"t1","name":"Loja 1"},["s2","t2","Loja 2"]],"meta":{"a":[1]}})")
                .value(),
            two);
  EXPECT_EQ(parse_stores_response(" \n{ \"data\" : [ ] }\r\n\t").value(), StoresResponse{});
  EXPECT_EQ(parse_stores_response("[[]]").value(), StoresResponse{});
  // An empty document reports column 0 and blank input its last column. "Data" differs from data
  // in case, so data counts as missing, and a second data key is refused. A missing name is
  // reported at the store's closing brace, column 34, before the newline.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"data":[]}x)", "trailing characters at line 1 column 12"},
      {R"({"data":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {R"({})", "missing field `data` at line 1 column 2"},
      {R"({"Data":[]})", "missing field `data` at line 1 column 11"},
      {R"({"data":[],"data":[]})", "duplicate field `data` at line 1 column 17"},
      {"[]", "invalid length 0, expected struct StoresResponse with 1 element at line 1 column 2"},
      {"[ [ ] , [ ] ]", "trailing characters at line 1 column 9"},
      {R"({"data":[{"id":"s","tenantId":"t","name":5}]})",
       "invalid type: integer `5`, expected a string at line 1 column 42"},
      {"{\"data\":[{\"id\":\"s\",\"tenantId\":\"t\"}\n]}", "missing field `name` at line 1 column 34"},
      {"\xEF\xBB\xBF{\"data\":[]}", "expected value at line 1 column 1"},
      {R"("data")", "invalid type: string \"data\", expected struct StoresResponse at line 1 column 6"},
  };
  for (const auto& [doc, error] : failures) EXPECT_EQ(err(parse_stores_response(doc)), error) << doc;
}

TEST(RecordsService, LoginResponse) {
  LoginResponse expected{{"Bearer", "tok"}, {"u1", "Ana", "ana@x.com"}};
  EXPECT_EQ(parse_login_response(
                R"({"token":{"type":"Bearer","value":"tok"},"user":{"id":"u1","name":"Ana","email":"ana@x.com"}})")
                .value(),
            expected);
  // Keys in another order, extra keys holding very deep values at any level.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(parse_login_response(R"({"x":)" + deep + R"(,"user":{"email":"ana@x.com","name":"Ana","id":"u1","y":)" +
                                 deep + R"(},"token":["Bearer","tok"]})")
                .value(),
            expected);
  // A missing token is only reported at the final closing brace, after user has been read in full.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"token":{"type":"B","value":5})", "invalid type: integer `5`, expected a string at line 1 column 30"},
      {R"({"token":{"type":"B","value":null})", "invalid type: null, expected a string at line 1 column 33"},
      {R"({"token":["B"])", "invalid length 1, expected struct TokenResponse with 2 elements at line 1 column 14"},
      {R"({"token":["B","v"],"user":{"name":"n"}})", "missing field `id` at line 1 column 38"},
      {R"({"token":["B","v"],"user":{"id":"i","name":"n"}})", "missing field `email` at line 1 column 47"},
      {R"({"token":["B","v"],"user":["i","n"]})",
       "invalid length 2, expected struct UserResponse with 3 elements at line 1 column 35"},
      {R"({"user":["i","n","e"]})", "missing field `token` at line 1 column 22"},
  };
  for (const auto& [doc, error] : failures) EXPECT_EQ(err(parse_login_response(doc)), error) << doc;
}

TEST(RecordsService, RegisterAgentResponse) {
  // The agent's nested store needs tenantId, reported at the store's closing brace.
  RegisterAgentResponse expected{{"Bearer", "agt"}, {"a1", "Caixa", {"s1", "t1", "Loja"}}};
  EXPECT_EQ(parse_register_agent_response(
                R"({"token":{"type":"Bearer","value":"agt"},"agent":{"id":"a1","name":"Caixa","store":{"id":"s1","tenantId":"t1","name":"Loja"}}})")
                .value(),
            expected);
  EXPECT_EQ(err(parse_register_agent_response(
                R"({"token":["B","v"],"agent":{"id":"a","name":"n","store":{"id":"s","name":"L"}}})")),
            "missing field `tenantId` at line 1 column 77");
}

// After entering the outer array, each next_element call positions the reader on the following
// element. Each read_* call consumes exactly that one value, so the second call finds the second
// element next.
TEST(RecordsService, ValueReadersReadOneValueInPlace) {
  pelmar::json::Reader r(R"([{"id":"u","name":"n","email":"e"}, ["s","t","n"]])");
  r.peek();
  ASSERT_TRUE(r.enter());
  bool first = true, has = false;
  ASSERT_TRUE(r.next_element(first, has));
  EXPECT_EQ(read_user_response(r).value(), (UserResponse{"u", "n", "e"}));
  ASSERT_TRUE(r.next_element(first, has));
  EXPECT_EQ(read_registered_store_response(r).value(), (RegisteredStoreResponse{"s", "t", "n"}));
  pelmar::json::Reader bad(R"({"id":"u"})");
  // On a fresh reader the call reads the document's first value itself; the missing field is
  // reported at the object's closing brace.
  EXPECT_EQ(read_user_response(bad).error(), "missing field `name` at line 1 column 10");
}

TEST(RecordsService, RequestBodies) {
  std::string out;
  write_login_request(out, {"a\"b@x.com", "p\\w\n\x01é/"});
  EXPECT_EQ(out, R"({"email":"a\"b@x.com","password":"p\\w\n\u0001é/"})");
  out.clear();
  write_agent_registration_request(out, {"s1", "Caixa", std::nullopt, std::nullopt, std::nullopt});
  // Unset optional fields are written as null rather than left out.
  EXPECT_EQ(out, R"({"storeId":"s1","name":"Caixa","deviceName":null,"os":null,"appVersion":null})");
  out.clear();
  write_agent_registration_request(out, {"s1", "Caixa", "PC", "Linux", "0.1.0"});
  EXPECT_EQ(out, R"({"storeId":"s1","name":"Caixa","deviceName":"PC","os":"Linux","appVersion":"0.1.0"})");
  // write_job_failure_body appends to out, keeping the text already there.
  out = "prefix";
  write_job_failure_body(out, {"Falha\tna impressora"});
  EXPECT_EQ(out, R"(prefix{"message":"Falha\tna impressora"})");
}

}  // namespace
}  // namespace pelmar
