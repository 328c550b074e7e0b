// Pillow as the reference decoder of the BMP and PNG tests: one python run
// decodes a whole table of files and reports RGBA pixels.
#pragma once

#include "core/pixels/rsbitmap.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

struct TOracleImage {
    bool ok = false;
    int32_t width = 0, height = 0;
    std::string mode;
    std::string info; // extra text the script printed
    std::vector<uint8_t> rgba; // width * height * 4
};

inline std::string RunPythonScript(const std::string& script, const std::vector<std::string>& args)
{
    const auto path = std::filesystem::temp_directory_path() / ("rs_oracle_" + std::to_string(::getpid()) + ".py");
    std::ofstream(path) << script;
    std::string cmd = std::string(RASTRUM_PYTHON) + " " + path.string();
    for (const auto& a : args) cmd += " '" + a + "'";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
    }
    std::filesystem::remove(path);
    return out;
}

// Decodes every file with Pillow (colours of convert("RGB"), alpha of convert("RGBA") when the
// file has any). info: a Python expression
// over `im` (the opened image) printed beside the pixels.
inline std::map<std::string, TOracleImage> PillowDecode(
    const std::vector<std::string>& files, const std::string& info = "''")
{
    const std::string script = "import sys, warnings\n"
                               "from PIL import Image\n"
                               "warnings.simplefilter('ignore')\n"
                               "Image.MAX_IMAGE_PIXELS = 50000000\n"
                               "for f in sys.argv[1:]:\n"
                               "    try:\n"
                               "        im = Image.open(f)\n"
                               "        im.load()\n"
                               "        extra = str(" +
        info +
        ").replace(' ', '')\n"
        "        mode = im.mode\n"
        "        rgb = im.convert('RGB')\n"
        "        if 'A' in mode or 'transparency' in im.info:\n"
        "            rgb.putalpha(im.convert('RGBA').getchannel('A'))\n"
        "        else:\n"
        "            rgb.putalpha(255)\n"
        "        d = rgb.tobytes()\n"
        "        print(f, 'OK', im.size[0], im.size[1], mode, extra or '-', d.hex())\n"
        "    except Exception as e:\n"
        "        print(f, 'FAIL')\n";
    std::map<std::string, TOracleImage> result;
    std::istringstream in(RunPythonScript(script, files));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string name, status;
        ls >> name >> status;
        TOracleImage im;
        if (status == "OK") {
            std::string hex;
            ls >> im.width >> im.height >> im.mode >> im.info >> hex;
            im.rgba.resize(hex.size() / 2);
            for (size_t i = 0; i < im.rgba.size(); ++i)
                im.rgba[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
            im.ok = im.rgba.size() == size_t(im.width) * size_t(im.height) * 4;
        }
        result[name] = im;
    }
    return result;
}

// The first pixel where bitmap (and its alpha plane, when compareAlpha) differs
// from the oracle, as text; "" when they agree.
// bits: per channel (red, green, blue) the oracle bits that must agree.
inline std::string CompareToOracle(
    TRSBitmap& bitmap, const TOracleImage& ref, bool compareAlpha, const uint8_t* bits = nullptr)
{
    if (bitmap.Width() != ref.width || bitmap.Height() != ref.height)
        return "size " + std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()) + " vs " +
            std::to_string(ref.width) + "x" + std::to_string(ref.height);
    TRSBitmap* alpha = bitmap.ExistingAlphaChannel();
    for (int32_t y = 0; y < ref.height; ++y)
        for (int32_t x = 0; x < ref.width; ++x) {
            const uint8_t* p = &ref.rgba[(size_t(y) * size_t(ref.width) + size_t(x)) * 4];
            const TRGB c = bitmap.Pixels(x, y);
            const int a = alpha ? alpha->PixelsByte(x, y) : 255;
            const uint8_t mr = bits ? bits[0] : 0xFF, mg = bits ? bits[1] : 0xFF, mb = bits ? bits[2] : 0xFF;
            if (c.r != (p[0] & mr) || c.g != (p[1] & mg) || c.b != (p[2] & mb) || (compareAlpha && a != p[3])) {
                std::ostringstream s;
                s << "pixel (" << x << "," << y << ") rgba " << int(c.r) << "," << int(c.g) << "," << int(c.b) << ","
                  << a << " vs " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
                return s.str();
            }
        }
    return "";
}
