// A connection in memory, byte for byte: framing, body reading, pipelining and closing.
#include "http/connection.h"

#include <gtest/gtest.h>

#include "support/memory_stream.h"

namespace {

using testing_support::exchange;
using testing_support::repeated;

// Echoes what the layer parsed; "/body" reads the body through a 16-byte limit.
void echo(http::response& res, http::request& req) {
  if (req.path() == "/body") {
    req.readBody({16, {}, [](http::response& res, http::request&, const http::bodyRead& b) {
                    res.write(std::string(b.bytes) + (b.wentOn ? " +wentOn" : "") +
                              (b.complete ? " +complete" : ""));
                  }});
    return;
  }
  res.write(std::string(req.method()) + " " + std::string(req.path()) +
            (req.hasQuery() ? "?" + std::string(req.rawQuery()) : "") +
            " host=" + std::string(req.host()));
}

std::string reply(std::string_view status, std::string_view body, std::string_view extra = "") {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\n";
  out += extra;
  out += "\r\n";
  out += body;
  return out;
}

const std::string badRequest = reply("400 Bad Request", "400 Bad Request", "Connection: close\r\n");

struct framingCase {
  const char* name;
  std::string input;
  std::string expected;
};

class framing : public ::testing::TestWithParam<framingCase> {};

TEST_P(framing, repliesExactly) {
  // Whole, and dribbled a few bytes at a time: the reply must not depend on how bytes arrive,
  // nor on whether the connection is put aside and resumed between requests.
  EXPECT_EQ(exchange(echo, GetParam().input), GetParam().expected);
  EXPECT_EQ(exchange(echo, GetParam().input, 3), GetParam().expected);
  EXPECT_EQ(testing_support::exchangeResumed(echo, GetParam().input), GetParam().expected);
  EXPECT_EQ(testing_support::exchangeResumed(echo, GetParam().input, 3), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    http, framing,
    ::testing::Values(
        framingCase{"keepAlivePipelined",
                    "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n",
                    reply("200 OK", "GET /a?x=1 host=h") + reply("200 OK", "GET /b host=h")},
        framingCase{"unreadBodyIsNeverARequest",
                    "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 35\r\n\r\n"
                    "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n",
                    reply("200 OK", "POST /x host=h")},
        framingCase{"unreadChunkedBodyIsNeverARequest",
                    "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "23\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n\r\n0\r\n\r\n"
                    "GET /next HTTP/1.1\r\nHost: h\r\n\r\n",
                    reply("200 OK", "POST /x host=h") + reply("200 OK", "GET /next host=h")},
        framingCase{"bodyPastLimitClosesAfterReply",
                    "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 35\r\n\r\n"
                    "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n",
                    reply("200 OK", "GET /smuggled HT +wentOn", "Connection: close\r\n")},
        framingCase{"chunkedBodyPastLimitCloses",
                    "POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "9\r\n123456789\r\n9\r\nabcdefghi\r\n0\r\n\r\n",
                    reply("200 OK", "123456789abcdefg +wentOn", "Connection: close\r\n")},
        framingCase{
            "bodyAtLimitKeepsConnection",
            "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 16\r\n\r\n0123456789abcdef"
            "GET /next HTTP/1.1\r\nHost: h\r\n\r\n",
            reply("200 OK", "0123456789abcdef +complete") + reply("200 OK", "GET /next host=h")},
        framingCase{"chunkedBody",
                    "POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n",
                    reply("200 OK", "abcde +complete")},
        framingCase{"lengthAndChunked",
                    "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                    badRequest},
        framingCase{"chunkedAndLength",
                    "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
                    "Content-Length: 5\r\n\r\n0\r\n\r\n",
                    badRequest},
        framingCase{"otherCodingAndLength",
                    "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n"
                    "Content-Length: 5\r\n\r\nhello",
                    badRequest},
        framingCase{"codingListEndingInChunked",
                    "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                    "0\r\n\r\n",
                    badRequest},
        framingCase{"differingLengths",
                    "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n"
                    "\r\nab",
                    badRequest},
        framingCase{"equalLengthsTwice",
                    "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nContent-Length: 2\r\n"
                    "\r\nab",
                    reply("200 OK", "ab +complete")},
        framingCase{"lengthList", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 2, 2\r\n\r\nab",
                    badRequest},
        framingCase{"signedLength", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: +2\r\n\r\nab",
                    badRequest},
        framingCase{"hexLength", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 0x2\r\n\r\nab",
                    badRequest},
        framingCase{"noHost", "GET /x HTTP/1.1\r\n\r\n",
                    reply("400 Bad Request", "400 Bad Request: missing required Host header",
                          "Connection: close\r\n")},
        framingCase{"twoHosts", "GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
                    reply("400 Bad Request", "400 Bad Request: too many Host headers",
                          "Connection: close\r\n")},
        framingCase{"twoHostsInHttp10",
                    "GET /x HTTP/1.0\r\nHost: localhost\r\nHost: evil.example\r\n\r\n",
                    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Length: 38\r\nConnection: close\r\n\r\n400 Bad Request: too many Host "
                    "headers"},
        framingCase{"emptyHostIsAHost", "GET /x HTTP/1.1\r\nHost:\r\n\r\n",
                    reply("200 OK", "GET /x host=")},
        framingCase{"http10WithoutHost", "GET /x HTTP/1.0\r\n\r\n",
                    "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Length: 12\r\nConnection: close\r\n\r\nGET /x host="},
        framingCase{"http10KeepAlive",
                    "GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /y HTTP/1.0\r\n\r\n",
                    "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Length: 12\r\nConnection: keep-alive\r\n\r\nGET /x host="
                    "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Length: 12\r\nConnection: close\r\n\r\nGET /y host="},
        framingCase{"connectionClose", "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
                    reply("200 OK", "GET /x host=h", "Connection: close\r\n")},
        framingCase{"headAnswersWithoutBody", "HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n",
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Length: 14\r\n\r\n"},
        framingCase{"percentDecodedPath", "GET /he%6Clo%20x HTTP/1.1\r\nHost: h\r\n\r\n",
                    reply("200 OK", "GET /hello x host=h")},
        framingCase{"badPercentEscape", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", badRequest},
        framingCase{"absoluteFormTakesItsHost",
                    "GET http://evil.example:80/x HTTP/1.1\r\nHost: localhost\r\n\r\n",
                    reply("200 OK", "GET /x host=evil.example:80")},
        framingCase{"lowerCaseMethodKept", "get /x HTTP/1.1\r\nHost: h\r\n\r\n",
                    reply("200 OK", "get /x host=h")},
        framingCase{"garbage", "\x01\x02 nonsense\r\n\r\n", badRequest},
        framingCase{"badVersion", "GET /x HTTP/2.0\r\nHost: h\r\n\r\n", badRequest},
        framingCase{"controlCharacterInHeader", "GET /x HTTP/1.1\r\nHost: h\r\nX: a\x01b\r\n\r\n",
                    badRequest},
        framingCase{"oversizedHeaderBlock",
                    "GET /x HTTP/1.1\r\nHost: h\r\nX: " + std::string(40000, 'a') + "\r\n\r\n",
                    reply("431 Request Header Fields Too Large",
                          "431 Request Header Fields Too Large", "Connection: close\r\n")},
        // Many small fields: the limit holds for the whole block, not for each read of it.
        framingCase{"manySmallFieldsPastLimit",
                    "GET /x HTTP/1.1\r\nHost: h\r\n" + repeated("X: a\r\n", 6000) + "\r\n",
                    reply("431 Request Header Fields Too Large",
                          "431 Request Header Fields Too Large", "Connection: close\r\n")},
        framingCase{"manySmallFieldsWithinLimit",
                    "GET /x HTTP/1.1\r\nHost: h\r\n" + repeated("X: a\r\n", 5000) + "\r\n",
                    reply("200 OK", "GET /x host=h")},
        framingCase{"oversizedRequestLine",
                    "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n",
                    reply("431 Request Header Fields Too Large",
                          "431 Request Header Fields Too Large", "Connection: close\r\n")},
        framingCase{"truncatedHeaderGetsNoReply", "GET /x HTTP/1.1\r\nHost: h\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(http, expectContinueIsAnsweredWhenTheBodyIsRead) {
  const std::string out = exchange(echo,
                                   "POST /body HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                                   "Content-Length: 3\r\n\r\nabc");
  EXPECT_EQ(out, "HTTP/1.1 100 Continue\r\n\r\n" + reply("200 OK", "abc +complete"));
}

TEST(http, expectContinueWithoutReadingClosesInsteadOfWaiting) {
  const std::string out = exchange(echo,
                                   "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                                   "Content-Length: 3\r\n\r\n");
  EXPECT_EQ(out, reply("200 OK", "POST /x host=h", "Connection: close\r\n"));
}

TEST(http, largeUnreadBodyClosesTheConnection) {
  const std::string body(2 * http::drainLimit, 'x');
  testing_support::memoryStream stream(
      "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body + "GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  http::serveConnection(stream, echo, {});
  EXPECT_NE(stream.output().find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(stream.output().find("/next"), std::string::npos);
  EXPECT_TRUE(stream.wasShutDown());
}

TEST(http, unreadRestKnownTooLongToThrowAwayIsNotWaitedFor) {
  // The peer sends a header and stays: a rest known to reach the drain bound gets its reply
  // at once, closing; a shorter one is waited for (and thrown away) before the reply.
  const std::string post = "POST /x HTTP/1.1\r\nHost: h\r\n";
  const struct {
    const char* name;
    std::string input;
    bool repliesAtOnce;
  } cases[] = {
      {"hugeLength", post + "Content-Length: 999999999999999999\r\n\r\n", true},
      {"lengthPastTheBound",
       post + "Content-Length: " + std::to_string(http::drainLimit + 1) + "\r\n\r\n", true},
      {"hugeFirstChunk", post + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nab", true},
      {"chunkPastTheBound",
       post + "Transfer-Encoding: chunked\r\n\r\n40001\r\n" + std::string(100, 'x'), true},
      {"shortLength", post + "Content-Length: 100\r\n\r\n", false},
      {"shortChunk", post + "Transfer-Encoding: chunked\r\n\r\n64\r\n", false},
  };
  for (const auto& c : cases) {
    testing_support::memoryStream stream(c.input, 1 << 20, false);
    stream.holdOpen();
    const http::handler h = echo;  // the connection keeps a reference
    http::connection conn(stream, h, {}, {});
    for (int i = 0; i < 100 && conn.advance() != http::connection::wants::done; ++i) {
    }
    const std::string expected = reply("200 OK", "POST /x host=h", "Connection: close\r\n");
    EXPECT_EQ(testing_support::withoutDate(stream.output()), c.repliesAtOnce ? expected : "")
        << c.name;
  }
}

}  // namespace
