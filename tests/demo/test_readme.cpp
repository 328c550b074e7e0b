// The README tells a new user the truth about this build: the formats it
// lists are what `rastrum formats` prints, the demo's dialog offers what is
// read, the screenshot is there and the sample table's usage line is the
// program's own.
#include "dialogs/rsdialogfilter.h"
#include "meta/rsfileformats.h"
#include "support/oracle.h"

#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

std::string Readme()
{
    const std::vector<uint8_t> bytes = ReadFileBytes(std::string(RASTRUM_SOURCE_DIR) + "/README.md");
    return std::string(bytes.begin(), bytes.end());
}

TEST(Readme, FormatsAreWhatThisBuildReadsAndWrites)
{
    const std::string readme = Readme();
    const std::string marker = "<!-- rastrum formats -->\n```\n";
    const size_t start = readme.find(marker);
    ASSERT_NE(start, std::string::npos) << "README has no formats list";
    const size_t from = start + marker.size(), end = readme.find("```", from);
    ASSERT_NE(end, std::string::npos);
    const TRunResult formats = RunCommand(std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum formats");
    ASSERT_TRUE(formats.Ok());
    EXPECT_EQ(readme.substr(from, end - from), formats.Out) << "update the list in README.md from `rastrum formats`";
    // Every format read here is offered by the demo's open dialog (its default filter).
    const QString filter = QString::fromStdString(BuildDialogFilter(false, rssfImagesAndVideos));
    for (int32_t i = 0; i < FileFormatCount(); ++i) {
        const TRSFileFormatInfo* row = FileFormatAt(i);
        if (row && RSCanReadFileType(row->FileType) && formats.Out.find(row->FullName) != std::string::npos) {
            EXPECT_TRUE(filter.contains(QString::fromStdString(row->FullName))) << row->FullName;
        }
    }
}

TEST(Readme, ScreenshotAndSampleTableUsage)
{
    const std::string readme = Readme();
    EXPECT_NE(readme.find("](docs/demo.png)"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(RASTRUM_SOURCE_DIR) + "/docs/demo.png"));
    const TRunResult usage = RunCommand(std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum-sample-db --help 2>&1");
    EXPECT_EQ(usage.Status, 2);
    EXPECT_EQ(usage.Out, "usage: rastrum-sample-db [FILE]\n");
    EXPECT_NE(readme.find("`usage: rastrum-sample-db [FILE]`"), std::string::npos);
}

} // namespace
