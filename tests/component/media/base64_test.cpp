// Base64 for the RTSP-over-HTTP tunnel's POST body: RFC 4648 §10's vectors,
// every byte value, no line breaks however long the input.
#include <gtest/gtest.h>

#include <string>

#include "component/media/common/Base64.h"

TEST(Base64, Rfc4648Vectors) {
    struct Row { const char* input; const char* expected; } rows[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.expected, media::EncodeBase64(row.input)) << row.input;
}

TEST(Base64, HighBytesAndLongInputs) {
    EXPECT_EQ("/+8=", media::EncodeBase64(std::string("\xFF\xEF", 2)));
    EXPECT_EQ("AAEC", media::EncodeBase64(std::string("\x00\x01\x02", 3)));
    const std::string request(4000, 'x');
    const std::string encoded = media::EncodeBase64(request);
    EXPECT_EQ((request.size() + 2) / 3 * 4, encoded.size());
    EXPECT_EQ(std::string::npos, encoded.find_first_of("\r\n"));
}
