// The demo's "Open File..." with files of the smaller formats (PCX and DCX,
// icons and cursors, TGA, portable maps, WBMP): each shows in layer 0 with
// the pixels and transparency the outside decoders see, and nothing is
// reported.
#include "demo/helper_demodb.h"

#include "core/pixels/rsbitmap.h"
#include "demo/main.h"
#include "demo/rsapplication.h"
#include "demo/rsopenfile.h"
#include "io/rastrumio.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "support/oracle.h"
#include "view/rastrumview.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

TEST(OpenFileFormats, EachSmallFormatShowsWithItsPixels)
{
    if (CorpusPath("misc/hopper.dcx").empty()) GTEST_SKIP() << "corpus not found";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QLatin1Char('/');
    MakeImagesTable(folder, {});
    QStringList reports;
    const auto previousReporter = RSSetErrorReporter([&](const QString& message) { reports << message; });
    QString answer;
    const auto previousQuestion = RSSetOpenFileQuestion([&](QWidget*) { return answer; });
    auto form = std::make_unique<TMainForm>(folder);
    form->resize(800, 500);
    form->show();
    Pump(20);

    // A WBMP (netpbm's, from the corpus bitmap) beside the corpus files; the
    // reference is ImageMagick's decode where Pillow has no reader for the
    // kind or reads it otherwise (cursor AND masks, 4-plane PCX).
    const std::string wbmp = dir.path().toStdString() + "/hopper.wbmp";
    ASSERT_TRUE(RunCommand("pbmtowbmp " + CorpusPath("misc/hopper_1bit.pbm") + " > " + wbmp).Ok());
    const struct {
        std::string file;
        int32_t type;
        bool magick;
    } cases[] = {
        {CorpusPath("misc/pil184.pcx"), ioPCX, false},
        {CorpusPath("misc/odd_stride.pcx"), ioPCX, false},
        {CorpusPath("misc/p_4_planes.pcx"), ioPCX, true},
        {CorpusPath("misc/hopper.dcx"), ioDCX, false},
        {CorpusPath("misc/hopper.ico"), ioICO, false},
        {CorpusPath("misc/pillow.ico"), ioICO, false},
        {CorpusPath("misc/deerstalker.cur"), ioCUR, true},
        {CorpusPath("misc/p_16.tga"), ioTGA, false},
        {CorpusPath("misc/rgb32rle.tga"), ioTGA, false},
        {CorpusPath("misc/la.tga"), ioTGA, false},
        {CorpusPath("misc/hopper.ppm"), ioPXM, false},
        {CorpusPath("misc/hopper_8bit.pgm"), ioPXM, false},
        {CorpusPath("misc/hopper_1bit.pbm"), ioPXM, false},
        {wbmp, ioWBMP, true},
    };
    std::vector<std::string> files;
    for (const auto& c : cases) files.push_back(c.file);
    const auto pillow = PillowDecode(files);
    TRastrumView& view = *form->RastrumVect1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        reports.clear();
        answer = QString::fromStdString(c.file);
        form->Button1->click();
        Pump(20);
        EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(view.IO().Aborting());
        EXPECT_EQ(view.IO().Params().FileType, c.type);
        TRSBitmap* picture = view.Bitmap();
        ASSERT_NE(picture, nullptr);
        const TOracleImage ref = c.magick ? MagickDecode(c.file) : pillow.at(c.file);
        ASSERT_TRUE(ref.ok);
        EXPECT_EQ(CompareToOracle(*picture, ref, true), "");
    }
    form.reset();
    RSSetOpenFileQuestion(previousQuestion);
    RSSetErrorReporter(previousReporter);
}
