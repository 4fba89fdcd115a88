/*
 * Three reader threads follow one writer through CPublished, and the tests check that no reader
 * sees a half-written record or an older one after a newer one. One reader calls Get for each
 * look, while the others keep a CPublishedCopy and call Refresh before reading it. A second test
 * shows on a single thread when a copy changes.
 */
#include "CPublished.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// A record whose fields all carry the same number when it is whole.
struct Record {
    std::array<int64_t, 64> fields{};
};

Record Filled(int64_t n)
{
    Record r;
    r.fields.fill(n);
    return r;
}

bool Whole(const Record& r)
{
    for (int64_t f : r.fields)
        if (f != r.fields[0]) return false;
    return true;
}

TEST(Published, ReadersSeeWholeValuesInTheOrderPublished)
{
    CPublished<Record> published;
    EXPECT_TRUE(Whole(*published.Get()));
    EXPECT_EQ(published.Get()->fields[0], 0);

    constexpr int64_t kLast = 20000;
    std::atomic<bool> torn{false};
    std::atomic<bool> backwards{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            CPublishedCopy<Record> copy(published);
            int64_t seen = 0;
            // A reader leaves once it has seen 20000. That value is published last and stays, so
            // values skipped on the way do not matter.
            while (seen < kLast) {
                int64_t now;
                if (t == 0) {
                    // The result is held in a local so that the check and the number come from the
                    // same record; a second Get could return a later one.
                    const auto value = published.Get();
                    if (!Whole(*value)) torn = true;
                    now = value->fields[0];
                } else {
                    copy.Refresh();
                    if (!Whole(*copy)) torn = true;
                    now = copy->fields[0];
                }
                if (now < seen) backwards = true;
                seen = now;
            }
        });
    }
    // The writer changes its own record and publishes it after each change.
    Record mine;
    for (int64_t n = 1; n <= kLast; ++n) {
        mine.fields.fill(n);
        published.Publish(mine);
    }
    for (auto& r : readers) r.join();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(published.Generation(), static_cast<uint64_t>(kLast));
}

TEST(Published, ACopyKeepsItsValueUntilRefreshed)
{
    CPublished<Record> published(Filled(7));
    CPublishedCopy<Record> copy(published);
    // The copy took 7 when it was constructed, so there is nothing newer to fetch yet.
    EXPECT_FALSE(copy.Refresh());
    published.Publish(Filled(8));
    EXPECT_EQ(copy->fields[0], 7);  // held whole while the worker uses it
    EXPECT_TRUE(copy.Refresh());
    EXPECT_EQ(copy->fields[0], 8);
    EXPECT_FALSE(copy.Refresh());
}

}  // namespace
