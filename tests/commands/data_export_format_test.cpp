// test-label: data
// A roast is exported as "csv" or "json" only: any other format is refused
// before the save dialog opens, and nothing is written, through the command
// as the page calls it and through the writer itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/data/export.h"
#include "app/store/roasts.h"
#include "commands/data_fixture.h"

namespace zuvod {
namespace {

using data_testing::read_file;
namespace fs = std::filesystem;

class ExportFormatTest : public data_testing::DataTest {
 protected:
  std::string add_roast() {
    auto db = state.db.lock();
    RoastRecord r;
    r.id = db::new_id();
    r.number = *roasts::next_roast_number(*db);
    r.created_at = "2025-03-01T08:00:00Z";
    r.samples = json::Value::parse(R"([{"t":0,"bt":190,"et":230,"power":80,"airflow":30}])");
    r.events = json::Value::parse("[]");
    EXPECT_TRUE(roasts::insert_roast(*db, r));
    return r.id;
  }
  static std::string args(const std::string& id, const std::string& format) {
    return R"({"id":")" + id + R"(","format":")" + format + R"("})";
  }
};

TEST_F(ExportFormatTest, AnotherFormatIsRefusedBeforeTheDialogAndWritesNothing) {
  const std::string id = add_roast();
  const fs::path out = home() / "out.file";
  // One answer, kept for the first export that reaches its dialog.
  answer({out.string()});
  for (const char* format : {"xml", "CSV", "Json", "", "csv ", "pdf"}) {
    EXPECT_EQ(refused("export_roast", args(id, format)), data::kUnknownExportFormat) << format;
    EXPECT_FALSE(fs::exists(out)) << format;
  }
  // Refused even for a roast that does not exist: the format is looked at first.
  EXPECT_EQ(refused("export_roast", args("nope", "xml")), data::kUnknownExportFormat);

  // The answer is still there, so no refused call opened the dialog.
  EXPECT_EQ(ok("export_roast", args(id, "csv")), json::Value(out.string()));
  EXPECT_EQ(read_file(out).substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(ExportFormatTest, TheWriterRefusesAnotherFormatAndLeavesTheFileAsItWas) {
  const std::string id = add_roast();
  const fs::path out = home() / "kept.xml";
  data_testing::write_file(out, "before");
  for (const char* format : {"xml", "CSV", "yaml"}) {
    auto written = data::export_roast_to(state, id, format, out, false);
    ASSERT_FALSE(written) << format;
    EXPECT_EQ(written.error().display(), data::kUnknownExportFormat) << format;
  }
  EXPECT_EQ(read_file(out), "before");
  for (const char* format : {"csv", "json"}) EXPECT_TRUE(data::export_roast_to(state, id, format, out, false)) << format;
  EXPECT_EQ(read_file(out).substr(0, 1), "{");
}

}  // namespace
}  // namespace zuvod
