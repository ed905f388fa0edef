/*
 * Compares the exact JSON text of two job records, cache progress and the end of a game file job,
 * with literals. The order of keys, the spacing and the written null are thereby fixed for whoever
 * reads these records. Cache progress is also read back and must equal the record it came from.
 */
#include "qxbuildtool/job_records.hpp"

#include <gtest/gtest.h>

using namespace qxbuildtool;

namespace {

// The parse result is dereferenced unchecked during static initialisation, so the literal must
// stay a valid UUID.
const auto id = *core::Uuid::parse("3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c");

TEST(JobRecords, CacheProgressBeforeAnyReportHasEmptyItems) {
  CacheProgress p{id, true, {}, false};
  EXPECT_EQ(cache_progress_to_json(p), R"({"uuid":"3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c","offline":true,"items":{},"done":false})");
}

TEST(JobRecords, CacheProgressCarriesEachItemWithAllThreeKeys) {
  CacheProgress p{id, false, {}, true};
  p.items["level1/data1"] = {4194304, false, false};
  p.items["level1/data2"] = {0, true, true};
  p.items["main.unity3d"] = {12, true, false};
  EXPECT_EQ(cache_progress_to_json(p),
            R"({"uuid":"3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c","offline":false,"items":{)"
            R"("level1/data1":{"item_size":4194304,"corrupt":false,"missing":false},)"
            R"("level1/data2":{"item_size":0,"corrupt":true,"missing":true},)"
            R"("main.unity3d":{"item_size":12,"corrupt":true,"missing":false}},"done":true})");
  auto back = core::json::from_text<CacheProgress>(cache_progress_to_json(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(JobRecords, GameFilesDoneAgreesWithItsOutcome) {
  // An empty status means success and gives a null error, while a failure's message is carried
  // over with its quotes escaped.
  EXPECT_EQ(game_files_done_to_json(game_files_done(id, {})),
            R"({"uuid":"3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c","ok":true,"error":null})");
  EXPECT_EQ(game_files_done_to_json(game_files_done(id, core::fail("Download failed: \"x\""))),
            R"({"uuid":"3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c","ok":false,"error":"Download failed: \"x\""})");
}

}  // namespace
