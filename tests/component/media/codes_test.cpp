// The interface's numbers as the natively built parsers see them: a failure
// code is the HRESULT's 32-bit pattern, negative here as under Win32, so a code
// an engine reports equals the one the event sink receives.
#include "component/media/common/Failure.h"
#include "mediaparser/MediaParserCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace {

TEST(MediaParserCodes, FailureCodesAreTheSignedPatternsTheSinkReceives) {
    const struct { const char* name; std::int32_t code; std::int64_t asI4; bool recognised; } rows[] = {
        {"connect failed", mediaparser::kErrConnectFailed, -2147220990, true},
        {"no RTP", mediaparser::kErrNoRtp, -2147220974, true},
        {"bad argument", mediaparser::kErrBadArgument, -2147220480, true},
        {"the argument group's second code", mediaparser::kErrBadArgumentValue, -2147220479, true},
        {"internal", mediaparser::kErrInternal, -2147220224, true},
        {"0x80040211: between two recognised codes", static_cast<std::int32_t>(0x80040211u), -2147220975, false},
        {"0x80040402: after the argument group", static_cast<std::int32_t>(0x80040402u), -2147220478, false},
        {"the low half alone", 0x00040202, 0x00040202, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.asI4, row.code) << row.name;
        EXPECT_EQ(row.recognised, mediaparser::IsRecognisedError(row.code)) << row.name;
    }
    EXPECT_EQ(18u, std::size(mediaparser::kRecognisedErrors));
}

// Every failure an engine decides reaches the sink as a code it recognises
// (an unrecognised one would not even give the operator "error 2"); a codec
// the tool cannot save has no code of its own there and shares the refused
// scheme's (docs/component.md, "Error codes").
TEST(MediaParserCodes, EveryFailureKindHasARecognisedCode) {
    using media::FailureKind;
    for (FailureKind kind :
         {FailureKind::ConnectFailed, FailureKind::Timeout, FailureKind::Unauthorized, FailureKind::NotFound,
          FailureKind::Protocol, FailureKind::Unsupported, FailureKind::ConnectionLost, FailureKind::SessionEnded,
          FailureKind::NoRtp, FailureKind::NoPicture, FailureKind::StreamData, FailureKind::ServerStatus,
          FailureKind::BadUrl})
        EXPECT_TRUE(mediaparser::IsRecognisedError(media::FailureCode(kind))) << static_cast<int>(kind);
    EXPECT_EQ(static_cast<std::int32_t>(0x80040207u), media::FailureCode(FailureKind::Unsupported));
}

}  // namespace
