/*
 * Drives the debug log and the library start-up registry through their visible results: the text
 * left in a log file, and a trace string to which registered callbacks append. The log test
 * switches the file name on and off around its messages. The start-up tests nest calls to show
 * that callbacks run when the counter leaves zero and are undone in reverse order when it returns
 * there. The registry outlives a test, so steps are unregistered before their captured locals go
 * away.
 */
#include "core/base/rsinit.h"
#include "core/base/rslog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

TEST(DebugLog, WritesNothingWithoutANameAndDatedLinesWithOne)
{
    // The process id keeps two runs at the same time from sharing one log.
    const std::string name = std::string(RASTRUM_BINARY_DIR) + "/tests/debuglog_" + std::to_string(getpid()) + ".txt";
    std::remove(name.c_str());
    RSSetDebugLogFileName("");
    DebugLog("lost");
    RSSetDebugLogFileName(name);
    EXPECT_EQ(RSDebugLogFileName(), name);
    DebugLog("first");
    // The two UTF-8 bytes C3 A9 must reach the file as the single byte E9.
    DebugLog("caf\xC3\xA9"); // written in Windows-1252
    RSSetDebugLogFileName("");
    DebugLog("also lost");
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    std::remove(name.c_str());
    EXPECT_TRUE(std::regex_match(text,
        std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d : first\n"
                   "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d : caf\xE9\n")))
        << text;
}

TEST(LibraryInit, RunsOnceAndFinalizesInReverseWhenTheCounterReturnsToZero)
{
    std::string trace;
    const int a = RSRegisterInitialization(
        "a", [&] { trace += "+a"; }, [&] { trace += "-a"; });
    const int b = RSRegisterInitialization(
        "b", [&] { trace += "+b"; }, [&] { trace += "-b"; });
    const int base = RSInitCount();
    // With a count above zero RSInitialize would run no callbacks, and the traces below could not
    // match.
    ASSERT_EQ(base, 0);
    RSInitialize();
    RSInitialize();
    EXPECT_EQ(trace, "+a+b");
    EXPECT_EQ(RSInitCount(), 2);
    // Registered while running: initialised at once, finalised first.
    const int c = RSRegisterInitialization(
        "c", [&] { trace += "+c"; }, [&] { trace += "-c"; });
    EXPECT_EQ(trace, "+a+b+c");
    // The count goes from 2 to 1, so nothing is finalised yet.
    RSFinalize();
    EXPECT_EQ(trace, "+a+b+c");
    {
        TRSLibraryInit scoped; // a nested start-up changes nothing
        EXPECT_EQ(RSInitCount(), 2);
    }
    RSFinalize();
    EXPECT_EQ(trace, "+a+b+c-c-b-a");
    RSFinalize(); // unmatched: ignored
    EXPECT_EQ(RSInitCount(), 0);
    // A later start-up runs everything again.
    trace.clear();
    RSUnregisterInitialization(b);
    {
        TRSLibraryInit scoped;
        EXPECT_EQ(trace, "+a+c");
    }
    EXPECT_EQ(trace, "+a+c-c-a");
    // The callbacks hold a reference to the local trace and must not stay registered after it is
    // gone.
    RSUnregisterInitialization(a);
    RSUnregisterInitialization(c);
}

TEST(LibraryInit, AFailingStepUndoesTheOthers)
{
    std::string trace;
    const int a = RSRegisterInitialization(
        "a", [&] { trace += "+a"; }, [&] { trace += "-a"; });
    const int b = RSRegisterInitialization(
        "b", [] { throw std::runtime_error("no"); }, [&] { trace += "-b"; });
    EXPECT_THROW(RSInitialize(), std::runtime_error);
    // A failed start-up leaves the count at zero, so no RSFinalize is owed for it.
    EXPECT_EQ(RSInitCount(), 0);
    // The failing step counts as run, so its finalisation may clean up what it began.
    EXPECT_EQ(trace, "+a-b-a");
    RSUnregisterInitialization(a);
    RSUnregisterInitialization(b);
}
