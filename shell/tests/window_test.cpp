// The reader window under a real X server (the test command runs these under
// Xvfb): the real executable seen from outside, and the window's page bridge
// driven from inside.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/temp_home.h"
#include "base/files.h"
#include "base/testing/wait_for.h"
#include "frontend/page_assets.h"
#include "shell/tests/window_driver.h"

namespace {

using shell::testing::WindowDriver;
using vessa::testing::TempHome;
using namespace std::chrono_literals;

// --- Helpers -------------------------------------------------------------------

std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

using vessa::testing::waitFor;

std::string readerExecutable() {
  if (const char* path = std::getenv("VESSA_READER")) return path;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vessa-reader").string();
}

// The real reader executable, started with its own HOME, its standard error
// kept in a file.
class Reader {
 public:
  explicit Reader(const std::string& home, bool withDisplay = true) : errFile_(home + "/stderr") {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", home.c_str(), 1);
      if (!withDisplay) unsetenv("DISPLAY");
      FILE* err = std::fopen(errFile_.c_str(), "w");
      if (err) dup2(fileno(err), 2);
      std::string exe = readerExecutable();
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Reader() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, or -1 when it did not end in time or died by a signal.
  int wait(std::chrono::milliseconds limit = 60s) {
    int status = 0;
    bool done = waitFor(
        [&] {
          pid_t r = waitpid(pid_, &status, WNOHANG);
          return r == pid_;
        },
        limit);
    if (!done) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  std::string standardError() const { return vessa::testing::slurp(errFile_); }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string errFile_;
};

// The visible window titled like the reader, or "" when there is none.
std::string readerWindow() {
  std::string ids = output("xdotool search --onlyvisible --name 'Vessa阅读器'");
  return trimmed(ids.substr(0, ids.find('\n')));
}

struct Pixels {
  int total = 0;
  int background = 0;  // exactly F5F4F0
  int paper = 0;       // exactly F5F1E8, the page's own ground
  int white = 0;       // the web view's default ground
  int dark = 0;        // text and outlines
};

// Counts the pixels of a screenshot of the window `id`.
Pixels countPixels(const std::string& id, const std::string& file) {
  Pixels px;
  output("import -window " + id + " " + file);
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!shot) return px;
  int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
  int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* data = gdk_pixbuf_read_pixels(shot);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = data + y * stride + x * channels;
      ++px.total;
      if (p[0] == 245 && p[1] == 244 && p[2] == 240) ++px.background;
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++px.white;
      if (p[0] == 245 && p[1] == 241 && p[2] == 232) ++px.paper;
      if (p[0] + p[1] + p[2] < 3 * 110) ++px.dark;
    }
  }
  g_object_unref(shot);
  return px;
}

// --- The real executable --------------------------------------------------------

TEST(ReaderExecutable, OpensTheFramelessReaderWindowAndRendersThePage) {
  TempHome home;
  std::string configDir = home.file(".vessa-reader");
  Reader reader(home.path());

  std::string id;
  ASSERT_TRUE(waitFor([&] { return !(id = readerWindow()).empty(); }, 120s, 10ms))
      << reader.standardError();
  // The config folder was made before the window showed.
  EXPECT_TRUE(std::filesystem::is_directory(configDir));
  // From its first frame on, the window shows its F5F4F0 ground (or already
  // the page), never a white flash.
  Pixels first = countPixels(id, home.file("first.png"));
  EXPECT_LT(first.white, first.total / 10);

  std::string geometry = output("xwininfo -id " + id);
  EXPECT_NE(geometry.find("Width: 460\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 680\n"), std::string::npos) << geometry;
  // Centred on the 1280 x 1024 test screen.
  std::string screen = output("xdotool getdisplaygeometry");
  int sw = 0, sh = 0;
  ASSERT_EQ(std::sscanf(screen.c_str(), "%d %d", &sw, &sh), 2);
  EXPECT_NE(geometry.find("Absolute upper-left X:  " + std::to_string((sw - 460) / 2) + "\n"),
            std::string::npos)
      << geometry;
  EXPECT_NE(geometry.find("Absolute upper-left Y:  " + std::to_string((sh - 680) / 2) + "\n"),
            std::string::npos)
      << geometry;

  std::string props = output("xprop -id " + id + " WM_NORMAL_HINTS _MOTIF_WM_HINTS _NET_WM_ICON");
  EXPECT_NE(props.find("program specified minimum size: 80 by 70"), std::string::npos) << props;
  EXPECT_EQ(props.find("maximum size"), std::string::npos) << props;
  // Motif hints with the decorations flag set and no decorations: frameless.
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
      << props;
  EXPECT_NE(props.find("Icon (16 x 16)"), std::string::npos) << props;

  // The page renders, with its style sheet: text on the page's F5F1E8 ground.
  Pixels px;
  EXPECT_TRUE(waitFor([&] {
    px = countPixels(id, home.file("shot.png"));
    return px.dark > 200;
  })) << "dark pixels: "
      << px.dark;
  EXPECT_EQ(px.total, 460 * 680);
  EXPECT_GT(px.paper, px.total / 2);

#ifdef NDEBUG
  // No context menu in the release build: a right click opens no window.
  auto visibleWindows = [] { return output("xdotool search --onlyvisible --name ''"); };
  std::string before = visibleWindows();
  output("xdotool mousemove --window " + id + " 200 400 click 3");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(visibleWindows(), before);
#endif

  // A request to end it from the system runs the usual end: status 0.
  reader.signal(SIGTERM);
  EXPECT_EQ(reader.wait(), 0) << reader.standardError();
}

TEST(ReaderExecutable, WithoutADisplaySaysSoInOneLineAndFails) {
  TempHome home;
  Reader reader(home.path(), /*withDisplay=*/false);
  EXPECT_EQ(reader.wait(), 1);
  std::string err = reader.standardError();
  EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
  EXPECT_NE(err.find("vessa-reader-web"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST(ReaderExecutable, ASecondStartBringsTheFirstWindowBackAndEndsAtOnce) {
  TempHome home;
  Reader first(home.path());
  std::string id;
  ASSERT_TRUE(waitFor([&] { return !(id = readerWindow()).empty(); }, 120s, 10ms))
      << first.standardError();
  // Hidden from outside once the reader's own start is over: on a loaded
  // machine its start can show the window again after a first unmap.
  ASSERT_TRUE(waitFor([&] {
    output("xdotool windowunmap --sync " + id);
    std::this_thread::sleep_for(500ms);
    return readerWindow().empty();
  }));

  Reader second(home.path());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(waitFor([&] { return readerWindow() == id; }));
  EXPECT_EQ(first.wait(200ms), -1);  // the first one goes on
}

// --- The window's page bridge, driven from inside -----------------------------

class Window : public ::testing::Test {
 protected:
  Window() : app(home.file(".vessa-reader")) { (void)vessa::makeFolders(app.configDir); }
  TempHome home;
  vessa::App app;
};

TEST_F(Window, PageCallsResolveWithTheHostsResultsAndRejectWithItsErrors) {
  std::vector<std::pair<std::string, std::string>> answers;
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    auto ask = [&](const std::string& call) {
      answers.emplace_back(call, d.js("return await window.vessaHost.call(" + call + ")"));
    };
    ask(R"('SaveSettings', ['{"fontSize":18,"名":"书"}'])");
    ask("'LoadSettings', []");
    ask("'LoadBookshelf', []");
    ask("'SetAlwaysOnTop', [true]");
    ask("'LoadBookCache', ['../escape']");
    ask("'SaveBookshelf', [42]");
    ask("'startup', []");
    ask("'Quit', [1]");
  });
  ASSERT_TRUE(status.ok()) << status.message();

  std::vector<std::pair<std::string, std::string>> expected = {
      {R"('SaveSettings', ['{"fontSize":18,"名":"书"}'])", "undefined"},
      {"'LoadSettings', []", R"("{\"fontSize\":18,\"名\":\"书\"}")"},
      {"'LoadBookshelf', []", R"("")"},
      {"'SetAlwaysOnTop', [true]", "undefined"},
      {"'LoadBookCache', ['../escape']", R"(rejected: invalid book id "../escape")"},
      {"'SaveBookshelf', [42]", "rejected: SaveBookshelf: argument 1 must be a string"},
      {"'startup', []", "rejected: no such method: startup"},
      {"'Quit', [1]", "rejected: Quit: expected 0 arguments, got 1"},
  };
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(vessa::testing::slurp(home.file(".vessa-reader/settings.json")),
            R"({"fontSize":18,"名":"书"})");
  EXPECT_FALSE(vessa::testing::exists(home.file(".vessa-reader/bookshelf.json")));
}

TEST_F(Window, TwentyCallsAtOnceAllComplete) {
  std::string out;
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    out = d.js(R"(
      const ids = Array.from({ length: 20 }, (_, i) => `book-${i}`)
      const entry = (id) => JSON.stringify({ chapters: [{ title: id }] })
      await Promise.all(ids.map((id) => vessaHost.call('SaveBookCache', [id, entry(id)])))
      const loaded = await Promise.all(ids.map((id) => vessaHost.call('LoadBookCache', [id])))
      return loaded.filter((book, i) => JSON.stringify(book) === entry(ids[i])).length
    )");
  });
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(out, "20");
}

// Calls carrying megabytes (a book's Base64 on import) make the JavaScript
// engine of the window's own process collect garbage, which stops its
// threads with a signal of its own: a window that had taken that signal over
// hung here for good.
TEST_F(Window, CallsOfMegabytesOneAfterAnotherAllComplete) {
  std::string out;
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    out = d.js(R"(
      let answered = 0
      for (let i = 0; i < 12; i++) {
        // A JSON object comes as that object, any other text as text.
        let entry = JSON.stringify({ chapters: [{ title: String(i), content: '书'.repeat(1 << 20) }] })
        if (i % 2) entry += ' and more'
        await vessaHost.call('SaveBookCache', ['big', entry])
        const loaded = await vessaHost.call('LoadBookCache', ['big'])
        if ((i % 2 ? loaded : JSON.stringify(loaded)) === entry) answered++
      }
      return answered
    )");
  });
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(out, "12");
}

// A call of megabytes goes to the host in pieces of its JSON text, escaped a
// piece at a time; what the host puts together is the call the page made,
// whatever stands where a piece ends: a surrogate pair divided, an escaped
// quote or backslash, a line separator.
TEST_F(Window, ACallSentInPiecesArrivesWholeWhereverItsPiecesEnd) {
  std::string out;
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    out = d.js(R"(
      const tricky = ['😀', '"', '\\', '\u2028', '\n']
      const texts = []
      for (const [k, odd] of tricky.entries()) {
        // The odd text across the first piece's end (262,144 characters).
        texts.push('书'.repeat(262143) + odd + '尾'.repeat(300000))
      }
      let same = 0
      for (const [k, text] of texts.entries()) {
        await vessaHost.call('SaveBookCache', [`piece${k}`, text])
        if ((await vessaHost.call('LoadBookCache', [`piece${k}`])) === text) same++
      }
      return same
    )");
  });
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(out, "5");
  // The file holds the text as the page sent it: the pair as one character.
  std::string file = vessa::testing::slurp(home.file(".vessa-reader/bookcache/piece0.json"));
  EXPECT_EQ(file.find("\xED"), std::string::npos);
  EXPECT_NE(file.find("\xF0\x9F\x98\x80"), std::string::npos);
}

// Pieces the page's bridge script never sends are refused like any bad call.
TEST_F(Window, PiecesOfACallThatAreNotNumberAndTextAreRefused) {
  std::string out;
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    out = d.js(R"(
      const send = (m) => window.webkit.messageHandlers.vessa.postMessage(m).then(JSON.parse)
      return [
        await send(['1', 'text']),
        await send([1, 42]),
        await send([1, 'a', 'b']),
        await send([]),
        await send([7]),
        await send([2, '{"method":"LoadSett']),
        await send([2, 'ings","args":[]}']),
        await send([2]),
      ]
    )");
  });
  ASSERT_TRUE(status.ok()) << status.message();
  const std::string bad =
      R"({"error":"bad call: a piece of a call is [number, text] or [number]"})";
  EXPECT_EQ(out,
            "[" + bad + "," + bad + "," + bad + "," + bad +
                R"(,{"error":"bad call: the request is not a JSON object"},{},{},{"result":""}])");
}

// A large answer reaches the page as a script's argument, which reads a key
// "__proto__" as the object's prototype where JSON makes it a key like any
// other: such an answer comes as JSON would read it, as a short one does.
TEST_F(Window, ALargeAnswerReadsAsJsonWouldReadIt) {
  std::string out;
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    out = d.js(R"(
      const pad = 'x'.repeat(100000)
      const kinds = [
        `{"__proto__":{"chapters":[1]},"pad":"${pad}"}`,
        `{"\\u005f_proto__":{"chapters":[1]},"pad":"${pad}"}`,
      ]
      const seen = []
      for (const [k, text] of kinds.entries()) {
        await vessaHost.call('SaveBookCache', [`odd${k}`, text])
        const loaded = await vessaHost.call('LoadBookCache', [`odd${k}`])
        seen.push(
          Object.getPrototypeOf(loaded) === Object.prototype &&
            JSON.stringify(loaded) === JSON.stringify(JSON.parse(text)),
        )
      }
      return seen
    )");
  });
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(out, "[true,true]");
}

TEST_F(Window, HostEventsReachSubscribersUntilTheyCancel) {
  std::string before, after;
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    d.js(R"(
      window.got = []
      window.cancelHidden = vessaHost.subscribe('window:hidden', () => got.push('hidden'))
      vessaHost.subscribe('window:shown', () => got.push('shown'))
    )");
    d.shell->emitEvent("window:hidden");
    d.shell->emitEvent("window:shown");
    d.shell->emitEvent("window:hidden");
    before = d.js("while (got.length < 3) await new Promise(r => setTimeout(r, 10)); return got");
    d.js("cancelHidden()");
    d.shell->emitEvent("window:hidden");
    d.shell->emitEvent("window:shown");
    after = d.js("while (got.length < 4) await new Promise(r => setTimeout(r, 10)); return got");
  });
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(before, R"(["hidden","shown","hidden"])");
  EXPECT_EQ(after, R"(["hidden","shown","hidden","shown"])");
}

TEST_F(Window, StaysOnItsOwnPageUnderItsContentSecurityPolicy) {
  std::string opened, inlineRan, location;
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    opened = d.js("return window.open('https://example.com/') === null");
    inlineRan = d.js(R"(
      window.inlineRan = false
      const s = document.createElement('script')
      s.textContent = 'window.inlineRan = true'
      document.head.appendChild(s)
      await new Promise(r => setTimeout(r, 100))
      return window.inlineRan
    )");
    d.js("location.href = 'https://example.com/'");
    std::this_thread::sleep_for(500ms);
    location = d.js("return location.href");
  });
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(opened, "true");
  EXPECT_EQ(inlineRan, "false");
  EXPECT_EQ(location, R"("app://app/index.html")");
}

// `text` (UTF-8) in another encoding, as hex digits; "" when it cannot be converted.
std::string encodedHex(const std::string& text, const char* encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  if (cd == iconv_t(-1)) return "";
  std::string in = text, out(text.size() * 2, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (done == size_t(-1)) return "";
  out.resize(out.size() - outLeft);
  std::string hex;
  for (unsigned char c : out) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The page tells Big5 from GB18030 books in a worker of its own: the worker's
// script must load and run under the window's scheme and security policy.
TEST_F(Window, TheEncodingDetectorsWorkerRunsInTheWindow) {
  std::string worker;
  for (const page::Asset& a : page::allAssets())
    if (a.path.starts_with("/assets/big5Worker") && a.path.ends_with(".js")) worker = a.path;
  ASSERT_FALSE(worker.empty()) << "the page's build has no detector worker";
  const std::string story =
      "話說那山中有一座古廟，廟前種著幾株老松，終年青翠。廟裡住著一位老和尚，每日清晨起來，"
      "先掃庭院，再讀經書，到了午後便坐在門前看雲。山下的村民常常上山來，帶些米麵蔬菜，"
      "順便聽他講些從前的故事。老和尚說，很久以前，這山裡住著一隻猴子，聰明得很，會說人話，"
      "也懂得寫字。有一年大旱，田裡的莊稼都枯死了，村裡的人沒有飯吃，那猴子便下山去，"
      "從遠方的河邊挑水回來，一擔一擔地澆在田裡。村民們感激牠，為牠蓋了這座廟。";
  std::string big5 = encodedHex(story, "BIG5"), gb = encodedHex(story, "GB18030");
  ASSERT_FALSE(big5.empty() || gb.empty());
  const std::string given =
      "window.given = { url: '." + worker + "', big5: '" + big5 + "', gb: '" + gb + "' }";
  std::string answers;
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    d.js(given);
    answers = d.js(R"(
      const bytes = (hex) => Uint8Array.from(hex.match(/../g), (b) => parseInt(b, 16))
      const worker = new Worker(given.url, { type: 'module' })
      const answers = []
      const failed = new Promise((resolve) => {
        worker.onerror = (e) => resolve('worker failed: ' + e.message)
      })
      const replied = new Promise((resolve) => {
        worker.onmessage = ({ data }) => answers.push([data.id, data.big5]) === 2 && resolve(answers)
      })
      worker.postMessage({ id: 1, bytes: bytes(given.big5) })
      worker.postMessage({ id: 2, bytes: bytes(given.gb) })
      const out = await Promise.race([replied, failed])
      worker.terminate()
      return out
    )");
  });
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(answers, "[[1,true],[2,false]]");
}

TEST_F(Window, StartsAt460By680OnTheF5F4F0GroundAndKeepsItsMinimumSize) {
  vessa::Shell::Size start, shrunk, grown;
  GdkRGBA viewGround = {}, windowGround = {};
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    d.ui([&] {
      webkit_web_view_get_background_color(d.view, &viewGround);
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_style_context_get_background_color(gtk_widget_get_style_context(GTK_WIDGET(d.window)),
                                             GTK_STATE_FLAG_NORMAL, &windowGround);
      G_GNUC_END_IGNORE_DEPRECATIONS
      return 0;
    });
    start = d.shell->windowSize();
    d.shell->setWindowSize({10, 10});
    waitFor([&] { return d.shell->windowSize().width != start.width; });
    shrunk = d.shell->windowSize();
    d.shell->setWindowSize({300, 400});
    waitFor([&] { return d.shell->windowSize().width == 300; });
    grown = d.shell->windowSize();
  });
  ASSERT_TRUE(status.ok()) << status.message();
  // Both grounds F5F4F0, the alpha of 1 (of 255) taken as opaque.
  auto bytes = [](const GdkRGBA& c) {
    auto b = [](double v) { return int(v * 255 + 0.5); };
    return std::vector<int>{b(c.red), b(c.green), b(c.blue), b(c.alpha)};
  };
  EXPECT_EQ(bytes(viewGround), (std::vector<int>{245, 244, 240, 255}));
  EXPECT_EQ(bytes(windowGround), (std::vector<int>{245, 244, 240, 255}));
  EXPECT_EQ(start.width, 460);
  EXPECT_EQ(start.height, 680);
  EXPECT_EQ(shrunk.width, 80);
  EXPECT_EQ(shrunk.height, 70);
  EXPECT_EQ(grown.width, 300);
  EXPECT_EQ(grown.height, 400);
}

// The open file dialog shown on the UI thread, or null.
GtkFileChooser* openFileDialog() {
  GtkFileChooser* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER(w->data);
  g_list_free(all);
  return found;
}

TEST_F(Window, TheOpenFileDialogHandsTheChosenFileToTheHost) {
  std::string book = home.file("书.TXT");
  vessa::testing::spit(book, "abc");
  struct Seen {
    std::string title;
    std::vector<std::string> filters;
    bool showsHidden = true;
    bool firstFilterTakesUpperCase = false;
  } seen;
  std::string picked, cancelled;
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    d.js("window.picked = vessaHost.call('OpenBookFile', []).catch((e) => 'rejected ' + e)");
    ASSERT_TRUE(waitFor([&] { return d.ui([] { return openFileDialog() != nullptr; }); }));
    d.ui([&] {
      GtkFileChooser* chooser = openFileDialog();
      seen.title = gtk_window_get_title(GTK_WINDOW(chooser));
      seen.showsHidden = gtk_file_chooser_get_show_hidden(chooser);
      GSList* filters = gtk_file_chooser_list_filters(chooser);
      for (GSList* f = filters; f; f = f->next)
        seen.filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
      if (filters) {
        GtkFileFilterInfo info = {};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = "书.EPUB";
        seen.firstFilterTakesUpperCase =
            gtk_file_filter_filter(GTK_FILE_FILTER(filters->data), &info);
      }
      g_slist_free(filters);
      gtk_file_chooser_set_filename(chooser, book.c_str());
      return 0;
    });
    // The chooser selects the file once it has read the folder.
    EXPECT_TRUE(waitFor([&] {
      return d.ui([&] {
        char* name = gtk_file_chooser_get_filename(openFileDialog());
        bool ok = name && book == name;
        g_free(name);
        return ok;
      });
    }));
    d.ui([] {
      gtk_dialog_response(GTK_DIALOG(openFileDialog()), GTK_RESPONSE_ACCEPT);
      return 0;
    });
    picked = d.js("const v = await window.picked; return [v.name, v.path, v.format, v.content]");

    d.js("window.picked = vessaHost.call('OpenBookFile', [])");
    ASSERT_TRUE(waitFor([&] { return d.ui([] { return openFileDialog() != nullptr; }); }));
    d.ui([] {
      gtk_dialog_response(GTK_DIALOG(openFileDialog()), GTK_RESPONSE_CANCEL);
      return 0;
    });
    cancelled = d.js("return await window.picked");
  });
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(seen.title, "导入电子书");
  EXPECT_EQ(seen.filters, (std::vector<std::string>{"电子书 (epub/txt)", "EPUB 文件", "TXT 文本"}));
  EXPECT_FALSE(seen.showsHidden);
  EXPECT_TRUE(seen.firstFilterTakesUpperCase);
  EXPECT_EQ(picked, R"(["书.TXT",")" + book + R"(",".TXT","YWJj"])");
  EXPECT_EQ(cancelled, "null");
}

// The page's own host module (frontend/src/host.js), as a plain script: its
// exports become the members of `window.host`.
std::string hostModuleScript() {
  std::string source = vessa::testing::slurp(VESSA_SOURCE_DIR "/frontend/src/host.js");
  std::string names, out;
  size_t pos = 0;
  while (true) {
    size_t at = source.find("export function ", pos);
    out += source.substr(pos, at == std::string::npos ? std::string::npos : at - pos);
    if (at == std::string::npos) break;
    size_t nameStart = at + 16;
    size_t nameEnd = source.find('(', nameStart);
    names += source.substr(nameStart, nameEnd - nameStart) + ",";
    out += "function ";
    pos = nameStart;
  }
  return "window.host = (() => {" + out + "\nreturn {" + names + "}})()";
}

TEST_F(Window, ThePagesHostModuleWorksOverTheWindow) {
  std::string script = hostModuleScript();
  ASSERT_NE(script.find("LoadSettings,"), std::string::npos);
  std::string calls, events;
  vessa::Status status = WindowDriver::run(app, [&](WindowDriver& d) {
    d.js(script);
    calls = d.js(R"(
      const outcome = (p) => p.then((v) => ['resolved', v], (e) => ['rejected', e])
      return [
        await outcome(host.SaveBookshelf('{"shelves":[]}')),
        await outcome(host.LoadBookshelf()),
        await outcome(host.RemoveBookCache('a/b')),
      ]
    )");
    d.js("window.got = []; window.cancel = host.onHostEvent('window:hidden', () => got.push(1))");
    d.shell->emitEvent("window:hidden");
    d.js("while (got.length < 1) await new Promise(r => setTimeout(r, 10)); cancel()");
    d.shell->emitEvent("window:hidden");
    d.shell->emitEvent("window:shown");
    std::this_thread::sleep_for(200ms);
    events = d.js("return got");
  });
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(calls, R"([["resolved",null],["resolved","{\"shelves\":[]}"],)"
                   R"(["rejected","invalid book id \"a/b\""]])");
  EXPECT_EQ(events, "[1]");
}

// Quit ends the process at once, even while another call waits in a modal
// file dialog; its own promise never settles.
void quitWhileADialogIsOpen(const std::string& configDir) {
  vessa::App app(configDir);
  WindowDriver::run(app, [](WindowDriver& d) {
    d.js("window.vessaHost.call('OpenBookFile', [])");
    bool dialogShown = waitFor([&] {
      return d.ui([] {
        int visible = 0;
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) visible += gtk_widget_get_visible(GTK_WIDGET(w->data));
        g_list_free(all);
        return visible;
      }) >= 2;
    });
    if (!dialogShown) std::_Exit(3);
    d.js("window.vessaHost.call('Quit', [])");
    // Far longer than Quit takes, even on a loaded machine.
    std::this_thread::sleep_for(60s);
  });
  std::_Exit(4);  // Quit did not end the process
}

TEST_F(Window, QuitExitsZeroWhileAnotherCallIsInProgress) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quitWhileADialogIsOpen(app.configDir), ::testing::ExitedWithCode(0), "");
}

}  // namespace
