/*
 * Checks file streams on real files, and two small streams that ignore part of what they are
 * asked. The file test writes and reads back a file with a non-ASCII name, then compares whole
 * error messages for relative names, which needs the current directory switched for a while. The
 * other test covers a read-only view of memory and a stream that counts bytes without keeping
 * them.
 */
#include "core/stream/rsstream.h"
#include "core/base/rstext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

TEST(WideFileStream, CreatesOpensAndNamesTheAbsolutePathInErrors)
{
    // The process id keeps test processes that run at the same time apart.
    const auto dir = std::filesystem::path(RASTRUM_BINARY_DIR) / "tests" / ("wide_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::u16string name = RSUtf8ToUtf16((dir / "b\xC3\xA9t\xC3\xA1.bin").string());
    {
        // The block closes the file before it is opened again.
        TRSWideFileStream f(name, TRSWideFileStream::fmCreate);
        f.WriteU32(0xDEADBEEF);
    }
    {
        TRSWideFileStream f(name, TRSWideFileStream::fmOpenRead | 0x20 /* share deny write */);
        EXPECT_EQ(f.ReadU32(), 0xDEADBEEFu);
        EXPECT_EQ(f.Write("x", 1), 0);
    }
    // Relative names are expanded in the message.
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    try {
        TRSWideFileStream f(u"missing.bin", TRSWideFileStream::fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
            "Cannot open file \"" + (dir / "missing.bin").string() + "\". " + std::strerror(ENOENT));
    }
    try {
        TRSWideFileStream f(u"nodir/x.bin", TRSWideFileStream::fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
            "Cannot create file \"" + (dir / "nodir/x.bin").string() + "\". " + std::strerror(ENOENT));
    }
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

TEST(MemStreamAndNulStream, ReadOnlyMemoryAndDiscardingStream)
{
    const uint8_t bytes[] = {1, 2, 3, 4};
    TRSMemStream m(bytes, sizeof bytes);
    EXPECT_EQ(m.Write(bytes, 2), 0);
    m.SetSize(1); // ignored
    EXPECT_EQ(m.Size(), 4);
    m.Seek(-1, TRSSeekOrigin::End);
    EXPECT_EQ(m.ReadU8(), 4);

    TNulStream n;
    n.WriteU32(5);
    n.WriteU16(5);
    EXPECT_EQ(n.Size(), 6);
    EXPECT_EQ(n.Position(), 6);
    uint8_t b;
    EXPECT_EQ(n.Read(&b, 1), 0);
    n.SetPosition(2);
    n.WriteU8(1);
    // One byte written at position 2 stays inside the 6 already counted.
    EXPECT_EQ(n.Size(), 6);
}
