// The per-file cache of the thumbnail and waveform services: bounded by count and by bytes,
// earliest insertion forgotten first, the newest entry always kept.
#include "playback/InsertionOrderedCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cutova {
namespace {

// The cost function handed to the cache: an entry weighs one byte per character of its value, so
// the expected totals can be counted off the literals.
std::size_t lengthOf(const std::string& value) {
    return value.size();
}

TEST(InsertionOrderedCache, KeepsToItsCountAndItsBytesForgettingTheEarliestFirst) {
    struct Case {
        const char* what;
        std::size_t capacity;
        std::size_t maxBytes;
        std::vector<std::pair<int, std::string>> inserts;
        std::vector<int> kept; // oldest insertion first
        std::size_t bytes;
    };
    const Case cases[] = {
        {"within both", 3, 100, {{1, "aa"}, {2, "bb"}}, {1, 2}, 4},
        {"over the count", 2, 100, {{1, "a"}, {2, "b"}, {3, "c"}}, {2, 3}, 2},
        {"over the bytes", 10, 5, {{1, "aaa"}, {2, "bb"}, {3, "c"}}, {2, 3}, 3},
        {"one large entry drops every other", 10, 5, {{1, "a"}, {2, "b"}, {3, "cccccccc"}}, {3}, 8},
        {"a large entry is kept alone", 10, 5, {{1, "aaaaaaaaa"}}, {1}, 9},
        {"reinserting replaces the cost and moves the entry last", 10, 5, {{1, "aa"}, {2, "bb"}, {1, "a"}},
         {2, 1}, 3},
    };
    // Each row starts from an empty cache. In "over the bytes" the values aaa and bb fill the 5
    // bytes exactly and both stay; c would make 6, so key 1 goes and 2 + 1 = 3 bytes remain.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InsertionOrderedCache<int, std::string> cache(c.capacity, c.maxBytes, &lengthOf);
        for (const auto& [key, value] : c.inserts)
            cache.insert(key, value);
        // A repeated key is held once: inserting 1, 2, 1 leaves 2 then 1, and the old cost of 2
        // gives way to 1, so the total is 2 + 1 = 3.
        EXPECT_EQ(cache.order(), c.kept);
        EXPECT_EQ(cache.size(), c.kept.size());
        EXPECT_EQ(cache.bytes(), c.bytes);
    }
    InsertionOrderedCache<int, std::string> cache(10, 100, &lengthOf);
    cache.insert(1, "abc");
    cache.insert(2, "de");
    cache.remove(1);
    EXPECT_EQ(cache.bytes(), 2u);
    cache.remove(7); // not held: nothing changes
    EXPECT_EQ(cache.bytes(), 2u);
    cache.clear();
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_EQ(cache.size(), 0u);
}

} // namespace
} // namespace cutova
