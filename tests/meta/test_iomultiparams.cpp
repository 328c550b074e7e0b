// The per-frame parameter list of multi-image containers.
#include "meta/rsiomultiparams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Marks entry i with quality q (creating it).
void Mark(TIOMultiParams& list, int32_t i, int32_t q)
{
    // Params grows the list as needed and returns the entry itself, so the assignment changes the
    // list.
    list.Params(i).JPEG_Quality = q;
}

// The qualities of the entries, "-" for an empty one.
std::string Qualities(const TIOMultiParams& list)
{
    std::string s;
    for (int32_t i = 0; i < list.Count(); ++i) {
        if (!s.empty()) s += ",";
        // Existing only looks; Params would create the missing entry and spoil the answer.
        const TIOParams* p = list.Existing(i);
        s += p ? std::to_string(p->JPEG_Quality) : "-";
    }
    return s;
}

// Builds a list in which a negative quality stands for an empty entry. SetCount at the end adds
// trailing empty ones that Mark never reached: {10, -1} marks only entry 0 and then grows to 2.
TIOMultiParams List(std::initializer_list<int32_t> qualities)
{
    TIOMultiParams list;
    int32_t i = 0;
    for (int32_t q : qualities) {
        if (q >= 0) Mark(list, i, q);
        ++i;
    }
    list.SetCount(i);
    return list;
}

} // namespace

TEST(IOMultiParams, ANewEntryTakesTheSaveSettingsOfTheOneBefore)
{
    TIOMultiParams list;
    list.Params(4).JPEG_Quality = 50;
    list.Params(4).TIFF_Compression = 5;
    list.Params(4).FileType = 3; // not a save setting
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(Qualities(list), "-,-,-,-,50");
    // Kept as a reference and compared by address below, so filling entry 2 in between must not
    // move this entry.
    TIOParams& fifth = list.Params(5);
    EXPECT_EQ(fifth.JPEG_Quality, 50);
    EXPECT_EQ(fifth.TIFF_Compression, 5);
    EXPECT_EQ(fifth.FileType, 0);
    EXPECT_EQ(list.Count(), 6);
    // An empty entry before gives nothing to copy.
    EXPECT_EQ(list.Params(2).JPEG_Quality, TIOParams().JPEG_Quality);
    // Asking again gives the same entry.
    EXPECT_EQ(&list.Params(5), &fifth);
    // The inner handler checks the message and rethrows, so that EXPECT_THROW can check the type
    // as well.
    EXPECT_THROW(
        {
            try {
                list.Params(-1);
            } catch (const ERSException& e) {
                EXPECT_STREQ(e.what(), "Invalid Index");
                throw;
            }
        },
        ERSException);
}

TEST(IOMultiParams, EntriesMoveAsTheImagesDo)
{
    // Every case starts from 10,20,-,40. Out-of-range positions are tolerated: an insert at 99
    // appends one entry without padding, a delete at 4 does nothing.
    struct Case {
        const char* what;
        std::function<void(TIOMultiParams&)> op;
        const char* result;
    } cases[] = {
        {"insert", [](auto& l) { l.Insert(1); }, "10,-,20,-,40"},
        {"insert past the end", [](auto& l) { l.Insert(99); }, "10,20,-,40,-"},
        {"delete", [](auto& l) { l.Delete(0); }, "20,-,40"},
        {"delete out of range", [](auto& l) { l.Delete(4); }, "10,20,-,40"},
        {"move down", [](auto& l) { l.Move(0, 3); }, "20,-,40,10"},
        {"move up", [](auto& l) { l.Move(3, 1); }, "10,40,20,-"},
        {"exchange", [](auto& l) { l.Exchange(0, 2); }, "-,20,10,40"},
        {"reorder before target",
            [](auto& l) {
                // Entries go in the order named, before the one that was at the target: 40 and 10
                // land ahead of the empty entry.
                l.Reorder({3, 0}, 2);
            },
            "20,40,10,-"},
        {"reorder to the end", [](auto& l) { l.Reorder({1}, 9); }, "10,-,40,20"},
        {"reorder onto a moved one",
            [](auto& l) {
                // The target moves too, so the next entry that stays, 40, takes its role and the
                // order ends as it began.
                l.Reorder({1, 2}, 1);
            },
            "10,20,-,40"},
        {"reorder skips bad indexes",
            [](auto& l) {
                // 7 and -1 are out of range and the second 0 is a repeat, so only 10 moves; target
                // 4 is the end.
                l.Reorder({7, 0, 0, -1}, 4);
            },
            "20,-,40,10"},
        {"count up", [](auto& l) { l.SetCount(6); }, "10,20,-,40,-,-"},
        {"count down", [](auto& l) { l.SetCount(2); }, "10,20"},
        {"clear", [](auto& l) { l.Clear(); }, ""},
    };
    for (const Case& c : cases) {
        TIOMultiParams list = List({10, 20, -1, 40});
        c.op(list);
        EXPECT_EQ(Qualities(list), c.result) << c.what;
    }
}

TEST(IOMultiParams, AssignCopiesEntriesAndRefusesOtherObjects)
{
    TIOMultiParams a = List({10, -1, 30});
    TIOMultiParams b;
    b.Assign(a);
    a.Params(0).JPEG_Quality = 99;
    EXPECT_EQ(Qualities(b), "10,-,30"); // copies, not shared
    TIOMultiParams c(b);
    EXPECT_EQ(Qualities(c), "10,-,30");
    TIOParams single;
    try {
        b.Assign(single);
        FAIL() << "no exception";
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Not a TIOMultiParams");
    }
    EXPECT_EQ(Qualities(b), "10,-,30");
}

TEST(IOMultiParams, DuplicateCompressionInfoSpreadsTheFirstEntrysSaveSettings)
{
    // The third entry is empty, so spreading has to create it before it can take quality 75 and
    // compression 7.
    TIOMultiParams list = List({75, 20, -1});
    list.Params(0).TIFF_Compression = 7;
    list.Params(1).FileType = 2;
    list.DuplicateCompressionInfo(true);
    EXPECT_EQ(Qualities(list), "75,75,75");
    EXPECT_EQ(list.Params(2).TIFF_Compression, 7);
    EXPECT_EQ(list.Params(1).FileType, 2); // only the save settings
}
