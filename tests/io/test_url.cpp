// Loading from addresses, against a web server on the loopback interface.
#include "testcodec.h"

#include "core/rsbitmap.h"
#include "core/rsioparams.h"
#include "io/rastrumio.h"
#include "io/rsdownload.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// python3 -m http.server's handler on 127.0.0.1, on a port the system picks.
class TWebServer {
public:
    explicit TWebServer(const std::string& root)
    {
        const std::string script =
            "import http.server, functools, sys\n"
            "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
            "h.func.log_message = lambda *a: None\n"
            "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
            "print(s.server_address[1], flush=True)\n"
            "s.serve_forever()\n";
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args = {RASTRUM_PYTHON, "-c", script, root};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, RASTRUM_PYTHON, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        FILE* out = ::fdopen(fds[0], "r");
        if (out && std::fscanf(out, "%d", &port_) != 1)
            port_ = 0;
        if (out)
            std::fclose(out);
    }
    ~TWebServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int Port() const { return port_; }
    std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace

TEST(URL, SchemesAccepted)
{
    EXPECT_TRUE(RSIsURL("http://x/a.png"));
    EXPECT_TRUE(RSIsURL("HTTPS://x/a.png"));
    EXPECT_TRUE(RSIsURL("Ftp://x/a.png"));
    EXPECT_FALSE(RSIsURL("file:///etc/passwd"));
    EXPECT_FALSE(RSIsURL("gopher://x/"));
    EXPECT_FALSE(RSIsURL("http:/x"));
    EXPECT_FALSE(RSIsURL("/tmp/http://x"));
}

TEST(URL, LoadFromLoopbackServer)
{
    RegisterTestCodec();
    const std::string root = ScratchDir() + "/www";
    std::filesystem::create_directories(root);
    WriteBytes(root + "/picture.tst", TestImage(12, 7));
    WriteBytes(root + "/noise.tst", std::vector<uint8_t>(100, 0x33));
    TWebServer server(root);
    ASSERT_GT(server.Port(), 0) << "web server did not start";

    TRSBitmap bitmap;
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    int finished = 0;
    std::vector<int32_t> percents;
    io.OnFinishWork = [&](void*) { ++finished; };
    io.OnProgress = [&](void*, int32_t p) { percents.push_back(p); };

    // Through LoadFromFile, which diverts addresses.
    ASSERT_TRUE(io.LoadFromFile(server.URL("picture.tst"), true));
    EXPECT_EQ(bitmap.Width(), 12);
    EXPECT_TRUE(HasTestPattern(bitmap));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(percents.back(), 100);

    struct Case { std::string url; const char* why; };
    const Case failures[] = {
        {server.URL("missing.tst"), "404"},
        {server.URL("noise.tst"), "nothing recognisable"},
        {"http://127.0.0.1:1/picture.tst", "nobody listening"},
        {"file://" + root + "/picture.tst", "scheme not accepted"},
    };
    for (const Case& c : failures) {
        finished = 0;
        EXPECT_FALSE(io.LoadFromURL(c.url)) << c.why;
        EXPECT_TRUE(io.Aborting()) << c.why;
        EXPECT_EQ(finished, 1) << c.why;
        EXPECT_EQ(bitmap.Width(), 12) << c.why;
    }
}
