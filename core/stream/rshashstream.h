// A write stream that hashes what is written into it.
#pragma once

#include "core/stream/rsstream.h"

#include <cstdint>
#include <memory>
#include <string>

// Hash algorithm ids as the platform numbers them.
constexpr uint32_t CALG_MD2 = 0x8001;
constexpr uint32_t CALG_MD4 = 0x8002;
constexpr uint32_t CALG_MD5 = 0x8003;
constexpr uint32_t CALG_SHA1 = 0x8004;
constexpr uint32_t CALG_SHA_256 = 0x800C;
constexpr uint32_t CALG_SHA_384 = 0x800D;
constexpr uint32_t CALG_SHA_512 = 0x800E;

// Unbuffered, every Write is hashed at once and the stream cannot be read or
// moved. Buffered, writes collect in a memory stream that can be read and
// moved in; HashText then hashes the whole buffer. HashText gives the digest as
// lower-case hexadecimal; it may be asked more than once, and writing may go on
// afterwards (the digest then covers everything written so far).
class TRSHashStream : public TRSStream {
public:
    // Raises "Unable to use CryptoAPI" when the digest service cannot be
    // started and "Unable to create Crypto Hash" for an unknown or refused id.
    TRSHashStream(uint32_t algorithmId, bool buffered = false);
    ~TRSHashStream() override;
    TRSHashStream(const TRSHashStream&) = delete;
    TRSHashStream& operator=(const TRSHashStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    int64_t Size() override;

    std::string HashText();
    uint32_t AlgorithmId() const { return FAlgorithmId; }
    bool Buffered() const { return FBuffered; }

private:
    struct TState;
    std::unique_ptr<TState> FSt;
    uint32_t FAlgorithmId;
    bool FBuffered;
    TRSMemoryStream FBuffer;
    int64_t FWritten = 0;
};
