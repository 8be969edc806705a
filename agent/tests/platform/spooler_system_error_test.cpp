/*
 * Tests the Win32-style error helpers and the CUPS-backed SpoolerApi against a live print server
 * that holds the "ReceiptRaw" queue. The helpers turn error codes into HRESULTs and format
 * messages with a hex suffix. The spooler tests follow a job through open_printer, start_doc,
 * start_page, write, end_doc and close_printer. Because other tests print on the same queue, each
 * test checks only its own job id.
 */
#include <cups/cups.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/platform.hpp"
#include "platform/spooler.hpp"
#include "platform/system_error.hpp"
#include "support/cups_queues.hpp"
#include "test_services.hpp"

namespace pelmar {
namespace {

TEST(SystemErrorTest, HresultFromWin32) {
  EXPECT_EQ(hresult_from_win32(0), 0u);
  // The low 16 bits of the code are put under 0x80070000, so 5 becomes 0x80070005 and 0x12345
  // keeps only 0x2345. Zero stays 0.
  EXPECT_EQ(hresult_from_win32(5), 0x80070005u);
  EXPECT_EQ(hresult_from_win32(1801), 0x80070709u);
  EXPECT_EQ(hresult_from_win32(0x12345), 0x80072345u);  // low 16 bits only
  EXPECT_EQ(hresult_from_win32(0xFFFFFFFFu), 0x8007FFFFu);
}

TEST(SystemErrorTest, MessageIsTrimmedAtTheEndOnly) {
  EXPECT_EQ(format_system_error(0x80070005, "Access is denied.\r\n"), "Access is denied. (0x80070005)");
  // Only trailing whitespace is removed. Leading spaces and the inner tab stay.
  EXPECT_EQ(format_system_error(0x80070005, "  Acesso\tnegado. \t\n\v\f\r "), "  Acesso\tnegado. (0x80070005)");
  EXPECT_EQ(format_system_error(0x8007ABCD, std::nullopt), "0x8007ABCD");
  // A message that is missing or all whitespace leaves only the code, written as eight uppercase
  // hex digits.
  EXPECT_EQ(format_system_error(0x8007ABCD, " \r\n"), "0x8007ABCD");
  EXPECT_EQ(format_system_error(0, "ok"), "ok (0x00000000)");
}

class CupsSeamTest : public ::testing::Test {
 protected:
  void SetUp() override { PELMAR_NEEDS(print_server); }
  SpoolerApi& api = *make_platform().spooler;
};

// Other tests print on the same queue at the same time: look at one job only.
bool job_is_active(const char* queue, std::uint32_t id) {
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ACTIVE);
  bool found = false;
  // Only an active job with this exact id counts. The list is freed before returning.
  for (int i = 0; i < n; ++i) found = found || jobs[i].id == static_cast<int>(id);
  cupsFreeJobs(n, jobs);
  return found;
}

TEST_F(CupsSeamTest, JobNeverEndedIsCancelledOnClose) {
  PrinterHandle h = nullptr;
  ASSERT_TRUE(api.open_printer(u"ReceiptRaw", h));
  // The returned job id is nonzero only when the document was accepted.
  const auto job = api.start_doc(h, {u"Pelmar - Pedido", std::nullopt, u"RAW"});
  ASSERT_NE(job, 0u);
  ASSERT_TRUE(api.start_page(h));
  // Closing while a page is open and end_doc was never called must cancel the job rather than
  // print it.
  EXPECT_TRUE(api.close_printer(h));
  EXPECT_FALSE(job_is_active("ReceiptRaw", job));
}

TEST_F(CupsSeamTest, EndDocAfterAFailedStepCancelsInsteadOfPrinting) {
  PrinterHandle h = nullptr;
  ASSERT_TRUE(api.open_printer(u"ReceiptRaw", h));
  const auto job = api.start_doc(h, {u"Pelmar - Pedido", std::nullopt, u"RAW"});
  ASSERT_NE(job, 0u);
  // No page started: the write fails and the job must not be handed over.
  std::uint32_t written = 99;
  const std::byte b{0x41};
  EXPECT_FALSE(api.write(h, std::span(&b, 1), written));
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(api.end_doc(h));
  // The failure of end_doc is reported as the IPP job-canceled status.
  EXPECT_EQ(api.last_error(), static_cast<std::uint32_t>(IPP_STATUS_ERROR_JOB_CANCELED));
  EXPECT_TRUE(api.close_printer(h));
  EXPECT_FALSE(job_is_active("ReceiptRaw", job));
}

TEST_F(CupsSeamTest, OnlyRawDocumentsAreAccepted) {
  PrinterHandle h = nullptr;
  ASSERT_TRUE(api.open_printer(u"ReceiptRaw", h));
  // Any datatype other than RAW, or an output file name, makes start_doc refuse with 0.
  EXPECT_EQ(api.start_doc(h, {u"Pelmar - Pedido", std::nullopt, u"TEXT"}), 0u);
  EXPECT_EQ(api.start_doc(h, {u"Pelmar - Pedido", u"out.prn", u"RAW"}), 0u);
  EXPECT_TRUE(api.close_printer(h));
}

TEST_F(CupsSeamTest, EnumerationReportsItsSizeThenFillsTheBuffer) {
  QueueListHeldStill still;
  std::uint32_t needed = 0, returned = 0;
  EXPECT_FALSE(api.enum_printers(kEnumLocalAndConnections, {}, needed, returned));
  // The first call, with an empty buffer, fails with 122 (ERROR_INSUFFICIENT_BUFFER) and sets
  // needed.
  EXPECT_EQ(api.last_error(), 122u);
  ASSERT_GT(needed, 0u);
  std::unique_ptr<std::byte[]> buffer(new std::byte[needed]());
  ASSERT_TRUE(api.enum_printers(kEnumLocalAndConnections, std::span(buffer.get(), needed), needed, returned));
  ASSERT_GE(returned, 2u);
  // The buffer begins with returned PrinterInfo4 entries.
  const auto* entries = reinterpret_cast<const PrinterInfo4*>(buffer.get());
  std::vector<std::u16string> names;
  for (std::uint32_t i = 0; i < returned; ++i) names.emplace_back(entries[i].printer_name);
  EXPECT_NE(std::find(names.begin(), names.end(), u"ReceiptRaw"), names.end());
}

TEST_F(CupsSeamTest, SystemMessageNamesOtherStatuses) {
  EXPECT_EQ(api.system_message(hresult_from_win32(IPP_STATUS_ERROR_NOT_AUTHORIZED)), "client-error-not-authorized");
  // A code that is not a known IPP status gives no message.
  EXPECT_EQ(api.system_message(hresult_from_win32(0x7777)), std::nullopt);
}

}  // namespace
}  // namespace pelmar
