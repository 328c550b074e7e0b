// Windows metafiles (WMF, placeable WMF, EMF). Only the header is read: the
// platform player does not exist here, so a metafile reports its type and
// size and playback reports that it is not available.
#pragma once

#include <cstdint>
#include <string>

class TRSStream;

enum TRSMetafileType : uint8_t {
    rsmtInvalid = 0,
    rsmtWmf = 1, // plain Windows metafile
    rsmtWmfPlaceable = 2, // with the placeable header
    rsmtEmf = 3,
};

class TRSMetafile {
public:
    TRSMetafile() = default;
    // Reads the header from the file; an unreadable file or an unknown header
    // leaves the metafile invalid.
    explicit TRSMetafile(const std::string& fileName);
    // Reads the header at the stream's position; the position is restored.
    explicit TRSMetafile(TRSStream& stream);

    bool LoadHeader(TRSStream& stream);

    bool Valid() const { return FType != rsmtInvalid; }
    TRSMetafileType Type() const { return FType; }
    // A WMF metafile: types 1 and 2.
    bool IsWMF() const { return FType == rsmtWmf || FType == rsmtWmfPlaceable; }
    // Size in pixels at 96 pixels per inch; 0 when the header gives none.
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    // Bounds in the metafile's own units and its units per inch.
    int32_t BoundsLeft() const { return FLeft; }
    int32_t BoundsTop() const { return FTop; }
    int32_t BoundsRight() const { return FRight; }
    int32_t BoundsBottom() const { return FBottom; }
    double DpiX() const { return FDpiX; }
    double DpiY() const { return FDpiY; }
    uint32_t Version() const { return FVersion; }
    // Metafiles cannot be played on this platform.
    static bool PlaybackAvailable() { return false; }
    static const char* PlaybackUnavailableMessage() { return "Metafile playback is not available on this platform"; }

private:
    TRSMetafileType FType = rsmtInvalid;
    int32_t FWidth = 0, FHeight = 0;
    int32_t FLeft = 0, FTop = 0, FRight = 0, FBottom = 0;
    double FDpiX = 96, FDpiY = 96;
    uint32_t FVersion = 0;
};

// What detection takes for a metafile: a plain or placeable WMF whose header
// is of type 1 with 9 header words and no parameter count in its last word;
// an EMF header record with the " EMF" signature.
bool RSIsWMFStream(TRSStream& stream);
bool RSIsEMFStream(TRSStream& stream);
