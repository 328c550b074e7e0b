/*
 * Collects pictures from Python scripts that print width, height and RGBA hex for each one.
 * PillowPages and PillowIconEntries supply only the script; OraclePictures runs it and parses the
 * output in printed order.
 */
#include "support/oracleframes.h"

#include <sstream>

std::vector<TOracleImage> OraclePictures(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<TOracleImage> pictures;
    std::istringstream in(RunPythonScript(script, args));
    std::string hex;
    TOracleImage im;
    // Ends at the first record that does not parse, so a script that fails midway yields the
    // pictures printed before.
    while (in >> im.width >> im.height >> hex) {
        im.rgba.assign(hex.size() / 2, 0);
        for (size_t i = 0; i < im.rgba.size(); ++i) im.rgba[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        im.ok = im.rgba.size() == size_t(im.width) * size_t(im.height) * 4;
        pictures.push_back(im);
    }
    return pictures;
}

std::vector<TOracleImage> PillowPages(const std::string& file)
{
    // Going through RGB first drops any alpha, so each page comes back opaque.
    return OraclePictures("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                          "for k in range(getattr(im, 'n_frames', 1)):\n"
                          "    im.seek(k)\n"
                          "    f = im.convert('RGB').convert('RGBA')\n"
                          "    print(f.size[0], f.size[1], f.tobytes().hex())\n",
        {file});
}

std::vector<TOracleImage> PillowIconEntries(const std::string& file)
{
    // Offsets start at byte 18: 6 bytes of header plus 12 into the first 16-byte entry.
    return OraclePictures(R"(
import sys, struct
from PIL import Image
f = sys.argv[1]
im = Image.open(f)
d = open(f, 'rb').read()
byoffset = {e['offset']: i for i, e in enumerate(im.ico.entry)}
for k in range(struct.unpack('<H', d[4:6])[0]):
    fr = im.ico.frame(byoffset[struct.unpack('<I', d[18 + 16 * k:22 + 16 * k])[0]]).convert('RGBA')
    print(fr.size[0], fr.size[1], fr.tobytes().hex())
)",
        {file});
}

std::string RastrumProgram()
{
    return std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum";
}
