/*
 * Computes a message digest over the bytes written to a stream, using OpenSSL's EVP interface. The
 * constructor fetches the digest and starts a running context; an unbuffered Write feeds that
 * context at once, while a buffered one only stores its bytes in FBuffer. HashText finishes a
 * context of its own in both modes, because a finalized context could not take further writes.
 */
#include "core/stream/rshashstream.h"

#include <openssl/evp.h>

#include <cstdio>

// Both free calls accept null, so a state abandoned halfway through construction can still be
// destroyed.
struct TRSHashStream::TState {
    const EVP_MD* md = nullptr; // not owned
    EVP_MD* fetched = nullptr; // owned when fetched
    EVP_MD_CTX* ctx = nullptr;
    ~TState()
    {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(fetched);
    }
};

namespace {

const char* DigestName(uint32_t id)
{
    switch (id) {
    case CALG_MD2:
        return "MD2";
    case CALG_MD4:
        return "MD4";
    case CALG_MD5:
        return "MD5";
    case CALG_SHA1:
        return "SHA1";
    case CALG_SHA_256:
        return "SHA256";
    case CALG_SHA_384:
        return "SHA384";
    case CALG_SHA_512:
        return "SHA512";
    default:
        return nullptr;
    }
}

} // namespace

TRSHashStream::TRSHashStream(uint32_t algorithmId, bool buffered)
    : FSt(std::make_unique<TState>()), FAlgorithmId(algorithmId), FBuffered(buffered)
{
    FSt->ctx = EVP_MD_CTX_new();
    if (!FSt->ctx) {
        throw ERSException("Unable to use CryptoAPI");
    }
    const char* name = DigestName(algorithmId);
    if (name) {
        FSt->fetched = EVP_MD_fetch(nullptr, name, nullptr);
        FSt->md = FSt->fetched;
    }
    // md stays null both for an id without a name and for a name OpenSSL could not fetch, so the
    // two cases end in the same error.
    if (!FSt->md || EVP_DigestInit_ex(FSt->ctx, FSt->md, nullptr) != 1) {
        FSt.reset();
        throw ERSException("Unable to create Crypto Hash");
    }
}

TRSHashStream::~TRSHashStream() = default;

int64_t TRSHashStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    if (FBuffered) {
        return FBuffer.Write(buffer, count);
    }
    if (EVP_DigestUpdate(FSt->ctx, buffer, size_t(count)) != 1) {
        throw ERSException("Unable to add hash data");
    }
    FWritten += count;
    return count;
}

int64_t TRSHashStream::Read(void* buffer, int64_t count)
{
    if (!FBuffered) {
        throw ERSException("Read error. Hash stream not Buffered, please create Buffered stream.");
    }
    return FBuffer.Read(buffer, count);
}

int64_t TRSHashStream::Seek(int64_t offset, TRSSeekOrigin origin)
{
    if (!FBuffered) {
        throw ERSException("Seek error. Hash stream not Buffered, please create Buffered stream.");
    }
    return FBuffer.Seek(offset, origin);
}

int64_t TRSHashStream::Size()
{
    // Unbuffered, no bytes are kept to measure, so the count of hashed bytes serves as the size.
    return FBuffered ? FBuffer.Size() : FWritten;
}

std::string TRSHashStream::HashText()
{
    // The digest is taken from a copy, so the running hash stays usable.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) {
        throw ERSException("Unable to create hash");
    }
    bool ok;
    if (FBuffered) {
        // In this mode FSt->ctx has received no data, so the digest starts afresh over the whole
        // buffer, wherever its position stands. An empty buffer skips the update and gives the
        // digest of zero bytes.
        ok = EVP_DigestInit_ex(ctx, FSt->md, nullptr) == 1 &&
            (FBuffer.Size() == 0 || EVP_DigestUpdate(ctx, FBuffer.Memory(), size_t(FBuffer.Size())) == 1);
        if (!ok) {
            EVP_MD_CTX_free(ctx);
            throw ERSException("Unable to add hash data");
        }
    } else if (EVP_MD_CTX_copy_ex(ctx, FSt->ctx) != 1) {
        EVP_MD_CTX_free(ctx);
        throw ERSException("Unable to create hash");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ok = EVP_DigestFinal_ex(ctx, digest, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        throw ERSException("Unable to create hash");
    }
    std::string text;
    // Two digits and the terminator. Byte 10 becomes "0a", so a 32-byte SHA256 digest gives 64
    // characters.
    char hex[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%.2x", digest[i]);
        text += hex;
    }
    return text;
}
