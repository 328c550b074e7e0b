/*
 * Checks the growable lists and the integer-keyed map: typed lists of numbers, TRSList with
 * records of a size given at run time, and TRSIntegerMap with chained buckets. The tests pin down
 * how capacity grows, that copies are independent, and that indices out of range throw.
 */
#include "core/base/rslists.h"

#include "core/base/rsdefs.h"

#include <gtest/gtest.h>

TEST(Lists, GrowthDoublesCapacityAndKeepsItems)
{
    TRSIntegerList l(4);
    EXPECT_EQ(l.Capacity(), 4);
    for (int i = 0; i < 4; ++i) {
        l.Add(i * 10);
    }
    EXPECT_EQ(l.Capacity(), 4);
    l.Add(40);
    EXPECT_EQ(l.Capacity(), 8);
    EXPECT_EQ(l.ToVector(), (std::vector<int32_t>{0, 10, 20, 30, 40}));
    l.Reserve(100); // more than double: exactly what is asked
    EXPECT_EQ(l.Capacity(), 100);
    EXPECT_EQ(l.Count(), 5);
    TRSIntegerList empty;
    // Doubling a capacity of 0 would stay at 0, so the first item makes it 1.
    empty.Add(7);
    EXPECT_EQ(empty.Capacity(), 1);
}

TEST(Lists, InsertDeleteAssignAndChangedBit)
{
    TRSDoubleList l;
    l.Add(1.5);
    l.Add(3.5);
    l.Insert(1, 2.5);
    l.Insert(0, 0.5);
    EXPECT_EQ(l.ToVector(), (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
    l.SetChanged(false);
    l.Delete(2);
    EXPECT_TRUE(l.Changed());
    EXPECT_EQ(l.ToVector(), (std::vector<double>{0.5, 1.5, 3.5}));
    EXPECT_EQ(l.IndexOf(3.5), 2);
    EXPECT_EQ(l.IndexOf(9.0), -1);
    TRSDoubleList copy;
    copy = l;
    EXPECT_EQ(copy.ToVector(), l.ToVector());
    l.Set(0, 9.0);
    EXPECT_EQ(copy[0], 0.5); // a deep copy
    EXPECT_THROW(l.Delete(3), ERSException);
    EXPECT_THROW(l.Insert(5, 1.0), ERSException);
    EXPECT_THROW(l.Get(-1), ERSException);
    // Growing the count from 3 to 5 fills the new items with zeros.
    l.SetCount(5);
    EXPECT_EQ(l[4], 0.0);
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
}

TEST(Lists, GenericListOfRecords)
{
    struct TRec {
        int32_t a;
        uint8_t b[5];
    };
    TRSList l(sizeof(TRec));
    TRec r{7, {1, 2, 3, 4, 5}};
    l.Add(&r);
    // A null pointer adds a record of zero bytes.
    l.Add(nullptr);
    EXPECT_EQ(static_cast<TRec*>(l.Item(0))->b[4], 5);
    EXPECT_EQ(static_cast<TRec*>(l.Item(1))->a, 0);
    // The item size of 1 is replaced by that of the source during Assign.
    TRSList c(1);
    c.Assign(l);
    EXPECT_EQ(c.ItemSize(), sizeof(TRec));
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(static_cast<TRec*>(c.Item(0))->a, 7);
}

TEST(Lists, IntegerMapAddFindRemove)
{
    TRSIntegerMap<std::string> m(7);
    std::string* item = nullptr;
    EXPECT_TRUE(m.Add(5, "five", &item));
    EXPECT_EQ(*item, "five");
    EXPECT_TRUE(m.Add(12, "twelve")); // same bucket as 5
    EXPECT_TRUE(m.Add(-3, "minus three"));
    EXPECT_FALSE(m.Add(5, "again", &item));
    EXPECT_EQ(*item, "five"); // the existing item is returned
    EXPECT_EQ(m.Count(), 3);
    ASSERT_NE(m.Find(12), nullptr);
    EXPECT_EQ(*m.Find(12), "twelve");
    EXPECT_EQ(*m.Find(-3), "minus three");
    // 19 also falls into bucket 5 (19 mod 7), so the chain is searched to its end without a match.
    EXPECT_EQ(m.Find(19), nullptr);
    EXPECT_TRUE(m.Remove(5));
    EXPECT_FALSE(m.Remove(5));
    // Removing 5 must leave the rest of its chain linked.
    EXPECT_EQ(*m.Find(12), "twelve");
    int visited = 0;
    m.ForEach([&](int32_t, std::string&) { ++visited; });
    EXPECT_EQ(visited, 2);
    m.Clear();
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.Find(12), nullptr);
}
