// Feeding an incremental parser the same input in every way a network could
// cut it: whole, in two pieces at every byte position, and one byte at a time.
//
//   SplitPieces   the list of ways, each a vector of pieces with a label
//   ForEachSplit  runs a check once per way; the label goes into failure messages
//
// Use:
//   ForEachSplit(input, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
//       Parser parser;
//       for (auto piece : pieces) parser.Feed(piece);
//       EXPECT_EQ(expected, parser.Result()) << how;
//   });
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace media::test {

struct SplitWay {
    std::string label;  // "whole", "split at 17", "byte by byte"
    std::vector<std::string_view> pieces;
};

inline std::vector<SplitWay> SplitPieces(std::string_view input) {
    std::vector<SplitWay> ways;
    ways.push_back({"whole", {input}});
    for (std::size_t at = 1; at < input.size(); ++at) {
        ways.push_back({"split at " + std::to_string(at), {input.substr(0, at), input.substr(at)}});
    }
    SplitWay bytes{"byte by byte", {}};
    for (std::size_t i = 0; i < input.size(); ++i) bytes.pieces.push_back(input.substr(i, 1));
    ways.push_back(std::move(bytes));
    return ways;
}

template <typename Check>
void ForEachSplit(std::string_view input, Check&& check) {
    for (const SplitWay& way : SplitPieces(input)) check(way.pieces, way.label);
}

}  // namespace media::test
