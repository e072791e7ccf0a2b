/*
 * Follows a log call from end to end: a Logger made for one category formats its printf-style
 * arguments, stamps the text with its clock's time and puts an entry in the LogStore it was given,
 * where the tests read it back. The store is the shared state: several loggers or threads may
 * write to it, and once full it drops its oldest entries first. Each logger also has a Qt logging
 * category, shared by loggers of the same name.
 */
#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace cutova;

namespace {

TEST(LogTest, EntryCarriesSubsystemCategoryLevelDateAndFormattedMessage) {
    LogStore store;
    // The 700 ms tell entry and line apart: the entry keeps the clock's full time, while
    // formatLogLine writes 10:20:30Z, cutting the fraction instead of rounding up to 31.
    ManualWallClock clock(QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30, 700), Qt::UTC));
    const Logger log("ProjectStorage", store, clock);

    log.error("Auto-save failed: %s", QString("disk “full”"));
    log.info("Refreshed %ld stale bookmark(s)", 3L);
    log.fault("Failed to create bookmark for %s: %s", "clip.mov", QByteArray("gone"));

    const auto entries = store.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (LogEntry{clock.now(), "com.cutova.app", "ProjectStorage", LogLevel::error,
                                    QString("Auto-save failed: disk “full”")}));
    EXPECT_EQ(formatLogLine(entries[0]), "[2024-05-01T10:20:30Z] [ProjectStorage] [ERROR] Auto-save failed: disk “full”");
    EXPECT_EQ(formatLogLine(entries[1]), "[2024-05-01T10:20:30Z] [ProjectStorage] [INFO] Refreshed 3 stale bookmark(s)");
    EXPECT_EQ(formatLogLine(entries[2]),
              "[2024-05-01T10:20:30Z] [ProjectStorage] [FAULT] Failed to create bookmark for clip.mov: gone");
    EXPECT_STREQ(log.qtCategory().categoryName(), "com.cutova.app.ProjectStorage");
}

TEST(LogTest, LevelNames) {
    const std::vector<std::pair<LogLevel, QString>> table{{LogLevel::debug, "DEBUG"},
                                                          {LogLevel::info, "INFO"},
                                                          {LogLevel::notice, "NOTICE"},
                                                          {LogLevel::error, "ERROR"},
                                                          {LogLevel::fault, "FAULT"}};
    for (const auto& [level, name] : table) EXPECT_EQ(logLevelName(level), name);
}

TEST(LogTest, LoggersOfOneCategoryShareTheirQtCategory) {
    LogStore store;
    const Logger a("AppState", store), b("AppState", store), c("Export", store);
    EXPECT_EQ(&a.qtCategory(), &b.qtCategory());
    EXPECT_NE(&a.qtCategory(), &c.qtCategory());
}

TEST(LogStoreTest, KeepsTheNewestEntriesOldestFirstOnceFull) {
    LogStore store(3);
    const Logger log("Test", store);
    // Seven entries into three places: 1 to 4 are pushed out, and the rest come back in the order
    // written.
    for (int i = 1; i <= 7; ++i) log.notice("entry %d", i);
    ASSERT_EQ(store.size(), 3u);
    std::vector<QString> messages;
    for (const auto& e : store.entries()) messages.push_back(e.message);
    EXPECT_EQ(messages, (std::vector<QString>{"entry 5", "entry 6", "entry 7"}));
    store.clear();
    EXPECT_TRUE(store.entries().empty());
    // The store had filled and wrapped before it was emptied, so this entry must still come back
    // at index 0.
    log.notice("after clear");
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store.entries()[0].message, "after clear");
}

TEST(LogStoreTest, StaysBoundedAndWholeUnderConcurrentWriters) {
    LogStore store(100);
    const Logger log("Threads", store);
    std::vector<std::thread> threads;
    // 2000 messages go into 100 places. Which ones survive depends on timing, so only the count
    // and the start of each text are checked.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 500; ++i) log.debug("thread %d message %d", t, i);
        });
    for (auto& thread : threads) thread.join();
    const auto entries = store.entries();
    ASSERT_EQ(entries.size(), 100u);
    for (const auto& e : entries) EXPECT_TRUE(e.message.startsWith("thread ")) << e.message.toStdString();
}

} // namespace
