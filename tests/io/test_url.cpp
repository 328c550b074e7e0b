// Loading from addresses, against a web server on the loopback interface.
#include "support/testcodec.h"

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "io/rastrumio.h"
#include "io/rsdownload.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the server
// inherits the environment of the tests.
extern char** environ;

namespace {

// The socket is bound and listening before the port is printed, so a client may connect as soon as
// it has read the number. The flush matters: output to a pipe is buffered, and as serve_forever
// does not return, the number would stay in the buffer while the constructor waits for it.
const char* const kWebScript = "import http.server, functools, sys\n"
                               "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                               "h.func.log_message = lambda *a: None\n"
                               "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
                               "print(s.server_address[1], flush=True)\n"
                               "s.serve_forever()\n";

// The least of an FTP server: anonymous login, passive transfers (EPSV or
// PASV), SIZE and RETR of the files in one folder.
const char* const kFtpScript =
    "import socket, sys, os, threading\n"
    "root = sys.argv[1]\n"
    "srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(5)\n"
    "print(srv.getsockname()[1], flush=True)\n"
    "def handle(c):\n"
    "    f = c.makefile('rb'); data = None\n"
    "    send = lambda t: c.sendall((t + '\\r\\n').encode())\n"
    "    send('220 ready')\n"
    "    for line in f:\n"
    "        cmd, _, arg = line.decode().strip().partition(' '); cmd = cmd.upper()\n"
    "        path = os.path.join(root, os.path.basename(arg))\n"
    "        if cmd == 'USER': send('331 password')\n"
    "        elif cmd == 'PASS': send('230 in')\n"
    "        elif cmd == 'PWD': send('257 \"/\"')\n"
    "        elif cmd in ('CWD', 'TYPE'): send('200 ok')\n"
    "        elif cmd in ('EPSV', 'PASV'):\n"
    "            data = socket.socket(); data.bind(('127.0.0.1', 0)); data.listen(1); p = data.getsockname()[1]\n"
    "            send('229 passive (|||%d|)' % p if cmd == 'EPSV' else '227 passive (127,0,0,1,%d,%d)' % (p >> 8, p & "
    "255))\n"
    "        elif cmd == 'SIZE': send('213 %d' % os.path.getsize(path) if os.path.isfile(path) else '550 missing')\n"
    "        elif cmd == 'RETR':\n"
    "            if not os.path.isfile(path) or data is None: send('550 missing'); continue\n"
    "            send('150 sending'); d, _ = data.accept()\n"
    "            d.sendall(open(path, 'rb').read()); d.close(); data.close(); data = None\n"
    "            send('226 sent')\n"
    "        elif cmd == 'QUIT': send('221 bye'); break\n"
    "        else: send('502 not here')\n"
    "    c.close()\n"
    "while True:\n"
    "    c, _ = srv.accept(); threading.Thread(target=handle, args=(c,), daemon=True).start()\n";

// The web server behind TLS with the certificate and key in sys.argv[2].
const char* const kTlsScript = "import http.server, functools, sys, ssl\n"
                               "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                               "h.func.log_message = lambda *a: None\n"
                               "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
                               "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[2])\n"
                               "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
                               "print(s.server_address[1], flush=True)\n"
                               "s.serve_forever()\n";

// A server script run by Python on 127.0.0.1, on a port the system picks;
// it prints the port first.
class TWebServer {
public:
    // The constructor returns once the port has been read or the start has failed. It reports no
    // error itself: a failure leaves the port at 0, so each test asserts Port() > 0 before it uses
    // an address.
    explicit TWebServer(const std::string& root, const char* script = kWebScript, std::string scheme = "http",
        const std::string& extra = "")
        : FScheme(std::move(scheme))
    {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, which is where the script
        // prints its port. The read end is of no use to the child and is closed there.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // After -c and the script, Python sees root as sys.argv[1] and extra, when given, as
        // sys.argv[2].
        std::vector<std::string> args = {RASTRUM_PYTHON, "-c", script, root};
        if (!extra.empty()) args.push_back(extra);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so they are collected only after the last
        // push_back, which could move the strings. The list must end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // After a failed spawn the pid is not reliable, so it is set to -1, which the destructor
        // leaves alone; kill with -1 would signal every process it may reach.
        if (posix_spawn(&FPid, RASTRUM_PYTHON, &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent has closed its own write end by now. If the child exits without printing, the
        // read meets end of file instead of waiting forever. Closing the FILE also closes the
        // descriptor under it.
        FILE* out = ::fdopen(fds[0], "r");
        if (out && std::fscanf(out, "%d", &FPort) != 1) FPort = 0;
        if (out) std::fclose(out);
    }
    ~TWebServer()
    {
        // The server runs until it is told to stop; waiting for it after the signal keeps a
        // finished child from staying behind as a zombie.
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    int Port() const { return FPort; }
    std::string URL(const std::string& path) const
    {
        return FScheme + "://127.0.0.1:" + std::to_string(FPort) + "/" + path;
    }

private:
    std::string FScheme;
    pid_t FPid = -1;
    int FPort = 0;
};

} // namespace

// The scheme is compared without regard to case, must be followed by two slashes and has to stand
// at the very start, so an address inside a path does not count.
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
    // The .tst pictures are known only to the test codec, which must be registered before the
    // first load.
    RegisterTestCodec();
    const std::string root = ScratchDir() + "/www";
    std::filesystem::create_directories(root);
    WriteBytes(root + "/picture.tst", TestImage(12, 7));
    // The server delivers this file without trouble, so its load fails only after the download,
    // when the content is not recognised.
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

    struct Case {
        std::string url;
        const char* why;
    };
    // The cases fail at different stages: the server's answer, the content, the connection and the
    // scheme. The file address names a picture that does exist, so its absence is not the cause of
    // the refusal.
    const Case failures[] = {
        {server.URL("missing.tst"), "404"},
        {server.URL("noise.tst"), "nothing recognisable"},
        {"http://127.0.0.1:1/picture.tst", "nobody listening"},
        {"file://" + root + "/picture.tst", "scheme not accepted"},
    };
    for (const Case& c : failures) {
        // Resetting the counter for each case lets the check ask for exactly one finish notice per
        // failed load.
        finished = 0;
        EXPECT_FALSE(io.LoadFromURL(c.url)) << c.why;
        EXPECT_TRUE(io.Aborting()) << c.why;
        EXPECT_EQ(finished, 1) << c.why;
        // The picture loaded at the beginning is still there: a failed load does not touch the
        // attached bitmap's size.
        EXPECT_EQ(bitmap.Width(), 12) << c.why;
    }
}

TEST(URL, LoadOverFtpFromLoopbackServer)
{
    RegisterTestCodec();
    const std::string root = ScratchDir() + "/ftp";
    std::filesystem::create_directories(root);
    WriteBytes(root + "/picture.tst", TestImage(9, 5));
    // The script cuts a path down to its last part and sends a file only after EPSV or PASV has
    // opened a data socket. PASV gives the port as two bytes: 40000 is sent as 156,64, since 156 *
    // 256 + 64 = 40000. A missing file is answered with 550, which the second load below meets.
    TWebServer server(root, kFtpScript, "ftp");
    ASSERT_GT(server.Port(), 0) << "ftp server did not start";
    TRSBitmap bitmap;
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    int finished = 0;
    io.OnFinishWork = [&](void*) { ++finished; };
    ASSERT_TRUE(io.LoadFromFile(server.URL("picture.tst"), true));
    EXPECT_EQ(bitmap.Width(), 9);
    EXPECT_TRUE(HasTestPattern(bitmap));
    EXPECT_EQ(finished, 1);
    finished = 0;
    EXPECT_FALSE(io.LoadFromURL(server.URL("missing.tst")));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(bitmap.Width(), 9);
}

TEST(URL, HttpsRefusesAnUntrustedCertificate)
{
    RegisterTestCodec();
    const std::string root = ScratchDir() + "/tls";
    std::filesystem::create_directories(root);
    WriteBytes(root + "/picture.tst", TestImage(9, 5));
    const std::string pem = ScratchDir() + "/self-signed.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                             " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        pem + "' -out '" + pem + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";
    TWebServer server(root, kTlsScript, "https", pem);
    // The load below is expected to fail, and it would also fail with no server running; this
    // check keeps that from passing as a refusal.
    ASSERT_GT(server.Port(), 0) << "tls server did not start";
    TRSBitmap bitmap;
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    int finished = 0;
    io.OnFinishWork = [&](void*) { ++finished; };
    // A self-signed certificate is not trusted: nothing is loaded.
    EXPECT_FALSE(io.LoadFromURL(server.URL("picture.tst")));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finished, 1);
    // Nothing was loaded before, so here the bitmap must still be empty, where the other tests
    // look for the earlier picture.
    EXPECT_TRUE(bitmap.IsEmpty());
}
