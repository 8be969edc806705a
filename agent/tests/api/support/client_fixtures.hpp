#pragma once
// Shared pieces of the client tests: answer bodies the service could send and
// a way to run one operation to completion on a run time.
#include <string>

#include <asio.hpp>

#include "runtime/runtime.hpp"

namespace pelmar::test {

inline const std::string kLoginBody =
    R"({"token":{"type":"bearer","value":"user-tok"},"user":{"id":"u1","name":"Ana","email":"ana@loja.com"}})";
inline const std::string kStoresBody = R"({"data":[{"id":"s1","tenantId":"t1","name":"Loja Centro"}]})";
inline const std::string kRegisterBody =
    R"({"token":{"type":"bearer","value":"agent-tok"},"agent":{"id":"a1","name":"Caixa","store":{"id":"s1","tenantId":"t1","name":"Loja Centro"}}})";

// One job whose order code is `code` (a JSON string literal's content).
inline std::string job_json(const std::string& id, const std::string& code) {
  return R"({"id":")" + id + R"(","tenantId":"t1","storeId":"s1","orderId":null,"type":"order","status":"pending",)"
         R"("payload":{"id":"o1","code":")" + code +
         R"(","type":"delivery","channel":"site","storeId":"s1","createdAt":"2024-05-01T12:00:00Z"}})";
}

inline std::string jobs_json(const std::string& code) { return R"({"data":[)" + job_json("j1", code) + "]}"; }

// A result reduced to its error text ("" on success).
template <class R>
std::string outcome(const R& r) {
  return r ? "" : r.error();
}

template <class T>
T run(Runtime& rt, asio::awaitable<T> task) {
  return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
}

}  // namespace pelmar::test
