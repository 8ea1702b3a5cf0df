#include "platform/CurlEasy.h"

#include <gtest/gtest.h>

using namespace mrby;

namespace {

// The header block of one request as libcurl hands it over line by line: an interim answer, then a
// challenge, then the final answer. Only the final answer's headers may stay.
TEST(CurlEasy, OnlyTheFinalAnswersHeadersStay) {
    const QByteArray lines[] = {
        "HTTP/1.1 102 Processing\r\n",
        "\r\n",
        "HTTP/1.1 401 Unauthorized\r\n",
        "WWW-Authenticate: Basic realm=\"x\"\r\n",
        "\r\n",
        "HTTP/1.1 207 Multi-Status\r\n",
        "Content-Type:  text/xml ; charset=utf-8 \r\n",
        "not a header\r\n",
        ": no name\r\n",
        "ETag:\"a:b\"\n",
        "\r\n",
    };
    CurlHeaders headers;
    QByteArrayList statusLines;
    for (const QByteArray& line : lines) {
        const QByteArray status = TakeHeaderLine(line, headers);
        if (!status.isEmpty()) statusLines << status;
    }
    EXPECT_EQ(statusLines, (QByteArrayList{"HTTP/1.1 102 Processing", "HTTP/1.1 401 Unauthorized",
                                           "HTTP/1.1 207 Multi-Status"}));
    const CurlHeaders expected = {{"Content-Type", "text/xml ; charset=utf-8"}, {"ETag", "\"a:b\""}};
    EXPECT_EQ(headers, expected);
}

} // namespace
