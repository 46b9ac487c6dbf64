// Benchmark-only Windows program: makes a run of pointer or key events, either directly
// (SetCursorPos, SendInput) or by posting them to the helper's POST /input, and writes the
// performance-counter time just before each one, so that the probe's message times give the
// latency of each path.
//
// Usage: kestrova-latency.exe MODE COUNT OUTFILE [PORT ORIGIN]
// MODE: direct-move, direct-click, direct-key, http-move, http-click, http-key. Event i goes to
// pixel (100 + i, 300 + 40 * (i % 2)) for moves and (200 + i, 250 + 60 * (i % 2)) for clicks, so
// that every move is seen and no two clicks make a double click; a key event is the key "a"
// (VK_A pressed and released). OUTFILE gets "i us" lines.
#include <windows.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

long long counterFrequency = 1;

unsigned long long nowUs() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const long long f = counterFrequency;
  return static_cast<unsigned long long>(now.QuadPart / f * 1000000 +
                                         now.QuadPart % f * 1000000 / f);
}

void pauseAtLeastMs(int ms) {
  const unsigned long long until = nowUs() + static_cast<unsigned long long>(ms) * 1000;
  while (nowUs() < until) {
    Sleep(1);
  }
}

// One keep-alive connection to the helper: a request out, its whole reply read back.
class helperConnection {
 public:
  bool open(unsigned short port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      return false;
    }
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) {
      return false;
    }
    BOOL noDelay = TRUE;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    port_ = port;
    return connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  // Sends the request; true once a reply with status 200 has been read whole.
  bool post(const std::string& origin, const std::string& body) {
    const std::string request =
        "POST /input HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
        "\r\nOrigin: " + origin +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    if (send(socket_, request.data(), static_cast<int>(request.size()), 0) !=
        static_cast<int>(request.size())) {
      return false;
    }
    std::string reply;
    char buf[4096];
    for (;;) {
      const std::size_t end = reply.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t length = reply.find("Content-Length: ");
        const std::size_t bodyLength = length == std::string::npos
                                           ? 0
                                           : std::strtoul(reply.c_str() + length + 16, nullptr, 10);
        if (reply.size() >= end + 4 + bodyLength) {
          return reply.compare(0, 12, "HTTP/1.1 200") == 0;
        }
      }
      const int got = recv(socket_, buf, sizeof buf, 0);
      if (got <= 0) {
        return false;
      }
      reply.append(buf, static_cast<std::size_t>(got));
    }
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  unsigned short port_ = 0;
};

INPUT mouseRecord(int px, int py, int w, int h, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  // As the helper writes them: the fraction of the screen times 65535, truncated.
  in.mi.dx = static_cast<LONG>((px + 0.5) / (w - 1) * 65535.0);
  in.mi.dy = static_cast<LONG>((py + 0.5) / (h - 1) * 65535.0);
  in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  return in;
}

std::string fraction(int p, int size) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9f", (p + 0.5) / (size - 1));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    return 2;
  }
  LARGE_INTEGER f{};
  QueryPerformanceFrequency(&f);
  counterFrequency = f.QuadPart;
  const std::string mode = argv[1];
  const int count = std::atoi(argv[2]);
  FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) {
    return 3;
  }
  const bool overHttp = mode.rfind("http-", 0) == 0;
  const auto endsWith = [&mode](const std::string& end) {
    return mode.size() > end.size() && mode.compare(mode.size() - end.size(), end.size(), end) == 0;
  };
  const bool click = endsWith("click");
  const bool key = endsWith("key");
  helperConnection helper;
  std::string origin;
  if (overHttp) {
    if (argc < 6 || !helper.open(static_cast<unsigned short>(std::atoi(argv[4])))) {
      return 4;
    }
    origin = argv[5];
  }
  const int w = GetSystemMetrics(SM_CXSCREEN);
  const int h = GetSystemMetrics(SM_CYSCREEN);
  for (int i = 0; i < count; ++i) {
    const int px = (click ? 200 : 100) + i % 900;
    const int py = click ? 250 + 60 * (i % 2) : 300 + 40 * (i % 2);
    const unsigned long long start = nowUs();
    bool ok = true;
    if (key && overHttp) {
      ok = helper.post(origin, R"({"type":"key","key":"a","session":"latency"})");
    } else if (key) {
      INPUT strokes[2]{};
      for (INPUT& in : strokes) {
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = 'A';
      }
      strokes[1].ki.dwFlags = KEYEVENTF_KEYUP;
      ok = SendInput(2, strokes, sizeof strokes[0]) == 2;
    } else if (overHttp) {
      const std::string body = std::string("{\"type\":\"") + (click ? "click" : "move") +
                               "\",\"x\":" + fraction(px, w) + ",\"y\":" + fraction(py, h) +
                               ",\"session\":\"latency\"}";
      ok = helper.post(origin, body);
    } else if (click) {
      INPUT down = mouseRecord(px, py, w, h, MOUSEEVENTF_LEFTDOWN);
      ok = SendInput(1, &down, sizeof down) == 1;
      pauseAtLeastMs(30);  // the helper's press-to-release pause
      INPUT up = mouseRecord(px, py, w, h, MOUSEEVENTF_LEFTUP);
      ok = ok && SendInput(1, &up, sizeof up) == 1;
    } else {
      ok = SetCursorPos(px, py) != FALSE;
    }
    if (!ok) {
      std::fprintf(stderr, "event %d failed\n", i);
      return 5;
    }
    std::fprintf(out, "%d %llu\n", i, start);
    // Room for the message to arrive before the next event, so that none queue behind another.
    pauseAtLeastMs(click ? 50 : 15);
  }
  std::fclose(out);
  return 0;
}
